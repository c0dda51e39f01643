// What the pictures share: round steps for axes, numbers on them, and text fitted to
// the canvas. How wide text is drawn is guessed from its length in this one module, so
// that a measurement of the font can take the guess's place.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace korvasim {

// A step of 1, 2 or 5 times a power of ten that cuts `range` into at most about `parts`.
double NiceStep(double range, int parts);
// An axis's number: "%.6g", with what rounds to nothing shown as 0.
std::string AxisNumber(double v);
// Characters of UTF-8 text (not bytes).
size_t Characters(const std::string& t);
// Lines of at most `width` characters of printable text, broken at spaces where there
// are any.
std::vector<std::string> Wrapped(const std::string& text, size_t width);

// The time plot's 12 px text: the width a line takes, and the characters a width holds.
double PlotTextWidth(const std::string& text);
size_t PlotCharactersIn(double width);
// The sweep chart's text at a font size: the width of a line of `characters`.
double LabelWidth(size_t characters, double size);

// placed before it (nor a marked point); a label with no free place is left out.
class LabelPlacer {
public:
    LabelPlacer(double x0, double y0, double x1, double y1) : area_{x0, y0, x1, y1} {}
    void Block(double x, double y, double r) { used_.push_back({x - r, y - r, x + r, y + r}); }
    // Writes the label near (x, y) and says whether it found a place. A label too long
    // for any place on one line is tried again broken after its commas, then with one
    // part a line.
    bool Place(std::ostream& out, const std::string& text, double x, double y, double size,
               const char* style = "");

private:
    struct Box {
        double x0, y0, x1, y1;
    };
    bool PlaceLines(std::ostream& out, const std::vector<std::string>& lines, double x, double y,
                    double size, const char* style);
    static bool Overlap(const Box& a, const Box& b) {
        return a.x0 < b.x1 + 1 && b.x0 < a.x1 + 1 && a.y0 < b.y1 + 1 && b.y0 < a.y1 + 1;
    }
    Box area_;
    std::vector<Box> used_;
};

}  // namespace korvasim
