// The record that CallNtPowerInformation fills for ProcessorInformation, one for each
// processor. The toolchains' Windows headers leave it out (the documentation says as much
// of WinNT.h and asks programs to declare it), so it is written here from its documented
// layout, for the programs and the simulated machine alike.
#pragma once

#include "platform/win.h"

struct PROCESSOR_POWER_INFORMATION {
    ULONG Number;      // the processor's number
    ULONG MaxMhz;      // its highest specified clock
    ULONG CurrentMhz;  // the highest clock times the current throttle
    ULONG MhzLimit;    // the highest clock times the thermal throttle's limit
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};
static_assert(sizeof(PROCESSOR_POWER_INFORMATION) == 24, "six 32-bit members in both layouts");
