// What the pictures share: the font their text is measured in, round steps for axes,
// numbers on them, text fitted to a width, and a canvas that keeps every text on it and
// apart from the others by construction.
//
// Text is measured with the metrics of DejaVu Sans (Debian's fonts-dejavu-core, found
// through fontconfig and read with FreeType), and the SVG names that font first, so that
// a viewer that has it draws what was measured. A viewer without it draws a fallback
// sans-serif; see ChartFontFamily.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace korvasim {

// A step of 1, 2 or 5 times a power of ten that cuts `range` into at most about `parts`.
double NiceStep(double range, int parts);
// An axis's number: "%.6g", with what rounds to nothing shown as 0.
std::string AxisNumber(double v);

// The SVG's font-family: the measured font first, then fonts of about its widths, then
// the generic family.
const char* ChartFontFamily();
// Makes sure the measuring font can be read; throws std::runtime_error that names the
// package to install when it cannot. Measuring loads it too: this only lets a command
// refuse before its work rather than after it.
void LoadChartFont();

struct TextStyle {
    double size = 12;
    bool bold = false;
};
// The advance of a line of text as drawn: what Printable shows of it, with the font's
// kerning; a character the font lacks is taken as one em, as wide as a fallback's glyph.
double TextWidth(const std::string& text, const TextStyle& style);
// The font's ascent and descent at a size (both positive): a line's box around its
// baseline.
double Ascent(const TextStyle& style);
double Descent(const TextStyle& style);
// The distance between baselines of a text's lines at which their boxes do not touch.
double LineHeight(const TextStyle& style);

// Lines of printable text no wider than `width`, broken at spaces where there are any; a
// word wider than a line is cut.
std::vector<std::string> Wrapped(const std::string& text, double width, const TextStyle& style);
// The text as it stands when it fits `width`, else as much as fits followed by "…".
std::string Fitted(const std::string& text, double width, const TextStyle& style);

struct Box {
    double x0, y0, x1, y1;
    // Boxes closer than `gap` count as touching.
    bool Touches(const Box& o, double gap) const {
        return x0 < o.x1 + gap && o.x0 < x1 + gap && y0 < o.y1 + gap && o.y0 < y1 + gap;
    }
    bool Within(const Box& o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
};

enum class Anchor { kStart, kMiddle, kEnd };

// One piece of a line of text: drawn in its own colour when `fill` is given.
struct TextPart {
    std::string text;
    const char* fill = nullptr;
};

// A line (or lines, one below the other) of text to draw with its baseline at (x, y).
struct Label {
    double x = 0, y = 0;
    Anchor anchor = Anchor::kStart;
    TextStyle style;
    const char* fill = nullptr;
    // Further attributes of the <text> element, such as a halo (" stroke=...").
    std::string attributes;
    // The lines; a line of several parts is drawn as one, each part in its colour.
    std::vector<std::vector<TextPart>> lines;
    // Shown when the pointer rests on the text, e.g. the whole of a text cut to fit.
    std::string title;
    // What a note says was left out when the label has no room ("x-axis label 10 s").
    std::string what;
    // Read upwards: turned a quarter to the left about (x, y).
    bool upwards = false;
};
Label OneLine(double x, double y, Anchor anchor, const std::string& text, TextStyle style = {},
              const char* fill = nullptr);
// A line cut to fit `width` (see Fitted); when cut, its whole text is its hover title.
Label FittedLine(double x, double y, Anchor anchor, const std::string& text, double width,
                 TextStyle style = {}, const char* fill = nullptr);
// The box a label takes: each line's measured advance, from the font's ascent above the
// first baseline to its descent below the last.
Box BoxOf(const Label& label);

// An SVG picture under construction. Every text goes through Place, which measures it
// and draws it only where it stays inside the area and keeps apart from every text (and
// every blocked box) before it; otherwise it tries the label's alternatives and, when
// none fits, leaves it out and keeps a note of what it left out.
class Canvas {
public:
    // The area texts must stay in (the picture's; `bottom` may grow with the picture).
    Canvas(double width, double bottom) : area_{0, 0, width, bottom} {}
    std::ostringstream& out() { return out_; }
    double Width() const { return area_.x1; }
    void SetBottom(double bottom) { area_.y1 = bottom; }
    // Whether a box is inside the area and touches no text or blocked box.
    bool Free(const Box& b) const;
    void Block(const Box& b) { taken_.push_back(b); }
    // Draws the first of `label` and `alternatives` that is free; answers which (0 is the
    // label itself) or -1 when it drew none and noted the label's `what`.
    int Place(const Label& label, const std::vector<Label>& alternatives = {});
    // Notes that something (e.g. a marker) was left out for want of room.
    void LeftOut(std::string what) { leftOut_.push_back(std::move(what)); }
    // What was left out for want of room, in order.
    const std::vector<std::string>& LeftOut() const { return leftOut_; }
    // A note of what was left out, if anything, in lines of `width` from (x, y) down;
    // answers its last baseline (`y` when there is none).
    double NoteLeftOut(double x, double y, double width);
    // Writes the whole picture: the root element of `height` and everything drawn.
    void Write(std::ostream& svg, double height) const;

private:
    void Draw(const Label& label);
    Box area_;
    std::vector<Box> taken_;
    std::vector<std::string> leftOut_;
    std::ostringstream out_;
};

// Names beside points, e.g. of a chart's best combinations: each name is put next to its
// own point, on one of the places around it, and nearer to it than to any other point
// marked; a name with no such free place is left out (its point keeps its hover title).
class PointLabels {
public:
    PointLabels(Canvas& canvas, const Box& area) : canvas_(canvas), area_(area) {}
    // A point of radius `r`: no name covers it, and none is set nearer to it than to its
    // own point.
    void Mark(double x, double y, double r);
    // A name too long for any place on one line is tried again broken after its commas,
    // then with one part a line. Answers whether it was placed. A name that cannot be
    // taken for another point's (as "in force" by the one diamond) need not be `nearest`.
    bool Place(const std::string& text, double x, double y, TextStyle style,
               const char* fill = nullptr, bool nearest = true);

private:
    struct Point {
        double x, y, r;
    };
    bool Nearest(const Box& b, double x, double y) const;
    bool PlaceLines(const std::vector<std::string>& lines, double x, double y, TextStyle style,
                    const char* fill, bool nearest);
    Canvas& canvas_;
    Box area_;
    std::vector<Point> points_;
};

}  // namespace korvasim
