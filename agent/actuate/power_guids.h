// Power scheme and setting identifiers the agent works with.
#pragma once

#include "platform/win.h"

// The agent's own scheme, which its installation creates.
extern const GUID kAgentScheme;  // {C3F25B27-4AC8-4DE1-9024-A61C763F5175}
// The marker setting whose value tells which scheme is active, under no subgroup.
extern const GUID kMarkerSetting;  // {581552FC-A3C9-4D06-96E5-FB093C8E4A02}
extern const GUID kNoSubgroup;     // {FEA3413E-7E05-4911-9A71-700331F1C294}

// Marker value in the agent's scheme; every other scheme holds 0.
constexpr DWORD kAgentSchemeMarker = 1043;

// Personalities whose battery defaults the processor profile copies: Balanced when
// boosting, Power saver when relaxing.
extern const GUID kBalancedScheme;    // {381B4222-F694-41F0-9685-FF5BB260DF2E}
extern const GUID kPowerSaverScheme;  // {A1841308-3541-4FAB-BC81-F71556F20B4A}
// Processor power management, the subgroup of every setting of the profile.
extern const GUID kProcessorSubgroup;  // {54533251-82BE-4824-96C1-47B60B740D00}

// The processor settings of the profile, in the order in which they are read and written.
constexpr int kProcessorSettingCount = 18;
extern const GUID kProcessorSettings[kProcessorSettingCount];

// True when the two identifiers are equal in all sixteen bytes.
bool SameGuid(const GUID& a, const GUID& b);
