// korva-sim's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/tuning.h"

namespace korvasim {

struct Options {
    std::string scenarioPath;  // a scenario file, or with --sweep a folder of them
    std::string csv, jsonl, svg, actuators;
    std::string modelFile, saveModel;  // --power-model, --save-power-model
    bool every = false, quiet = false;
    Overrides overrides;  // the tuning options
    // The sweep's: its axes, the table's order, the need level, the workers, replays off.
    std::vector<std::string> sweep;
    std::string sort;
    std::optional<double> need;
    unsigned jobs = 1;
    bool noReplay = false;
};

// Reads the command line into `o` (which holds the default scenario); answers the exit
// code when the command ends here (--help, a usage error), none when it goes on.
std::optional<int> ParseOptions(int argc, char** argv, Options& o);

}  // namespace korvasim
