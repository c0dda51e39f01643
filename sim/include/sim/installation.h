// What the product's installation leaves on the simulated machine before the agent first
// runs: the power schemes (the agent's own beside the two personalities it copies from),
// each marked, the personalities' battery defaults for the processor settings, the values
// the installation put in the agent's scheme, and the key of the agent's values. The
// simulator's laptop holds the values below; a user that needs others passes them.
#pragma once

#include "sim/known_guids.h"
#include "win32/types.h"

namespace sim {

class Machine;

// The per-user and machine-wide key of the agent's values.
inline constexpr const wchar_t* kAgentKey = L"SOFTWARE\\Velmar\\Tarnis";
// The marker's value in the agent's scheme; every other scheme holds 0.
constexpr DWORD kAgentSchemeMarker = 1043;
// A scheme of the user's own (here High performance's identifier), for a laptop on which
// the user activates neither the agent's scheme nor a personality the agent copies from.
inline constexpr GUID kUserScheme = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};

// A value for each processor setting, in the table order of guids::kProcessorSettings:
// thresholds and times in Windows' own units, states in percent.
using ProcessorValues = DWORD[guids::kProcessorSettingCount];

// The simulator's laptop: the battery defaults of Balanced and Power saver, and what the
// installation left in the agent's scheme for battery (for mains it left Balanced's
// battery defaults).
extern const ProcessorValues kBalancedDc;
extern const ProcessorValues kPowerSaverDc;
extern const ProcessorValues kInstalledDc;

struct Installation {
    bool agentScheme = true;  // false: the agent's scheme was removed since
    bool userScheme = false;  // the user made a scheme of their own (kUserScheme)
    const ProcessorValues* balancedDc = &kBalancedDc;
    const ProcessorValues* powerSaverDc = &kPowerSaverDc;
    const ProcessorValues* agentDc = &kInstalledDc;
    const ProcessorValues* agentAc = &kBalancedDc;
};

// Adds the schemes in the order Windows lists them (Balanced, the agent's, Power saver,
// then the user's own), each marked, with the personalities' battery defaults and the
// agent's scheme's values. No scheme is made active.
void InstallSchemes(Machine& m, const Installation& installation = {});

}  // namespace sim
