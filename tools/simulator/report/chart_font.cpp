// The pictures' text measured with a real font: DejaVu Sans, regular and bold, found
// through fontconfig (as the renderers that draw the SVG find it) and read with FreeType.
// Advances and kerning are taken in the font's own units, unhinted, as a scalable
// renderer lays the text out.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/text.h"
#include "report/chart.h"

namespace korvasim {

namespace {

// Used both as the family asked of fontconfig and as the exact name its answer is compared with,
// so the two cannot drift apart.
constexpr const char* kFamily = "DejaVu Sans";

// The file of the family's face of a weight, as fontconfig matches it; a match of another
// family (fontconfig's substitute for a missing one) is no match.
std::string FontFile(bool bold) {
    // The pattern says what is wanted, and both substitution calls must run on it before
    // FcFontMatch: they apply the user's configuration and fill in the properties left open.
    FcPattern* want = FcPatternCreate();
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(kFamily));
    FcPatternAddInteger(want, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(want, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcPatternDestroy(want);
    std::string file;
    FcChar8* family = nullptr;
    FcChar8* path = nullptr;
    int weight = 0;
    // FcFontMatch answers with the closest font it has, so a match alone proves nothing. The
    // family must be equal, and the weight must lie on the asked side of FC_WEIGHT_BOLD: if only
    // the regular face is installed, a request for bold gets a regular weight, false == true
    // fails, and the path stays empty.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        std::string(reinterpret_cast<const char*>(family)) == kFamily &&
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
        (weight >= FC_WEIGHT_BOLD) == bold &&
        FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        // The path belongs to the match, so it is copied before the match is destroyed.
        file = reinterpret_cast<const char*>(path);
    }
    if (match) {
        FcPatternDestroy(match);
    }
    if (file.empty()) {
        throw std::runtime_error(
            std::string("the pictures measure their text in the font ") + kFamily +
            (bold ? " Bold" : "") +
            ", which fontconfig does not find: install the Debian package fonts-dejavu-core");
    }
    return file;
}

// One open font file and its cache of advances. Results are in ems, so one face serves every text
// size; callers multiply by the size. Measuring writes to the cache and to FreeType's glyph slot,
// so a face must not be used by two threads at once.
class Face {
public:
    Face(FT_Library library, bool bold) {
        const std::string file = FontFile(bold);
        if (FT_New_Face(library, file.c_str(), 0, &face_) != 0) {
            throw std::runtime_error("the font file " + file + " cannot be read");
        }
        // Held as a double so that the divisions by it keep their fractions: 1024 units in an em
        // of 2048 are 0.5 em, or 6 at size 12.
        unitsPerEm_ = face_->units_per_EM;
    }
    ~Face() { FT_Done_Face(face_); }
    // A copy would release the same FT_Face twice.
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // The width of the characters in ems.
    double Width(const std::u32string& text) {
        double units = 0;
        FT_UInt previous = 0;
        for (char32_t c : text) {
            const FT_UInt glyph = FT_Get_Char_Index(face_, c);
            // Index 0 means that the font has no glyph for the character. Clearing `previous`
            // stops the next character from being kerned against one that this font does not draw.
            if (glyph == 0) {
                units += unitsPerEm_;  // drawn by a fallback font
                previous = 0;
                continue;
            }
            if (previous && FT_HAS_KERNING(face_)) {
                FT_Vector kern;
                // FT_KERNING_UNSCALED gives font units, the same as the advances, so both add up
                // in one sum. A negative value draws the pair together, and a failed lookup counts
                // as no kerning.
                if (FT_Get_Kerning(face_, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0) {
                    units += static_cast<double>(kern.x);
                }
            }
            units += Advance(glyph);
            previous = glyph;
        }
        return units / unitsPerEm_;
    }
    double AscentEm() const { return face_->ascender / unitsPerEm_; }
    // FreeType gives the descender as negative below the baseline; the sign is turned so that it
    // can be added to the ascent.
    double DescentEm() const { return -face_->descender / unitsPerEm_; }
    double LineEm() const { return face_->height / unitsPerEm_; }

private:
    // The advance in font units, loaded once per glyph. FT_LOAD_NO_SCALE is what keeps it in those
    // units, and it also means that no size has to be set on the face. A glyph that fails to load
    // counts as 0 wide, and that 0 is remembered too.
    double Advance(FT_UInt glyph) {
        auto known = advance_.find(glyph);
        if (known != advance_.end()) {
            return known->second;
        }
        double a = 0;
        if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
            a = static_cast<double>(face_->glyph->advance.x);
        }
        advance_.emplace(glyph, a);
        return a;
    }
    FT_Face face_ = nullptr;
    double unitsPerEm_ = 2048;
    std::map<FT_UInt, double> advance_;
};

class Fonts {
public:
    Fonts() {
        if (!FcInit()) {
            throw std::runtime_error("fontconfig cannot be started, so no font can be found");
        }
        if (FT_Init_FreeType(&library_) != 0) {
            throw std::runtime_error("FreeType cannot be started");
        }
        regular_ = std::make_unique<Face>(library_, false);
        bold_ = std::make_unique<Face>(library_, true);
    }
    ~Fonts() {
        // The faces go before the library: FT_Done_FreeType releases what the library still holds,
        // so closing a face after it would touch freed memory.
        regular_.reset();
        bold_.reset();
        FT_Done_FreeType(library_);
    }
    Face& Of(const TextStyle& s) { return s.bold ? *bold_ : *regular_; }

private:
    FT_Library library_ = nullptr;
    std::unique_ptr<Face> regular_, bold_;
};

// Built at the first call and kept until the program ends. When the constructor throws, the static
// stays unbuilt, so the next call tries again and throws again if the font is still not found.
Fonts& TheFonts() {
    static Fonts fonts;
    return fonts;
}

// Printable text is valid UTF-8.
std::u32string CodePoints(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many bytes follow, and the shifted mask strips its length bits.
        // For "…" (E2 80 A6), extra is 2 and the mask 0x0F, so cp starts at 2, becomes 0x80 and
        // then 0x2026. The loop's size check stops a sequence cut short from reading past the end.
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + static_cast<size_t>(k) < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

const char* ChartFontFamily() {
    // Bitstream Vera Sans is the font DejaVu Sans grew from, with the same widths.
    return "DejaVu Sans, Bitstream Vera Sans, sans-serif";
}

void LoadChartFont() {
    TheFonts();
}

double TextWidth(const std::string& text, const TextStyle& style) {
    return style.size * TheFonts().Of(style).Width(CodePoints(Printable(text)));
}

double Ascent(const TextStyle& style) {
    return style.size * TheFonts().Of(style).AscentEm();
}

double Descent(const TextStyle& style) {
    return style.size * TheFonts().Of(style).DescentEm();
}

double LineHeight(const TextStyle& style) {
    // The larger of the font's own line distance and its ascent plus descent, since a font may
    // state a distance smaller than its glyph box. The added 1 keeps a gap between the boxes.
    return std::max(style.size * TheFonts().Of(style).LineEm(), Ascent(style) + Descent(style)) + 1;
}

}  // namespace korvasim
