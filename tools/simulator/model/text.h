// Text as each output needs it: for a terminal, for SVG, for CSV.
#pragma once

#include <cstdint>
#include <string>

namespace korvasim {

// "low", "medium", "high" for the agent's load level.
const char* LevelName(int level);
// "game.exe 4200", or "-" when no process set the figure.
std::string LoadHolderText(uint32_t pid, const std::string& name);
// Text for a terminal: control characters (ESC among them), bytes that are not UTF-8
// and other characters that cannot be shown are written out as \xNN or \u{NNNN}.
std::string Printable(const std::string& text);
// Text for SVG: printable as above, and the characters XML reserves escaped.
std::string Escaped(const std::string& text);
// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text);

}  // namespace korvasim
