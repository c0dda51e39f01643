#include "report/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "model/text.h"

namespace korvasim {

namespace {

// Wide enough for the average character of the plot's 12 px sans-serif font.
constexpr double kPlotCharWidth = 7;
// Sans-serif digits and lower-case letters average about 0.55 of the size; the estimate
// leans wide so that labels keep apart in any common font.
constexpr double kLabelCharWidth = 0.62;

}  // namespace

double NiceStep(double range, int parts) {
    if (!(range > 0) || !std::isfinite(range)) {
        return 1;
    }
    const double rough = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= rough) {
            return m * power;
        }
    }
    return 10 * power;
}

std::string AxisNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", std::abs(v) < 1e-9 ? 0.0 : v);
    return buf;
}

size_t Characters(const std::string& t) {
    return static_cast<size_t>(
        std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Lines of at most `width` characters of printable text, broken at spaces where there

std::vector<std::string> Wrapped(const std::string& text, size_t width) {
    auto length = Characters;
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(Printable(text));
    std::string word;
    while (words >> word) {
        // A word longer than a line is cut.
        while (length(word) > width) {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            size_t cut = 0;
            for (size_t n = 0; cut < word.size() && n < width; ++n) {
                ++cut;
                while (cut < word.size() && (word[cut] & 0xC0) == 0x80) {
                    ++cut;
                }
            }
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        if (!line.empty() && length(line) + 1 + length(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty() || lines.empty()) {
        lines.push_back(line);
    }
    return lines;
}

double PlotTextWidth(const std::string& text) {
    return kPlotCharWidth * static_cast<double>(Characters(text));
}

size_t PlotCharactersIn(double width) {
    return static_cast<size_t>(width / kPlotCharWidth);
}

double LabelWidth(size_t characters, double size) {
    return kLabelCharWidth * size * static_cast<double>(characters);
}

bool LabelPlacer::Place(std::ostream& out, const std::string& text, double x, double y, double size,
                        const char* style) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        size_t comma = text.find(", ", from);
        parts.push_back(text.substr(from, comma == std::string::npos ? comma : comma + 1 - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 2;
    }
    for (size_t perLine : {parts.size(), (parts.size() + 1) / 2, size_t{1}}) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < parts.size(); i += perLine) {
            std::string line;
            for (size_t j = i; j < std::min(parts.size(), i + perLine); ++j) {
                line += (line.empty() ? "" : " ") + parts[j];
            }
            lines.push_back(line);
        }
        if (PlaceLines(out, lines, x, y, size, style)) {
            return true;
        }
        if (perLine == 1) {
            break;
        }
    }
    return false;
}

bool LabelPlacer::PlaceLines(std::ostream& out, const std::vector<std::string>& lines, double x,
                             double y, double size, const char* style) {
    size_t longest = 0;
    for (const std::string& line : lines) {
        longest = std::max(longest, line.size());
    }
    const double w = LabelWidth(longest, size);
    const double lineHeight = 1.15 * size;
    const double ascent = 0.8 * size;
    const double below = 0.25 * size + lineHeight * static_cast<double>(lines.size() - 1);
    const double dy[] = {-6, 14, -18, 26, -30, 38, -42, 50};
    for (double d : dy) {
        for (int side = 0; side < 2; ++side) {
            const double tx = side == 0 ? x + 9 : x - 9;
            // Labels that would reach above the point grow upwards.
            const double ty = d < 0 ? y + d - (below - 0.25 * size) : y + d;
            const Box b{side == 0 ? tx : tx - w, ty - ascent, side == 0 ? tx + w : tx, ty + below};
            if (b.x0 < area_.x0 || b.x1 > area_.x1 || b.y0 < area_.y0 || b.y1 > area_.y1 ||
                std::any_of(used_.begin(), used_.end(),
                            [&](const Box& u) { return Overlap(u, b); })) {
                continue;
            }
            used_.push_back(b);
            // Away from its usual place, just above and beside its point, a label could
            // be read as a neighbour's: a leader line ties it to its own point.
            if (d != dy[0]) {
                out << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\""
                    << (side == 0 ? tx - 2 : tx + 2) << "\" y2=\"" << (b.y0 + b.y1) / 2
                    << "\" stroke=\"#888\" stroke-width=\"0.7\"/>\n";
            }
            out << "<text x=\"" << tx << "\" y=\"" << ty << "\" font-size=\"" << size
                << "\" text-anchor=\"" << (side == 0 ? "start" : "end") << "\"" << style << ">";
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines.size() == 1) {
                    out << Escaped(lines[i]);
                } else {
                    out << "<tspan x=\"" << tx << "\" dy=\"" << (i ? lineHeight : 0) << "\">"
                        << Escaped(lines[i]) << "</tspan>";
                }
            }
            out << "</text>\n";
            return true;
        }
    }
    return false;
}

}  // namespace korvasim
