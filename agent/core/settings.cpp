#include "agent/core/settings.h"

#include <cstring>

#include "agent/core/app.h"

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
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmar\\Tarnis", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    // One buffer, zeroed once: a value shorter than four bytes replaces only the
    // low-order bytes of whatever the previous read left. The registry type is not
    // looked at; anything longer than four bytes fails the read and is ignored.
    BYTE buffer[4];
    std::memset(buffer, 0, sizeof buffer);
    auto read = [&](LPCWSTR name) {
        DWORD size = sizeof buffer;
        return RegQueryValueExW(key, name, nullptr, nullptr, buffer, &size) == ERROR_SUCCESS;
    };
    if (read(L"SamplingInterval")) {
        m_SamplingInterval = DwordFromRegistryBytes(buffer);
    }
    if (read(L"RefSamplingCount")) {
        m_RefSamplingCount = DwordFromRegistryBytes(buffer);
    }
    if (read(L"PromoteThreshold")) {
        m_PromoteThreshold = ThresholdFromRegistry(DwordFromRegistryBytes(buffer));
    }
    if (read(L"DemoteThreshold")) {
        m_DemoteThreshold = ThresholdFromRegistry(DwordFromRegistryBytes(buffer));
    }
    if (read(L"BacklightThreshold")) {
        m_BacklightThreshold = ThresholdFromRegistry(DwordFromRegistryBytes(buffer));
    }
    RegCloseKey(key);
}
