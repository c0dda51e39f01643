// An SVG picture as librsvg renders it: every text element's ink as drawn (laid out by
// Pango with the fonts fontconfig finds), read back from the renderer itself rather
// than from the measurement the pictures were laid out with.
#pragma once

#include <string>
#include <vector>

namespace svgwitness {

struct Extent {
    double x0, y0, x1, y1;
};

struct RenderedText {
    std::string text;  // the element's characters, tags left out
    Extent ink;
};

struct Rendering {
    double width = 0, height = 0;
    std::vector<RenderedText> texts;
};

// Renders `svg`; throws std::runtime_error when librsvg cannot read it.
Rendering Render(const std::string& svg);

// What a person would see wrong in the picture: a text whose ink leaves the canvas, or
// two texts whose inks overlap; one line each, empty when there is none.
std::vector<std::string> LayoutFaults(const std::string& svg);

}  // namespace svgwitness
