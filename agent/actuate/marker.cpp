#include "agent/actuate/marker.h"

#include "agent/actuate/power_guids.h"

BOOL IsOwnSchemeActive() {
    GUID* active = nullptr;
    if (PowerGetActiveScheme(nullptr, &active) != ERROR_SUCCESS) {
        return FALSE;
    }
    BOOL own = SameGuid(*active, kAgentScheme) ? TRUE : FALSE;
    LocalFree(active);
    return own;
}

void MarkSchemes() {
    // No scheme is activated here: the profile applied right after start-up activates
    // the schemes, and from then on the marker's value in force tells which one is active.
    EnumPwrSchemes(MarkSchemeProc, 0);
}

BOOLEAN CALLBACK MarkSchemeProc(UINT index, DWORD, LPWSTR, DWORD, LPWSTR, PPOWER_POLICY, LPARAM) {
    GUID scheme;
    DWORD size = sizeof scheme;
    if (PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                       reinterpret_cast<UCHAR*>(&scheme), &size) != ERROR_SUCCESS) {
        return FALSE;
    }
    // The same value for mains and battery, so the marker does not follow the power source.
    DWORD marker = SameGuid(scheme, kAgentScheme) ? kAgentSchemeMarker : 0;
    if (PowerWriteDCValueIndex(nullptr, &scheme, &kNoSubgroup, &kMarkerSetting, marker) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    if (PowerWriteACValueIndex(nullptr, &scheme, &kNoSubgroup, &kMarkerSetting, marker) !=
        ERROR_SUCCESS) {
        return FALSE;
    }
    return TRUE;
}
