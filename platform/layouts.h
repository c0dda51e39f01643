// Sizes of the platform records whose size the agent hands to the platform. The agent
// always passes sizeof of the toolchain's declaration; these checks make sure that this
// is the size the platform expects of a program of the build's bitness. The host build
// runs against the simulated machine, which takes its own sizes, so nothing is checked
// there.
#pragma once

#include "platform/win.h"

#if defined(_WIN64)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32, "64-bit device interface data");
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "64-bit device information data");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8, "64-bit detail record head");
static_assert(sizeof(PROCESSENTRY32W) == 568, "64-bit process entry");
#elif defined(_WIN32)
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28, "32-bit device interface data");
static_assert(sizeof(SP_DEVINFO_DATA) == 28, "32-bit device information data");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6, "32-bit detail record head");
static_assert(sizeof(PROCESSENTRY32W) == 556, "32-bit process entry");
#endif
