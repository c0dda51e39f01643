// Scenarios made from a seed, for checks that must hold on any laptop: a few programs
// with windows and GPU work that comes and goes, the mains, the active scheme and the
// console changing under the agent, gaps of a recording, odd backlight records and
// saved copies, a missing scheme or component, and (when asked) injected faults.
#pragma once

#include <cstdint>
#include <string>

#include "scenario/scenario.h"

namespace randomscenario {

// The scenario's JSON text, valid by construction; the same seed gives the same text.
std::string RandomScenarioText(uint64_t seed, bool faults, double longest = 240);
korvasim::Scenario RandomScenario(uint64_t seed, bool faults, double longest = 240);

}  // namespace randomscenario
