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
// A scheme of the user's own (here High performance's identifier), for scenarios that
// activate neither the agent's scheme nor a personality the agent copies from.
constexpr GUID kOtherScheme = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};

// Battery defaults of the two personalities on the simulated laptop, in table order:
// thresholds and times in Windows' own units, states in percent.
extern const DWORD kBalancedDc[18];
extern const DWORD kPowerSaverDc[18];
// What the installation left in the agent's scheme before the agent ever ran.
extern const DWORD kInstalledDc[18];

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
