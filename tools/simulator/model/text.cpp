/*
 * Makes text fit for each output without keeping any state between calls. Printable decodes the
 * bytes one sequence at a time and copies or spells out each; Escaped works on Printable's result,
 * so control characters are gone before the XML entities go in. CsvField stands apart: it quotes
 * but leaves control characters as they are.
 */
#include "model/text.h"

#include <cstdio>

namespace korvasim {

const char* LevelName(int level) {
    switch (level) {
        case 0:
            return "low";
        case 1:
            return "medium";
        case 2:
            return "high";
        default:
            return "?";
    }
}

std::string Printable(const std::string& text) {
    std::string out;
    auto hex = [&out](unsigned value, int digits) {
        char buf[16];
        std::snprintf(buf, sizeof buf, digits == 2 ? "\\x%02X" : "\\u{%04X}", value);
        out += buf;
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) {
                hex(c, 2);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length, and the smallest code point it may carry.
        const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        uint32_t code = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
        // The length test comes first, so a sequence cut off by the end of the text is never read
        // past it.
        bool valid = length != 0 && i + length <= size;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        }
        // Overlong forms and surrogates are refused: E0 80 80 decodes to 0, below 0x800. Two-byte
        // forms need no such test, since leads C0 and C1 already have length 0.
        valid = valid && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
                code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            // Only the lead is consumed, so a good character after it survives: C3 41 becomes \xC3
            // and then A.
            hex(c, 2);
            ++i;
            continue;
        }
        // C1 controls act on terminals like ESC sequences; the others cannot be shown
        // or are not allowed in XML.
        if ((code >= 0x80 && code <= 0x9F) || code == 0xFFFE || code == 0xFFFF || code == 0x2028 ||
            code == 0x2029) {
            hex(code, 4);
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

// The apostrophe passes unchanged, so an attribute that holds this text must be delimited by
// double quotes.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : Printable(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
}

std::string LoadHolderText(uint32_t pid, const std::string& name) {
    return pid ? name + " " + std::to_string(pid) : "-";
}

}  // namespace korvasim
