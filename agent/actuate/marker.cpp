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

void MarkSchemes() {}
