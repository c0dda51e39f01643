/*
 * Fits text to a width and places it on an SVG chart, so that labels given to Canvas::Place keep
 * clear of each other and inside the drawing area. A Label is measured by BoxOf, and Place draws
 * the first candidate whose box is free and remembers that box. Earlier labels therefore win over
 * later ones, and NoteLeftOut lists those that found no room. The drawing collects in out_ and
 * reaches a stream in Write, which comes last, when the height is known.
 */
#include "report/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/text.h"

namespace korvasim {

namespace {

// Texts keep at least this far apart, so that neighbours never read as one.
constexpr double kTextGap = 1;

const char* AnchorName(Anchor a) {
    return a == Anchor::kStart ? "start" : a == Anchor::kMiddle ? "middle" : "end";
}

// The parts are measured as one string because they are drawn one straight after the other.
double LineWidth(const std::vector<TextPart>& line, const TextStyle& style) {
    std::string all;
    for (const TextPart& p : line) {
        all += p.text;
    }
    return TextWidth(all, style);
}

// The byte length of the longest prefix of `s`, cut between characters, at least one
// character long, whose width with `suffix` after it is no more than `width` (widths grow
// with the prefix, so a binary search finds it).
size_t FittingPrefix(const std::string& s, double width, const TextStyle& style,
                     const std::string& suffix = "") {
    // ends[k - 1] is the byte length of the first k characters. UTF-8 continuation bytes
    // (10xxxxxx) start no character, so no cut falls before one.
    std::vector<size_t> ends;
    for (size_t i = 1; i <= s.size(); ++i) {
        if (i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            ends.push_back(i);
        }
    }
    size_t lo = 0, hi = ends.size();  // the first `lo` characters fit, more than `hi` do not
    while (lo < hi) {
        // Rounded up so that lo = mid always advances: with lo 2 and hi 3, rounding down would try
        // 2 for ever.
        const size_t mid = (lo + hi + 1) / 2;
        if (TextWidth(s.substr(0, ends[mid - 1]) + suffix, style) <= width) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return ends.empty() ? 0 : ends[std::max<size_t>(lo, 1) - 1];
}

}  // namespace

// Rounds range / parts up to 1, 2, 5 or 10 times a power of ten: 23 in 5 parts is 4.6 and gives 5,
// 70 in 5 parts is 14 and gives 20. `parts` must be positive.
double NiceStep(double range, int parts) {
    // Written as a negation so that NaN is caught too.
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

// Values within 1e-9 of zero print as "0", which hides rounding leftovers such as 5.6e-17 and the
// sign of a negative zero.
std::string AxisNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", std::abs(v) < 1e-9 ? 0.0 : v);
    return buf;
}

std::vector<std::string> Wrapped(const std::string& text, double width, const TextStyle& style) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(Printable(text));
    std::string word;
    while (words >> word) {
        // A word wider than a whole line is cut into pieces, starting on a fresh line; its tail
        // stays in `word` and shares a line with what follows.
        while (TextWidth(word, style) > width) {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            const size_t cut = FittingPrefix(word, width, style);
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        if (!line.empty() && TextWidth(line + " " + word, style) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty text still gives one empty line, so callers can count on at least one.
    if (!line.empty() || lines.empty()) {
        lines.push_back(line);
    }
    return lines;
}

std::string Fitted(const std::string& text, double width, const TextStyle& style) {
    const std::string shown = Printable(text);
    if (TextWidth(shown, style) <= width) {
        return shown;
    }
    // At least one character stays before the ellipsis, even where that is wider than `width`.
    return shown.substr(0, FittingPrefix(shown, width, style, "…")) + "…";
}

Label OneLine(double x, double y, Anchor anchor, const std::string& text, TextStyle style,
              const char* fill) {
    Label l;
    l.x = x;
    l.y = y;
    l.anchor = anchor;
    l.style = style;
    l.fill = fill;
    l.lines = {{{text}}};
    l.what = text;
    return l;
}

Label FittedLine(double x, double y, Anchor anchor, const std::string& text, double width,
                 TextStyle style, const char* fill) {
    Label l = OneLine(x, y, anchor, Fitted(text, width, style), style, fill);
    // Compared with the printable form, so that only shortening, not a replaced character, adds
    // the full text as a title.
    if (l.lines[0][0].text != Printable(text)) {
        l.title = text;
    }
    return l;
}

Box BoxOf(const Label& label) {
    double w = 0;
    for (const auto& line : label.lines) {
        w = std::max(w, LineWidth(line, label.style));
    }
    const double x0 = label.anchor == Anchor::kStart    ? label.x
                      : label.anchor == Anchor::kMiddle ? label.x - w / 2
                                                        : label.x - w;
    const double below = LineHeight(label.style) * static_cast<double>(label.lines.size() - 1);
    const Box b{x0, label.y - Ascent(label.style), x0 + w, label.y + below + Descent(label.style)};
    // For example, a box from (75, 190) to (125, 203) about (100, 200) turns into one from (90,
    // 175) to (103, 225).
    if (!label.upwards) {
        return b;
    }
    // Turned about (x, y): a point (x + u, y + v) goes to (x + v, y - u).
    return {label.x + (b.y0 - label.y), label.y - (b.x1 - label.x), label.x + (b.y1 - label.y),
            label.y - (b.x0 - label.x)};
}

bool Canvas::Free(const Box& b) const {
    return b.Within(area_) && std::none_of(taken_.begin(), taken_.end(),
                                           [&](const Box& t) { return t.Touches(b, kTextGap); });
}

// Returns 0 for the label itself, i for the i-th alternative and -1 when none fits; then only the
// label's own `what` is noted, once.
int Canvas::Place(const Label& label, const std::vector<Label>& alternatives) {
    for (size_t i = 0; i <= alternatives.size(); ++i) {
        const Label& l = i == 0 ? label : alternatives[i - 1];
        const Box b = BoxOf(l);
        if (Free(b)) {
            taken_.push_back(b);
            Draw(l);
            return static_cast<int>(i);
        }
    }
    if (!label.what.empty()) {
        leftOut_.push_back(label.what);
    }
    return -1;
}

double Canvas::NoteLeftOut(double x, double y, double width) {
    if (leftOut_.empty()) {
        return y;
    }
    // The text is complete before any line is placed, since Place may itself add to leftOut_.
    std::string text = "left out for want of room:";
    for (size_t i = 0; i < leftOut_.size(); ++i) {
        text += (i ? "; " : " ") + leftOut_[i];
    }
    double last = y - 15;  // the first line at y
    for (const std::string& line : Wrapped(text, width, {})) {
        last += 15;
        Place(OneLine(x, last, Anchor::kStart, line, {}, "#777"));
    }
    return last;
}

void Canvas::Draw(const Label& l) {
    if (l.upwards) {
        out_ << "<text transform=\"translate(" << l.x << "," << l.y << ") rotate(-90)\"";
    } else {
        out_ << "<text x=\"" << l.x << "\" y=\"" << l.y << "\"";
    }
    out_ << " text-anchor=\"" << AnchorName(l.anchor) << "\"";
    // 12 is the size Write sets on the root element; the two must change together.
    if (l.style.size != 12) {
        out_ << " font-size=\"" << l.style.size << "\"";
    }
    if (l.style.bold) {
        out_ << " font-weight=\"bold\"";
    }
    if (l.fill) {
        out_ << " fill=\"" << l.fill << "\"";
    }
    // Written unescaped, so `attributes` must be ready markup with its own leading space.
    out_ << l.attributes << ">";
    for (size_t i = 0; i < l.lines.size(); ++i) {
        if (l.lines.size() > 1) {
            // dy counts from the line before, hence one line height each time. In an upwards label
            // the transform has already moved the origin to (x, y), so x is 0.
            out_ << "<tspan x=\"" << (l.upwards ? 0 : l.x) << "\" dy=\""
                 << (i ? LineHeight(l.style) : 0) << "\">";
        }
        for (const TextPart& p : l.lines[i]) {
            if (p.fill) {
                out_ << "<tspan fill=\"" << p.fill << "\">" << Escaped(p.text) << "</tspan>";
            } else {
                out_ << Escaped(p.text);
            }
        }
        if (l.lines.size() > 1) {
            out_ << "</tspan>";
        }
    }
    if (!l.title.empty()) {
        out_ << "<title>" << Escaped(l.title) << "</title>";
    }
    out_ << "</text>\n";
}

void Canvas::Write(std::ostream& svg, double height) const {
    // The width is the area's right edge, counted from 0. The white rectangle comes before the
    // drawing so that it lies behind it.
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << area_.x1 << "\" height=\""
        << height << "\" font-family=\"" << ChartFontFamily() << "\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << out_.str() << "</svg>\n";
}

}  // namespace korvasim
