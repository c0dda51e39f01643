#include "agent/actuate/profile.h"

#include "agent/actuate/power_guids.h"
#include "agent/core/app.h"

ProfilePlan PlanProcessorProfile(BOOL boost) {
    return {boost ? &kBalancedScheme : &kPowerSaverScheme, boost};
}

SchemeActivations PlanActivations(const GUID* active) {
    if (!active) {
        return {0, {nullptr, nullptr}};
    }
    if (SameGuid(*active, kAgentScheme)) {
        return {1, {&kAgentScheme, nullptr}};
    }
    return {2, {&kAgentScheme, active}};
}

void CKORVAApp::ApplyProcessorProfile(BOOL boost) {
    const ProfilePlan plan = PlanProcessorProfile(boost);
    // The defaults Windows defines for the personality, not what the user's own scheme
    // of that name holds now. A setting this Windows has no default for keeps its value.
    for (const GUID& setting : kProcessorSettings) {
        DWORD value = 0;
        if (PowerReadDCDefaultIndex(nullptr, plan.personality, &kProcessorSubgroup, &setting,
                                    &value) == ERROR_SUCCESS) {
            PowerWriteDCValueIndex(nullptr, &kAgentScheme, &kProcessorSubgroup, &setting, value);
        }
    }

    // Windows applies written values only when their scheme is activated. Activating ours
    // and then the one that was active again leaves the user's choice of scheme alone.
    GUID* active = nullptr;
    const bool known = PowerGetActiveScheme(nullptr, &active) == ERROR_SUCCESS;
    const SchemeActivations activations = PlanActivations(known ? active : nullptr);
    for (int i = 0; i < activations.count; ++i) {
        PowerSetActiveScheme(nullptr, activations.schemes[i]);
    }
    if (known) {
        LocalFree(active);
    }

    // Records the profile asked for, whatever the calls achieved: the closed tick relaxes
    // on this flag alone.
    m_Boosted = plan.boosted;
}
