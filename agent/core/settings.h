// Conversion of the tuning values read from the registry.
#pragma once

#include "platform/win.h"

// The four bytes of a registry read as an unsigned little-endian number.
DWORD DwordFromRegistryBytes(const BYTE bytes[4]);

// A whole-number threshold as the agent compares it: through double precision to a
// float, so numbers up to 2^24 stay exact and larger ones round to the nearest float.
float ThresholdFromRegistry(DWORD value);
