// The processor profile of the agent's scheme: the battery defaults of a personality
// copied into eighteen processor settings (CKORVAApp::ApplyProcessorProfile).
#pragma once

#include "platform/win.h"

// The personality whose battery defaults a profile copies: Balanced to boost, Power
// saver to relax.
const GUID& ProfilePersonality(BOOL boost);
