// Sweeps: the same scenarios over a grid of tuning values, one run per combination and
// scenario, each on a simulated laptop of its own, the runs spread over worker processes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner.h"
#include "scenario.h"

namespace korvasim {

// One tuning value and the values it takes.
struct Axis {
    std::string name;  // the option's name: promote, demote, backlight, ...
    std::vector<uint32_t> values;
};

// A bad grid: the message names the argument and the fault.
class SweepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads "promote=140:200:10" (from, to, step; both ends included) or "backlight=10,20,30".
Axis ParseAxis(const std::string& argument);
// The tuning value an axis sets, by the option's name.
std::optional<uint32_t> Overrides::*AxisField(const std::string& name);
extern const char* const kAxisNames[5];

// What one combination did over one scenario.
struct Figures {
    double boosted = 0;
    double saving = 0;
    int switches = 0;
    int writes = 0;
    std::vector<double> delays;
    std::vector<LoadHolder> holders;
};

struct Combination {
    std::vector<uint32_t> values;  // one per axis
    std::vector<Figures> perScenario;
    Figures total;         // delays of all scenarios together; holders summed by process
    bool inForce = false;  // the values the scenarios' own tuning (or the defaults) give
};

struct Sweep {
    std::vector<Axis> axes;
    std::vector<std::string> scenarios;  // names, in the order run
    std::vector<Combination> combinations;
};

// The scenario files of a path: the file itself, or every *.json in a folder, by name.
std::vector<std::string> ScenarioFiles(const std::string& path);

// Runs every combination over every scenario. `base` holds the values no axis sets.
// `jobs` worker processes share the runs (1: all in this process); `progress` is told
// after every run (done, total).
Sweep RunSweep(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
               const Overrides& base, unsigned jobs,
               const std::function<void(size_t, size_t)>& progress = {});

double MeanDelay(const Figures& f);  // -1 when there was no boost
double LongestDelay(const Figures& f);

// The table, sorted by a column ("boosted", "saving", "switches", "writes", "delay", or
// an axis's name), ":desc" for largest first.
void SortCombinations(Sweep& sweep, const std::string& key);
void WriteSweepTable(std::ostream& out, const Sweep& sweep);
void WriteSweepCsv(std::ostream& out, const Sweep& sweep);
void WriteSweepSvg(std::ostream& out, const Sweep& sweep);

}  // namespace korvasim
