// The processor profile of the agent's scheme: the battery defaults of a personality
// copied into eighteen processor settings (CKORVAApp::ApplyProcessorProfile).
#pragma once

#include "platform/win.h"

// What ApplyProcessorProfile does, decided before any call: for each setting of
// kProcessorSettings in kProcessorSubgroup, in table order, the personality's battery
// default (where this Windows defines one) becomes the setting's battery value in the
// agent's scheme; then the schemes of PlanActivations are activated; and m_Boosted takes
// `boosted` whatever the calls achieve. When every call succeeds the agent's scheme holds
// the personality's defaults and the scheme that was active is active again.
struct ProfilePlan {
    const GUID* personality;  // Balanced to boost, Power saver to relax
    BOOL boosted;
};
ProfilePlan PlanProcessorProfile(BOOL boost);

// The activations that make Windows apply the written values, given the scheme that was
// active before them (null when it could not be obtained: then none). The agent's scheme
// first, then the one that was active when that is another, so that the user's choice of
// scheme stays.
struct SchemeActivations {
    int count;
    const GUID* schemes[2];
};
SchemeActivations PlanActivations(const GUID* active);
