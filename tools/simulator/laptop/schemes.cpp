#include "laptop/schemes.h"

#include <array>

#include "recording.h"
#include "sim/power_model.h"
#include "sim/text.h"

namespace korvasim {

using sim::guids::kBalanced;
using sim::guids::kPowerSaver;

const DWORD kBalancedDc[18] = {60, 20, 1, 1, 2, 15, 3, 5, 100, 1, 1, 3, 50000, 40, 60, 0, 1, 0};
const DWORD kPowerSaverDc[18] = {90, 60, 1, 2, 1, 30, 5, 5, 70, 3, 4, 0, 100000, 20, 40, 0, 0, 1};
const DWORD kInstalledDc[18] = {50, 30, 1, 0, 0, 15, 4, 10, 90, 2, 2, 1, 50000, 30, 50, 0, 1, 0};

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
        return &kOtherScheme;
    }
    if (label == "agent" && agentSchemeInstalled) {
        return &kAgentScheme;
    }
    return nullptr;
}

Profile SchemeProfile(sim::Machine& machine) {
    sim::Power& power = machine.Model<sim::Power>();
    if (!power.Find(kAgentScheme)) {
        return Profile::kNoScheme;
    }
    // The comparison korva-record makes, against this laptop's defaults.
    static const auto kDefaults = [] {
        std::array<std::array<std::optional<uint32_t>, 18>, 2> d;
        for (size_t i = 0; i < 18; ++i) {
            d[0][i] = kBalancedDc[i];
            d[1][i] = kPowerSaverDc[i];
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
