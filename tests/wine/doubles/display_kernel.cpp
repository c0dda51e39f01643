// Test double of the display kernel's statistics for the agent under Wine, whose gdi32
// opens its adapters but reports no engine nodes and no running times. Built as a gdi32.dll
// that the test puts beside the program and selects with a DLL override for that program;
// it answers the three entry points the agent binds and forwards every other export to a
// renamed copy of Wine's own gdi32 (the forwarders are generated from that copy's export
// list at build time). Test code: never shipped.
//
// It answers from a script whose path comes from the environment variable
// KORVA_GPU_SCRIPT. The test rewrites the script whole (write and rename) while the agent
// runs; every call reads it afresh and keeps no state, so running times are the same
// whichever process asks and survive a restart of the agent.
//
// Lines of the script:
//   adapter PATH LOW HIGH NODES        an adapter the open finds by its device path (case
//                                      ignored), with its LUID and its number of nodes;
//                                      its position among these lines is its index
//   busy PID ADAPTER NODE SHARE SINCE  from SINCE on (seconds since 1970, the clock of
//                                      both worlds) the node of that adapter works the
//                                      SHARE (0 to 1) of real time for the process PID;
//                                      the node's running time is the sum over its lines
//
// Failures are answered with the status Windows gives a caller that passes a handle, LUID
// or node that does not exist.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3dkmt.h"

namespace {

constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);

struct Adapter {
    std::string path;
    LUID luid;
    ULONG nodes;
};

struct Busy {
    DWORD pid;
    size_t adapter;
    ULONG node;
    double share;
    double since;
};

struct Script {
    std::vector<Adapter> adapters;
    std::vector<Busy> busy;
};

Script Load() {
    Script s;
    const char* path = std::getenv("KORVA_GPU_SCRIPT");
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) {
        return s;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        char word[16], text[768];
        unsigned long low, nodes, pid, adapter, node;
        long high;
        double share, since;
        if (std::sscanf(line, "%15s", word) != 1) {
            continue;
        }
        if (std::strcmp(word, "adapter") == 0 &&
            std::sscanf(line, "adapter %767s %lu %ld %lu", text, &low, &high, &nodes) == 4) {
            s.adapters.push_back({text, {static_cast<DWORD>(low), high}, nodes});
        } else if (std::strcmp(word, "busy") == 0 &&
                   std::sscanf(line, "busy %lu %lu %lu %lf %lf", &pid, &adapter, &node, &share,
                               &since) == 5) {
            s.busy.push_back({pid, adapter, node, share, since});
        }
    }
    std::fclose(f);
    return s;
}

// Seconds since 1970 on the system's clock, which the test reads as well.
double Now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);  // Wine keeps it to the 100 ns of the host clock
    ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
}

// Running time in 100 ns units: each line holds its share until the next line of the same
// node and process, or until now.
ULONGLONG RunningTime(const Script& s, DWORD pid, size_t adapter, ULONG node) {
    std::vector<Busy> lines;
    for (const Busy& b : s.busy) {
        if (b.pid == pid && b.adapter == adapter && b.node == node) {
            lines.push_back(b);
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Busy& a, const Busy& b) { return a.since < b.since; });
    double now = Now(), seconds = 0;
    for (size_t i = 0; i < lines.size() && lines[i].since < now; ++i) {
        double until = i + 1 < lines.size() ? std::min(lines[i + 1].since, now) : now;
        seconds += lines[i].share * (until - lines[i].since);
    }
    return static_cast<ULONGLONG>(std::max(seconds, 0.0) * 1e7);
}

const Adapter* FindByLuid(const Script& s, const LUID& luid, size_t* index) {
    for (size_t i = 0; i < s.adapters.size(); ++i) {
        if (s.adapters[i].luid.LowPart == luid.LowPart &&
            s.adapters[i].luid.HighPart == luid.HighPart) {
            *index = i;
            return &s.adapters[i];
        }
    }
    return nullptr;
}

std::string Narrow(PCWSTR text) {
    std::string out;
    for (; text && *text; ++text) {
        out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
    }
    return out;
}

}  // namespace

// The forwarders alone would load the renamed copy only when the loader resolves a
// forwarded import, after modules that use it (user32 loaded late fails then); a direct
// import makes the copy a load-time dependency that is initialised before this module.
extern "C" __declspec(dllimport) BOOL WINAPI GdiFlush();
__attribute__((used)) BOOL(WINAPI* volatile g_keepCopyImported)() = &GdiFlush;

extern "C" {

LONG APIENTRY D3DKMTOpenAdapterFromDeviceName(KmtOpenAdapterFromDeviceName* open) {
    if (!open || !open->pDeviceName) {
        return kStatusInvalidParameter;
    }
    Script s = Load();
    std::string path = Narrow(open->pDeviceName);
    for (size_t i = 0; i < s.adapters.size(); ++i) {
        if (_stricmp(s.adapters[i].path.c_str(), path.c_str()) == 0) {
            open->hAdapter = static_cast<KMT_ADAPTER_HANDLE>(i + 1);
            open->AdapterLuid = s.adapters[i].luid;
            return kStatusSuccess;
        }
    }
    return kStatusInvalidParameter;
}

LONG APIENTRY D3DKMTCloseAdapter(const KmtCloseAdapter* close) {
    if (!close || close->hAdapter == 0 || close->hAdapter > Load().adapters.size()) {
        return kStatusInvalidParameter;
    }
    return kStatusSuccess;
}

LONG APIENTRY D3DKMTQueryStatistics(KmtQueryStatistics* query) {
    if (!query) {
        return kStatusInvalidParameter;
    }
    Script s = Load();
    size_t index = 0;
    const Adapter* adapter = FindByLuid(s, query->AdapterLuid, &index);
    if (!adapter) {
        return kStatusInvalidParameter;
    }
    switch (query->Type) {
        case kKmtQueryAdapter:
            query->QueryResult.AdapterInformation.NbSegments = 1;
            query->QueryResult.AdapterInformation.NodeCount = adapter->nodes;
            return kStatusSuccess;
        case kKmtQueryProcessNode: {
            DWORD pid = query->hProcess ? GetProcessId(query->hProcess) : 0;
            if (pid == 0 || query->Query.NodeId >= adapter->nodes) {
                return kStatusInvalidParameter;
            }
            query->QueryResult.ProcessNodeInformation.RunningTime =
                RunningTime(s, pid, index, query->Query.NodeId);
            return kStatusSuccess;
        }
        default:
            return kStatusNotSupported;
    }
}

}  // extern "C"
