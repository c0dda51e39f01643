// Files that korva-record writes, line by line as it takes its readings, read back as the
// scenario they describe.
#pragma once

#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace korvasim {

// True when the text begins with a recording's header line, or with a part of it (an
// empty text included).
bool IsRecording(const std::string& text);

// The scenario of a recording, with the recording's own notes. A last line that was cut
// short (the recorder ended while writing it) is left out; `repairs` says so, and says
// when the recorder did not finish on its own terms. Throws ScenarioError for what cannot
// be a recording's text.
Scenario ScenarioOfRecording(const std::string& text, const std::string& file,
                             std::vector<std::string>& repairs);

}  // namespace korvasim
