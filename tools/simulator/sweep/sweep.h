// Sweeps: the same scenarios over a grid of tuning values, one run per combination and
// scenario, each on a simulated laptop of its own, the runs spread over worker processes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "energy/laptop_model.h"
#include "energy/power_model.h"
#include "model/tuning.h"
#include "scenario/scenario.h"
#include "sweep/grid.h"
#include "sweep/objective.h"

namespace korvasim {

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

// What a sweep keeps of one scenario: all its reports need of it. A sweep cut into pieces
// (sweep/partial.h) carries these from the machines that ran them to the merge.
struct ScenarioRuns {
    std::string name;
    double need = 0;
    std::vector<uint32_t> inForce;  // the values in force there, one per axis
    // The run with the values in force, then one per combination in the grid's order.
    std::vector<Figures> runs;
    BatteryEvidence battery;
};

// Runs the baseline and every combination over every scenario. `base` holds the values
// no axis sets. `need` is the need level for every scenario; without it each scenario's
// promotion threshold in force. `jobs` worker processes share the runs (1: all in this
// process); `progress` is told after every run (done, total). With `replay` the runs of a
// scenario that share sampling values are replayed from one full run where that gives
// the same figures (sweep/replay.h); each run's Figures::how says which way it went. A
// scenario's figures do not depend on the other scenarios run with it. The evidence is
// left to the caller.
std::vector<ScenarioRuns> RunScenarios(const std::vector<Scenario>& scenarios,
                                       const std::vector<Axis>& axes, const Overrides& base,
                                       unsigned jobs,
                                       const std::function<void(size_t, size_t)>& progress = {},
                                       std::optional<double> need = {}, bool replay = true);

// The sweep of these scenarios' runs, in the sweep's order: the grid, each combination's
// figures summed over the scenarios in that order, the first full charge known. The
// model is left to the caller.
Sweep AssembleSweep(const std::vector<Axis>& axes, std::vector<ScenarioRuns> scenarios);

// RunScenarios, then AssembleSweep, with each scenario's capacity in its evidence.
Sweep RunSweep(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
               const Overrides& base, unsigned jobs,
               const std::function<void(size_t, size_t)>& progress = {},
               std::optional<double> need = {}, bool replay = true);

// The table, sorted by a column ("boosted", "unserved", "delay", "unneeded", "saving",
// "switches", "writes", or an axis's name), ":desc" for largest first.
void SortCombinations(Sweep& sweep, const std::string& key);
void WriteSweepTable(std::ostream& out, const Sweep& sweep);
void WriteSweepCsv(std::ostream& out, const Sweep& sweep);
void WriteSweepSvg(std::ostream& out, const Sweep& sweep);

}  // namespace korvasim
