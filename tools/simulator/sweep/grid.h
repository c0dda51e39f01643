// A sweep's grid: the tuning values swept and the values each takes, every combination
// of them (the first axis slowest), and the values in force on each scenario.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/tuning.h"
#include "scenario/scenario.h"
#include "sweep/error.h"
#include "sweep/objective.h"

namespace korvasim {

// One tuning value and the values it takes.
struct Axis {
    std::string name;  // the option's name: promote, demote, backlight, ...
    std::vector<uint32_t> values;
};

// Reads "promote=140:200:10" (from, to, step; both ends included) or "backlight=10,20,30";
// a bad argument is a SweepError that names it and the fault.
Axis ParseAxis(const std::string& argument);
// The tuning value an axis sets, by the option's name; null for a name that is none.
std::optional<uint32_t> Overrides::*AxisField(const std::string& name);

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

// The grid over these scenarios: the combinations, with no figures yet, and per scenario
// the values in force (one per axis).
struct Grid {
    std::vector<Combination> combinations;
    std::vector<std::vector<uint32_t>> inForceValues;
};
Grid GridOf(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
            const Overrides& base);
// The same from each scenario's values in force.
Grid GridOf(std::vector<std::vector<uint32_t>> inForceValues, const std::vector<Axis>& axes);

}  // namespace korvasim
