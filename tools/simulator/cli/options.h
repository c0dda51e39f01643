// korva-sim's command line.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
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
    // A sweep cut into pieces: this one's number and the count (--shard I/N) and the file
    // it writes; or the pieces' files to merge into the sweep's reports.
    std::optional<std::pair<size_t, size_t>> shard;
    std::string partial;
    std::vector<std::string> merge;
    // The options given on the command line ("--jobs", "scenario" for the positional one),
    // so that a command can refuse those it takes from elsewhere.
    std::set<std::string> given;
};

// "I/N": piece I (0 to N - 1) of N (1 to 1,000,000); none when the text is not one.
std::optional<std::pair<size_t, size_t>> ParseShard(const std::string& text);

// Reads the command line into `o` (which holds the default scenario); answers the exit
// code when the command ends here (--help, a usage error), none when it goes on.
std::optional<int> ParseOptions(int argc, char** argv, Options& o);

}  // namespace korvasim
