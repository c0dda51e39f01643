// The tuning values: read from the machine-wide key, and converted.
#pragma once

#include "platform/win.h"

// The machine-wide key that holds the tuning values.
constexpr const WCHAR* kTuningKey = L"SOFTWARE\\Velmar\\Tarnis";

// The sampling interval (milliseconds) and the smoothing count the agent holds when the
// registry gives none; the thresholds' defaults are the policy's (agent/core/policy.h).
constexpr DWORD kDefaultSamplingInterval = 1000;
constexpr DWORD kDefaultRefSamplingCount = 5;

// The tuning values in the order they are read, which matters: see ReadTuningValues.
enum TuningValue {
    kSamplingInterval,
    kRefSamplingCount,
    kPromoteThreshold,
    kDemoteThreshold,
    kBacklightThreshold,
    kTuningValueCount
};

// Their names under the key, in that order.
extern const WCHAR* const kTuningValueNames[kTuningValueCount];

// What one pass over the key found: whether each value was read, and the buffer's four
// bytes as a number after its read (its value where it was read).
struct TuningValues {
    BOOL read[kTuningValueCount];
    DWORD value[kTuningValueCount];
};

// Reads the five values from an open key, in order, into one buffer zeroed once: a value
// shorter than four bytes replaces only the low-order bytes of whatever the previous read
// left. The registry type is not looked at; anything longer than four bytes fails the read
// and is ignored. The agent and korva-record, which must record what the agent would read,
// share it; each opens the key its own way.
void ReadTuningValues(HKEY key, TuningValues& values);

// The four bytes of a registry read as an unsigned little-endian number.
DWORD DwordFromRegistryBytes(const BYTE bytes[4]);

// A whole-number threshold as the agent compares it: through double precision to a
// float, so numbers up to 2^24 stay exact and larger ones round to the nearest float.
float ThresholdFromRegistry(DWORD value);
