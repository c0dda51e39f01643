// Names beside their points.
#include <algorithm>
#include <cmath>

#include "report/chart.h"

namespace korvasim {

namespace {

// How far a box is from a point (0 when it holds it).
double Distance(const Box& b, double x, double y) {
    const double dx = std::max({b.x0 - x, 0.0, x - b.x1});
    const double dy = std::max({b.y0 - y, 0.0, y - b.y1});
    return std::hypot(dx, dy);
}

std::vector<std::string> CommaParts(const std::string& text) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t comma = text.find(", ", from);
        parts.push_back(text.substr(from, comma == std::string::npos ? comma : comma + 1 - from));
        if (comma == std::string::npos) {
            return parts;
        }
        from = comma + 2;
    }
}

}  // namespace

void PointLabels::Mark(double x, double y, double r) {
    points_.push_back({x, y, r});
    canvas_.Block({x - r, y - r, x + r, y + r});
}

// The box is nearer to its own point than to any other point marked (points at the same
// place share their name), by more than the box's leading around the glyphs, so that the
// glyphs as drawn are nearer too.
bool PointLabels::Nearest(const Box& b, double x, double y) const {
    constexpr double kClearly = 5;
    const double own = Distance(b, x, y);
    return std::all_of(points_.begin(), points_.end(), [&](const Point& p) {
        return (p.x == x && p.y == y) || Distance(b, p.x, p.y) > own + kClearly;
    });
}

bool PointLabels::Place(const std::string& text, double x, double y, TextStyle style,
                        const char* fill, bool nearest) {
    const std::vector<std::string> parts = CommaParts(text);
    for (size_t perLine : {parts.size(), (parts.size() + 1) / 2, size_t{1}}) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < parts.size(); i += perLine) {
            std::string line;
            for (size_t j = i; j < std::min(parts.size(), i + perLine); ++j) {
                line += (line.empty() ? "" : " ") + parts[j];
            }
            lines.push_back(line);
        }
        if (PlaceLines(lines, x, y, style, fill, nearest)) {
            return true;
        }
        if (perLine == 1) {
            break;
        }
    }
    return false;
}

bool PointLabels::PlaceLines(const std::vector<std::string>& lines, double x, double y,
                             TextStyle style, const char* fill, bool nearest) {
    Label l;
    l.style = style;
    l.fill = fill;
    for (const std::string& line : lines) {
        l.lines.push_back({{line}});
    }
    // Just above and beside the point first, then further up and down.
    const double dy[] = {-6, 14, -18, 26, -30, 38, -42, 50};
    const double below = BoxOf(l).y1 - BoxOf(l).y0 - Ascent(style);
    for (double d : dy) {
        for (int side = 0; side < 2; ++side) {
            l.x = side == 0 ? x + 9 : x - 9;
            l.anchor = side == 0 ? Anchor::kStart : Anchor::kEnd;
            // Labels that would reach above the point grow upwards.
            l.y = d < 0 ? y + d - (below - Descent(style)) : y + d;
            const Box b = BoxOf(l);
            if (!b.Within(area_) || !canvas_.Free(b) || (nearest && !Nearest(b, x, y))) {
                continue;
            }
            // Away from its usual place a label is tied to its point by a line.
            if (d != dy[0]) {
                canvas_.out() << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\""
                              << (side == 0 ? l.x - 2 : l.x + 2) << "\" y2=\"" << (b.y0 + b.y1) / 2
                              << "\" stroke=\"#888\" stroke-width=\"0.7\"/>\n";
            }
            canvas_.Place(l);
            return true;
        }
    }
    return false;
}

}  // namespace korvasim
