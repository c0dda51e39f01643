// The power line, as the agent reads it.
#pragma once

#include "platform/win.h"

// On battery only when the status was read (`read` is GetSystemPowerStatus's answer) and
// says the line is off: a failed read, or a line of unknown state, counts as mains.
inline BOOL OnBatteryFromStatus(BOOL read, const SYSTEM_POWER_STATUS& status) {
    return read == 1 && status.ACLineStatus == 0 ? TRUE : FALSE;
}
