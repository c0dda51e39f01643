/*
 * Translates between power scheme GUIDs, the labels used by scenarios and reports, and the profile
 * that the agent's scheme amounts to. SchemeOf and SchemeGuid are plain lookups in opposite
 * directions. SchemeProfile instead reads the settings from the machine's power model and has
 * korvarec::ProfileOf judge them against this laptop's defaults.
 */
#include "laptop/schemes.h"

#include <array>

#include "recording.h"
#include "sim/installation.h"
#include "sim/power_model.h"
#include "sim/text.h"

namespace korvasim {

using sim::guids::kBalanced;
using sim::guids::kPowerSaver;

Scheme SchemeOf(const std::optional<GUID>& g) {
    if (!g) {
        return Scheme::kNone;
    }
    if (sim::SameGuid(*g, kAgentScheme)) {
        return Scheme::kAgent;
    }
    if (sim::SameGuid(*g, kBalanced)) {
        return Scheme::kBalanced;
    }
    if (sim::SameGuid(*g, kPowerSaver)) {
        return Scheme::kPowerSaver;
    }
    // kUserScheme has no test of its own: it falls through to here, like any GUID not matched
    // above.
    return Scheme::kOther;
}

const GUID* SchemeGuid(const std::string& label, bool agentSchemeInstalled) {
    if (label == "balanced") {
        return &kBalanced;
    }
    if (label == "power_saver") {
        return &kPowerSaver;
    }
    if (label == "other") {
        return &sim::kUserScheme;
    }
    if (label == "agent" && agentSchemeInstalled) {
        return &kAgentScheme;
    }
    return nullptr;
}

Profile SchemeProfile(sim::Machine& machine) {
    sim::Power& power = machine.Model<sim::Power>();
    // Tested before any value is read, since the comparison below has no result that means a
    // missing scheme.
    if (!power.Find(kAgentScheme)) {
        return Profile::kNoScheme;
    }
    // The comparison korva-record makes, against this laptop's defaults.
    static const auto kDefaults = [] {
        // Row 0 is Balanced and row 1 Power saver, the order in which ProfileOf receives them
        // below.
        std::array<std::array<std::optional<uint32_t>, 18>, 2> d;
        for (size_t i = 0; i < 18; ++i) {
            d[0][i] = sim::kBalancedDc[i];
            d[1][i] = sim::kPowerSaverDc[i];
        }
        return d;
    }();
    std::array<std::optional<uint32_t>, 18> values;
    for (size_t i = 0; i < 18; ++i) {
        values[i] = power.DcValue(kAgentScheme, sim::guids::kProcessorSubgroup,
                                  sim::guids::kProcessorSettings[i]);
    }
    const std::string profile =
        korvarec::ProfileOf(18, values.data(), kDefaults[0].data(), kDefaults[1].data());
    return profile == "balanced"      ? Profile::kBalanced
           : profile == "power_saver" ? Profile::kPowerSaver
                                      : Profile::kOther;
}

}  // namespace korvasim
