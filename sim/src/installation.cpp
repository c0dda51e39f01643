#include "sim/installation.h"

#include <vector>

#include "sim/machine.h"
#include "sim/power_model.h"
#include "sim/text.h"

namespace sim {

const ProcessorValues kBalancedDc = {60, 20, 1, 1,     2,  15, 3, 5, 100,
                                     1,  1,  3, 50000, 40, 60, 0, 1, 0};
const ProcessorValues kPowerSaverDc = {90, 60, 1, 2,      1,  30, 5, 5, 70,
                                       3,  4,  0, 100000, 20, 40, 0, 0, 1};
const ProcessorValues kInstalledDc = {50, 30, 1, 0,     0,  15, 4, 10, 90,
                                      2,  2,  1, 50000, 30, 50, 0, 1,  0};

void InstallSchemes(Machine& m, const Installation& installation) {
    Power& power = m.Model<Power>();
    std::vector<GUID> schemes = {guids::kBalanced, guids::kPowerSaver};
    if (installation.agentScheme) {
        schemes.insert(schemes.begin() + 1, guids::kAgentScheme);
    }
    if (installation.userScheme) {
        schemes.push_back(kUserScheme);
    }
    for (const GUID& g : schemes) {
        PowerScheme& scheme = power.AddScheme(g);
        const DWORD marker = SameGuid(g, guids::kAgentScheme) ? kAgentSchemeMarker : 0;
        scheme.ac[{guids::kNoSubgroup, guids::kMarker}] = marker;
        scheme.dc[{guids::kNoSubgroup, guids::kMarker}] = marker;
    }
    const GUID& processor = guids::kProcessorSubgroup;
    for (int i = 0; i < guids::kProcessorSettingCount; ++i) {
        const GUID& setting = guids::kProcessorSettings[i];
        power.SetDcDefault(guids::kBalanced, processor, setting, (*installation.balancedDc)[i]);
        power.SetDcDefault(guids::kPowerSaver, processor, setting, (*installation.powerSaverDc)[i]);
        if (PowerScheme* agent = power.Find(guids::kAgentScheme)) {
            agent->dc[{processor, setting}] = (*installation.agentDc)[i];
            agent->ac[{processor, setting}] = (*installation.agentAc)[i];
        }
    }
}

}  // namespace sim
