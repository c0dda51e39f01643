// Sweeps: the same scenarios over a grid of tuning values, one run per combination and
// scenario, each on a simulated laptop of its own, the runs spread over worker processes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fast_sweep.h"
#include "objective.h"
#include "laptop/run.h"
#include "scenario/scenario.h"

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

struct Combination {
    std::vector<uint32_t> values;  // one per axis
    std::vector<Figures> perScenario;
    Figures total;  // summed over the scenarios
    // Per scenario: these are the values in force there (each scenario carries its own
    // tuning, else the agent's defaults apply).
    std::vector<bool> inForce;
    bool InForceEverywhere() const;
    bool InForceSomewhere() const;
};

struct Sweep {
    std::vector<Axis> axes;
    std::vector<std::string> scenarios;  // names, in the order run
    std::vector<double> needs;           // the need level of each scenario
    // Each scenario run with the values in force there; its values are the first
    // scenario's, inForceValues has every scenario's (one per axis).
    Combination baseline;
    std::vector<std::vector<uint32_t>> inForceValues;
    std::vector<Combination> combinations;
    // The laptop's power model, which every energy figure uses, and a full charge.
    PowerModel model;
    std::optional<double> capacityWh;
};

// Runs the baseline and every combination over every scenario. `base` holds the values
// no axis sets. `need` is the need level for every scenario; without it each scenario's
// promotion threshold in force. `jobs` worker processes share the runs (1: all in this
// process); `progress` is told after every run (done, total). With `replay` the runs of a
// scenario that share sampling values are replayed from one full run where that gives
// the same figures (fast_sweep.h); each run's Figures::how says which way it went.
Sweep RunSweep(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
               const Overrides& base, unsigned jobs,
               const std::function<void(size_t, size_t)>& progress = {},
               std::optional<double> need = {}, bool replay = true);

// Runs tasks 0 to count - 1 in `jobs` forked worker processes (1: in this one), handing
// each task's figures to `done` in the order they come. A task that throws, or a worker
// that dies, ends it with a SweepError that names the task by `name` and says why.
void RunTasks(size_t count, unsigned jobs, const std::function<Figures(size_t)>& run,
              const std::function<void(size_t, Figures)>& done,
              const std::function<std::string(size_t)>& name);

// Runs each of these tasks in a process of its own, all at once, and answers each one's
// figures and the recording its run made, in the order given; a run that fails is named
// as RunTasks names it. RunSweep records this way a group of runs that several workers
// share, so that it is run in full once.
struct RecordedApart {
    Figures figures;
    Recording recording;
};
std::vector<RecordedApart> RecordApart(
    const std::vector<size_t>& tasks,
    const std::function<std::pair<Figures, Recording>(size_t)>& record,
    const std::function<std::string(size_t)>& name);

// The table, sorted by a column ("boosted", "unserved", "delay", "unneeded", "saving",
// "switches", "writes", or an axis's name), ":desc" for largest first.
void SortCombinations(Sweep& sweep, const std::string& key);
void WriteSweepTable(std::ostream& out, const Sweep& sweep);
void WriteSweepCsv(std::ostream& out, const Sweep& sweep);
void WriteSweepSvg(std::ostream& out, const Sweep& sweep);

}  // namespace korvasim
