// Every platform call the simulated machine answers: its name, as a fault names it and the
// record shows it, and its kind, by which the machine counts a process's calls and charges
// their processor time.
//
// A call's id is its place in the table (from 1), fixed when the program is compiled:
// SIM_ENTER finds it while compiling, and a name missing from the table does not compile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Ids count from 1, so that 0 can mark a name that is no call.
using CallId = uint32_t;

enum class CallKind : uint8_t {
    Snapshot,         // a process snapshot taken
    SnapshotEntry,    // one entry of a snapshot read (the first or the next)
    ProcessOpen,      // a process opened
    StatisticsQuery,  // the display kernel's statistics asked for
    WindowLookup,     // a window found or asked about
    Registry,
    Power,   // power schemes, settings, notifications and the battery
    Device,  // device sets, graphics adapters and the driver's device
    Other,
};
inline constexpr size_t kCallKinds = 9;

struct CallEntry {
    const char* name;
    CallKind kind;
};

// In the byte order of the names, which the checks below hold the table to.
inline constexpr CallEntry kCallTable[] = {
    {"CallNtPowerInformation", CallKind::Power},
    {"CloseHandle", CallKind::Other},
    {"CoCreateInstance", CallKind::Other},
    {"CoInitializeEx", CallKind::Other},
    {"CoUninitialize", CallKind::Other},
    {"CreateFileW", CallKind::Other},
    {"CreateMutexW", CallKind::Other},
    {"CreateToolhelp32Snapshot", CallKind::Snapshot},
    {"CreateWindowExW", CallKind::Other},
    {"D3DKMTCloseAdapter", CallKind::Device},
    {"D3DKMTOpenAdapterFromDeviceName", CallKind::Device},
    {"D3DKMTQueryStatistics", CallKind::StatisticsQuery},
    {"DefWindowProcW", CallKind::Other},
    {"DestroyWindow", CallKind::Other},
    {"DeviceIoControl", CallKind::Device},
    {"DispatchMessageW", CallKind::Other},
    {"EnumPwrSchemes", CallKind::Power},
    {"FindClose", CallKind::Other},
    {"FindFirstFileW", CallKind::Other},
    {"FindWindowW", CallKind::WindowLookup},
    {"GetCurrentProcess", CallKind::Other},
    {"GetCurrentProcessId", CallKind::Other},
    {"GetDesktopWindow", CallKind::WindowLookup},
    {"GetMessageW", CallKind::Other},
    {"GetModuleFileNameW", CallKind::Other},
    {"GetModuleHandleW", CallKind::Other},
    {"GetProcAddress", CallKind::Other},
    {"GetProcessTimes", CallKind::Other},
    {"GetShellWindow", CallKind::WindowLookup},
    {"GetSystemDirectoryW", CallKind::Other},
    {"GetSystemInfo", CallKind::Other},
    {"GetSystemMetrics", CallKind::Other},
    {"GetSystemPowerStatus", CallKind::Power},
    {"GetSystemTimes", CallKind::Other},
    {"GetUserDefaultUILanguage", CallKind::Other},
    {"GetWindowRect", CallKind::WindowLookup},
    {"GetWindowThreadProcessId", CallKind::WindowLookup},
    {"GetWindowsDirectoryW", CallKind::Other},
    {"IDisplayControl::AddRef", CallKind::Other},
    {"IDisplayControl::CloseSession", CallKind::Other},
    {"IDisplayControl::GetDataBlock", CallKind::Other},
    {"IDisplayControl::OpenSession", CallKind::Other},
    {"IDisplayControl::QueryInterface", CallKind::Other},
    {"IDisplayControl::Release", CallKind::Other},
    {"IDisplayControl::SetDataBlock", CallKind::Other},
    {"IDisplayControl::Unused", CallKind::Other},
    {"IsWindow", CallKind::WindowLookup},
    {"KillTimer", CallKind::Other},
    {"LocalAlloc", CallKind::Other},
    {"LocalFree", CallKind::Other},
    {"OpenProcess", CallKind::ProcessOpen},
    {"PeekMessageW", CallKind::Other},
    {"PostMessageW", CallKind::Other},
    {"PostQuitMessage", CallKind::Other},
    {"PowerEnumerate", CallKind::Power},
    {"PowerGetActiveScheme", CallKind::Power},
    {"PowerReadDCDefaultIndex", CallKind::Power},
    {"PowerReadDCValueIndex", CallKind::Power},
    {"PowerSetActiveScheme", CallKind::Power},
    {"PowerWriteACValueIndex", CallKind::Power},
    {"PowerWriteDCValueIndex", CallKind::Power},
    {"Process32FirstW", CallKind::SnapshotEntry},
    {"Process32NextW", CallKind::SnapshotEntry},
    {"ProcessIdToSessionId", CallKind::Other},
    {"QueryPerformanceCounter", CallKind::Other},
    {"QueryPerformanceFrequency", CallKind::Other},
    {"RegCloseKey", CallKind::Registry},
    {"RegCreateKeyW", CallKind::Registry},
    {"RegDeleteKeyW", CallKind::Registry},
    {"RegOpenKeyExW", CallKind::Registry},
    {"RegQueryValueExW", CallKind::Registry},
    {"RegSetValueExW", CallKind::Registry},
    {"RegisterClassExW", CallKind::Other},
    {"RegisterPowerSettingNotification", CallKind::Power},
    {"SendMessageW", CallKind::Other},
    {"SetDefaultDllDirectories", CallKind::Other},
    {"SetTimer", CallKind::Other},
    {"SetupDiDestroyDeviceInfoList", CallKind::Device},
    {"SetupDiEnumDeviceInterfaces", CallKind::Device},
    {"SetupDiGetClassDevsW", CallKind::Device},
    {"SetupDiGetDeviceInterfaceDetailW", CallKind::Device},
    {"SetupDiGetDeviceRegistryPropertyW", CallKind::Device},
    {"ShellExecuteExW", CallKind::Other},
    {"ShellExecuteW", CallKind::Other},
    {"TerminateProcess", CallKind::Other},
    {"TranslateMessage", CallKind::Other},
    {"UnregisterPowerSettingNotification", CallKind::Power},
    {"WTSGetActiveConsoleSessionId", CallKind::Other},
    {"WaitForSingleObject", CallKind::Other},
    {"WindowFromPoint", CallKind::WindowLookup},
    {"wsprintfW", CallKind::Other},
};
inline constexpr size_t kCallCount = sizeof kCallTable / sizeof kCallTable[0];

// Byte order, as std::string compares.
constexpr int CompareNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x != y || x == 0) {
            return x < y ? -1 : x > y ? 1 : 0;
        }
    }
}

constexpr bool TableInOrder() {
    for (size_t i = 1; i < kCallCount; ++i) {
        if (CompareNames(kCallTable[i - 1].name, kCallTable[i].name) >= 0) {
            return false;
        }
    }
    return true;
}
static_assert(TableInOrder(), "the call table's names are in byte order, each once");

// The id of a call by its name; 0 for a name that is no call.
constexpr CallId CallIdOf(const char* name) {
    size_t low = 0, high = kCallCount;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        const int c = CompareNames(kCallTable[mid].name, name);
        if (c == 0) {
            return static_cast<CallId>(mid + 1);
        }
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return 0;
}

constexpr CallKind KindOf(CallId id) {
    return id >= 1 && id <= kCallCount ? kCallTable[id - 1].kind : CallKind::Other;
}

// A process's calls by kind, as counted up to a moment; the difference of two such counts
// is what the process called in between.
struct CallCounts {
    uint64_t byKind[kCallKinds] = {};
    uint64_t operator[](CallKind kind) const { return byKind[static_cast<size_t>(kind)]; }
    uint64_t Total() const {
        uint64_t total = 0;
        for (uint64_t n : byKind) {
            total += n;
        }
        return total;
    }
    friend CallCounts operator-(const CallCounts& later, const CallCounts& earlier) {
        CallCounts d;
        for (size_t k = 0; k < kCallKinds; ++k) {
            d.byKind[k] = later.byKind[k] - earlier.byKind[k];
        }
        return d;
    }
    friend bool operator==(const CallCounts& a, const CallCounts& b) {
        for (size_t k = 0; k < kCallKinds; ++k) {
            if (a.byKind[k] != b.byKind[k]) {
                return false;
            }
        }
        return true;
    }
};

// The names a fault may name, in byte order: every call of the table.
const std::vector<std::string>& CallNames();
// The kind as a word, for a column, a label or a scenario's key: "snapshots", "entries", ...
constexpr const char* KindName(CallKind kind) {
    switch (kind) {
        case CallKind::Snapshot:
            return "snapshots";
        case CallKind::SnapshotEntry:
            return "entries";
        case CallKind::ProcessOpen:
            return "opens";
        case CallKind::StatisticsQuery:
            return "queries";
        case CallKind::WindowLookup:
            return "window_lookups";
        case CallKind::Registry:
            return "registry";
        case CallKind::Power:
            return "power";
        case CallKind::Device:
            return "device";
        case CallKind::Other:
            break;
    }
    return "other";
}

}  // namespace sim
