#include "support/svg_witness.h"

#include <librsvg/rsvg.h>

#include <cstdio>
#include <regex>
#include <stdexcept>

namespace svgwitness {

namespace {

// The text of an element: its characters without tags, the hover title left out.
std::string Characters(const std::string& element) {
    std::string body = std::regex_replace(element, std::regex("<title>[^<]*</title>"), "");
    return std::regex_replace(body, std::regex("<[^>]*>"), "");
}

double Attribute(const std::string& svg, const char* name) {
    std::smatch m;
    if (!std::regex_search(svg, m,
                           std::regex(std::string("<svg [^>]*") + name + "=\"([0-9.]+)\""))) {
        throw std::runtime_error(std::string("the picture's root has no ") + name);
    }
    return std::stod(m[1]);
}

}  // namespace

Rendering Render(const std::string& svg) {
    Rendering r;
    r.width = Attribute(svg, "width");
    r.height = Attribute(svg, "height");
    // Each text element gets an id, by which the renderer answers for it.
    std::string named;
    std::vector<std::string> texts;
    const std::regex text("<text [\\s\\S]*?</text>");
    size_t at = 0;
    for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it) {
        named += svg.substr(at, static_cast<size_t>(it->position()) - at);
        named += "<text id=\"w" + std::to_string(texts.size()) + "\" " + it->str().substr(6);
        texts.push_back(Characters(it->str()));
        at = static_cast<size_t>(it->position() + it->length());
    }
    named += svg.substr(at);
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(named.data()),
                                                   named.size(), &error);
    if (!handle) {
        const std::string why = error ? error->message : "no reason given";
        g_clear_error(&error);
        throw std::runtime_error("librsvg cannot read the picture: " + why);
    }
    const RsvgRectangle viewport{0, 0, r.width, r.height};
    for (size_t i = 0; i < texts.size(); ++i) {
        RsvgRectangle ink, logical;
        const std::string id = "#w" + std::to_string(i);
        if (!rsvg_handle_get_geometry_for_layer(handle, id.c_str(), &viewport, &ink, &logical,
                                                &error)) {
            g_clear_error(&error);
            continue;
        }
        if (ink.width > 0 && ink.height > 0) {
            r.texts.push_back({texts[i], {ink.x, ink.y, ink.x + ink.width, ink.y + ink.height}});
        }
    }
    g_object_unref(handle);
    return r;
}

std::vector<std::string> LayoutFaults(const std::string& svg) {
    const Rendering r = Render(svg);
    std::vector<std::string> faults;
    auto where = [](const RenderedText& t) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " [%.1f,%.1f to %.1f,%.1f]", t.ink.x0, t.ink.y0, t.ink.x1,
                      t.ink.y1);
        return "\"" + t.text + "\"" + buf;
    };
    // Antialiasing may reach a fraction of a pixel past the glyphs.
    constexpr double kSlack = 0.5;
    for (size_t i = 0; i < r.texts.size(); ++i) {
        const Extent& a = r.texts[i].ink;
        if (a.x0 < -kSlack || a.y0 < -kSlack || a.x1 > r.width + kSlack ||
            a.y1 > r.height + kSlack) {
            faults.push_back(where(r.texts[i]) + " leaves the canvas");
        }
        for (size_t j = i + 1; j < r.texts.size(); ++j) {
            const Extent& b = r.texts[j].ink;
            if (a.x0 < b.x1 - kSlack && b.x0 < a.x1 - kSlack && a.y0 < b.y1 - kSlack &&
                b.y0 < a.y1 - kSlack) {
                faults.push_back(where(r.texts[i]) + " overlaps " + where(r.texts[j]));
            }
        }
    }
    return faults;
}

}  // namespace svgwitness
