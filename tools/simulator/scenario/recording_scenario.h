// What korva-record's readings made (the recorder's own model of them) as the scenario a
// replay plays.
#pragma once

#include <string>

#include "recording.h"
#include "scenario/scenario.h"

namespace korvasim {

struct RecordingOfFile {
    const korvarec::Recording* recording;
    std::string name;
    std::string description;
};

// The scenario, its notes the recording's. Throws ScenarioError for readings no scenario
// can hold, naming the file.
Scenario ScenarioOf(const RecordingOfFile& r, const std::string& file);

}  // namespace korvasim
