#include "agent/actuate/profile.h"

#include "agent/actuate/power_guids.h"
#include "agent/core/app.h"

const GUID& ProfilePersonality(BOOL boost) {
    return boost ? kBalancedScheme : kPowerSaverScheme;
}

void CKORVAApp::ApplyProcessorProfile(BOOL boost) {
    const GUID& personality = ProfilePersonality(boost);
    // The defaults Windows defines for the personality, not what the user's own scheme
    // of that name holds now. A setting this Windows has no default for keeps its value.
    for (const GUID& setting : kProcessorSettings) {
        DWORD value = 0;
        if (PowerReadDCDefaultIndex(nullptr, &personality, &kProcessorSubgroup, &setting, &value) ==
            ERROR_SUCCESS) {
            PowerWriteDCValueIndex(nullptr, &kAgentScheme, &kProcessorSubgroup, &setting, value);
        }
    }

    // Windows applies written values only when their scheme is activated. Activating ours
    // and then the one that was active again leaves the user's choice of scheme alone.
    GUID* active = nullptr;
    if (PowerGetActiveScheme(nullptr, &active) == ERROR_SUCCESS) {
        PowerSetActiveScheme(nullptr, &kAgentScheme);
        if (!SameGuid(*active, kAgentScheme)) {
            PowerSetActiveScheme(nullptr, active);
        }
        LocalFree(active);
    }

    // Records the profile asked for, whatever the calls achieved: the closed tick relaxes
    // on this flag alone.
    m_Boosted = boost;
}
