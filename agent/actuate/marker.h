// The marker that tells the agent when its scheme becomes or stops being active.
#pragma once

#include "platform/win.h"

// 1 when the active power scheme is the agent's scheme; 0 otherwise, also when the
// active scheme cannot be obtained.
BOOL IsOwnSchemeActive();

// Writes the marker into every power scheme the enumeration reaches: 1043 into the
// agent's scheme, 0 into every other one, for mains and battery alike.
void MarkSchemes();

// EnumPwrSchemes' callback for MarkSchemes. Only the scheme's index is used; the answer
// is false, ending the enumeration, at the first lookup or write that fails.
BOOLEAN CALLBACK MarkSchemeProc(UINT index, DWORD nameSize, LPWSTR name, DWORD descriptionSize,
                                LPWSTR description, PPOWER_POLICY policy, LPARAM context);
