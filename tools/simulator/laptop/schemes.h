// The power schemes the simulated laptop holds, and what the reports call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/tick.h"
#include "sim/known_guids.h"
#include "sim/machine.h"

namespace korvasim {

inline constexpr const GUID& kAgentScheme = sim::guids::kAgentScheme;

// The active scheme as the reports name it; the laptop holds no scheme but these.
Scheme SchemeOf(const std::optional<GUID>& g);

// The scheme a scenario's label names on the laptop: null for "none", and null for the
// agent's scheme when the laptop does not have it.
const GUID* SchemeGuid(const std::string& label, bool agentSchemeInstalled);

// What the agent's scheme holds for the eighteen processor settings on battery:
// Balanced's or Power saver's (all eighteen that personality's default), other values,
// or no scheme.
Profile SchemeProfile(sim::Machine& machine);

}  // namespace korvasim
