#include "agent/core/settings.h"

#include <cstring>

#include "agent/core/app.h"

const WCHAR* const kTuningValueNames[kTuningValueCount] = {L"SamplingInterval", L"RefSamplingCount",
                                                           L"PromoteThreshold", L"DemoteThreshold",
                                                           L"BacklightThreshold"};

void ReadTuningValues(HKEY key, TuningValues& values) {
    BYTE buffer[4];
    std::memset(buffer, 0, sizeof buffer);
    for (int i = 0; i < kTuningValueCount; ++i) {
        DWORD size = sizeof buffer;
        values.read[i] = RegQueryValueExW(key, kTuningValueNames[i], nullptr, nullptr, buffer,
                                          &size) == ERROR_SUCCESS;
        values.value[i] = DwordFromRegistryBytes(buffer);
    }
}

DWORD DwordFromRegistryBytes(const BYTE bytes[4]) {
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 |
           static_cast<DWORD>(bytes[2]) << 16 | static_cast<DWORD>(bytes[3]) << 24;
}

float ThresholdFromRegistry(DWORD value) {
    return static_cast<float>(static_cast<double>(value));
}

void CKORVAApp::LoadSettings() {
    HKEY key;
    // No view flag: a 32-bit program reads the 32-bit view on a 64-bit system.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTuningKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return;
    }
    TuningValues values;
    ReadTuningValues(key, values);
    RegCloseKey(key);
    if (values.read[kSamplingInterval]) {
        m_SamplingInterval = values.value[kSamplingInterval];
    }
    if (values.read[kRefSamplingCount]) {
        m_RefSamplingCount = values.value[kRefSamplingCount];
    }
    if (values.read[kPromoteThreshold]) {
        m_PromoteThreshold = ThresholdFromRegistry(values.value[kPromoteThreshold]);
    }
    if (values.read[kDemoteThreshold]) {
        m_DemoteThreshold = ThresholdFromRegistry(values.value[kDemoteThreshold]);
    }
    if (values.read[kBacklightThreshold]) {
        m_BacklightThreshold = ThresholdFromRegistry(values.value[kBacklightThreshold]);
    }
}
