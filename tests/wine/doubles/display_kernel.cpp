// Test double of the display kernel's statistics for the agent under Wine, whose gdi32
// opens its adapters but reports no engine nodes and no running times. Built as a gdi32.dll
// that the test puts beside the program and selects with a DLL override for that program;
// it answers the three entry points the agent binds and forwards every other export to a
// renamed copy of Wine's own gdi32 (the forwarders are generated from that copy's export
// list at build time). Test code: never shipped.
//
// It answers from a script whose path comes from the environment variable
// KORVA_GPU_SCRIPT. The test rewrites the script whole (write and rename) while the agent
// runs; every call reads it afresh. What a process keeps is the times of its own counter
// readings (below), so running times depend on the script and the moment of a reading
// alone, whichever process reads, and survive a restart of the agent.
//
// Lines of the script:
//   adapter PATH LOW HIGH NODES        an adapter the open finds by its device path (case
//                                      ignored), with its LUID and its number of nodes;
//                                      its position among these lines is its index
//   busy PID ADAPTER NODE SHARE SINCE [AFTER]
//                                      from SINCE on (seconds since 1970, the clock of
//                                      both worlds) the node of that adapter works the
//                                      SHARE (0 to 1) of real time for the process PID;
//                                      the node's running time is the sum over its lines.
//                                      With AFTER (a count of the driver's requests, as
//                                      its count file holds them), the share starts
//                                      instead at the caller's first counter reading made
//                                      after request AFTER: at a tick boundary, as a
//                                      simulated event lands, wherever the line's writer
//                                      happened to be in the tick (see below)
//
// The time of a running time. A caller divides the running times' growth by the growth
// of its performance counter between two readings; under Wine the queries come a
// varying while after the counter reading (each process to open, the script to read for
// each query), so a running time of "now" at each query would make the quotient wander
// about the share as the machine's load does. The double therefore patches the caller's import of
// QueryPerformanceCounter (in the program's own import table; the value it returns is
// untouched) and answers every query with the running time as of the caller's latest
// counter reading. That reading's time is the counter's own value in seconds, put on the
// system clock by an offset taken once, at the process's first reading: the growth over
// the counter's growth is then the share exactly. (The system clock read beside the
// counter, as before, was off by however long the caller was held up between the two
// reads; on a loaded machine that moved a load 0.25 % below a threshold across it, a tick
// early.) A program whose import cannot be patched gets the time of each query instead. With KORVA_READING_FILE
// set, every reading also writes how many the process has made to that file.
//
// Holding the caller between two ticks. A scenario's event lands between two simulated
// ticks, while the agent under Wine goes on ticking as the test makes it: a window that
// opens while the next tick already walks the screen is seen a tick late. With
// KORVA_HOLD_FILE set, the double also patches the caller's import of SetTimer, which the
// agent calls to re-arm its timer at the end of every tick: when the tick just ended made
// a reading after request HOLD or later (the number in that file; 0 or none: no hold), the
// call waits, with the agent's whole tick done and the next one not begun, until the file
// holds another number, and meanwhile writes the count it holds at to the file
// KORVA_HELD_FILE names. It never waits longer than kLongestHold, so an agent whose test
// has gone does not hang for ever.
//
// What the caller was answered, for a failure's message: with KORVA_QUERY_FILE set, every
// counter reading rewrites that file with the statistics queries answered so far, a line
// "query TYPE STATUS COUNT" for each query type and status, and a line
// "node PID NODE COUNT SHARE" for each process and node whose running time was answered,
// SHARE being the running time's growth over the time between its last two answers (-1
// before there are two): what a caller that reads the answers right measures.
//
// Failures are answered with the status Windows gives a caller that passes a handle, LUID
// or node that does not exist.
//
// The records are read and written at the byte offsets that the platform documents for
// each bitness, stated below on their own: this double must not share the agent's
// declarations, or a mistake in them would be made on both sides and measure nothing.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "number_file.h"

namespace {

// Query types: members of the documented query type enumeration, counted from 0.
constexpr uint32_t kQueryAdapter = 0;      // adapter statistics
constexpr uint32_t kQueryProcessNode = 6;  // one engine node's statistics for one process

// The statistics record: the 32-bit query type, the adapter's LUID (two 32-bit halves), a
// process handle, the 776-byte result area (8-byte aligned: it holds 64-bit counters) and
// the query's 32-bit node id; the record ends padded to 8 bytes.
#if defined(_WIN64)
constexpr size_t kTypeAt = 0, kLuidAt = 4, kProcessAt = 16, kResultAt = 24, kNodeIdAt = 800;
constexpr size_t kRecordSize = 808;
#else
constexpr size_t kTypeAt = 0, kLuidAt = 4, kProcessAt = 12, kResultAt = 16, kNodeIdAt = 792;
constexpr size_t kRecordSize = 800;
#endif
constexpr size_t kResultSize = 776;
// In the result area: the adapter information opens with the segment count and then the
// node count, both 32-bit; the process-node information opens with the 64-bit running
// time in 100 ns units.
constexpr size_t kSegmentCountAt = kResultAt + 0, kNodeCountAt = kResultAt + 4;
constexpr size_t kRunningTimeAt = kResultAt + 0;

// The open record: the device path's pointer, the 32-bit adapter handle (out), the LUID
// (out). The close record: the 32-bit adapter handle alone.
#if defined(_WIN64)
constexpr size_t kOpenPathAt = 0, kOpenHandleAt = 8, kOpenLuidAt = 12, kOpenSize = 24;
#else
constexpr size_t kOpenPathAt = 0, kOpenHandleAt = 4, kOpenLuidAt = 8, kOpenSize = 16;
#endif
constexpr size_t kCloseHandleAt = 0;

// The compiler's layout of the same members must agree with the offsets counted above.
struct alignas(8) ResultArea {
    unsigned char bytes[kResultSize];
};
struct StatisticsShape {
    uint32_t type;
    uint32_t luidLow;
    int32_t luidHigh;
    void* process;
    ResultArea result;
    uint32_t nodeId;
};
struct OpenShape {
    const wchar_t* path;
    uint32_t handle;
    uint32_t luidLow;
    int32_t luidHigh;
};
static_assert(offsetof(StatisticsShape, type) == kTypeAt, "query type");
static_assert(offsetof(StatisticsShape, luidLow) == kLuidAt, "adapter LUID");
static_assert(offsetof(StatisticsShape, process) == kProcessAt, "process handle");
static_assert(offsetof(StatisticsShape, result) == kResultAt, "result area");
static_assert(offsetof(StatisticsShape, nodeId) == kNodeIdAt, "node id");
static_assert(sizeof(StatisticsShape) == kRecordSize, "statistics record");
static_assert(kResultAt + kResultSize == kNodeIdAt, "the node id follows the result area");
static_assert(offsetof(OpenShape, path) == kOpenPathAt, "device path");
static_assert(offsetof(OpenShape, handle) == kOpenHandleAt, "adapter handle");
static_assert(offsetof(OpenShape, luidLow) == kOpenLuidAt, "adapter LUID of the open");
static_assert(sizeof(OpenShape) == kOpenSize, "open record");

template <typename T>
T Get(const void* record, size_t at) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + at, sizeof value);
    return value;
}

template <typename T>
void Put(void* record, size_t at, T value) {
    std::memcpy(static_cast<unsigned char*>(record) + at, &value, sizeof value);
}

constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);

struct Adapter {
    std::string path;
    uint32_t luidLow;
    int32_t luidHigh;
    ULONG nodes;
};

constexpr unsigned long kNoAfter = ~0UL;

struct Busy {
    DWORD pid;
    size_t adapter;
    ULONG node;
    double share;
    double since;
    unsigned long after;  // kNoAfter: SINCE alone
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
            s.adapters.push_back({text, static_cast<uint32_t>(low), static_cast<int32_t>(high),
                                  static_cast<ULONG>(nodes)});
        } else if (std::strcmp(word, "busy") == 0) {
            unsigned long after = kNoAfter;
            const int read = std::sscanf(line, "busy %lu %lu %lu %lf %lf %lu", &pid, &adapter,
                                         &node, &share, &since, &after);
            if (read == 5 || read == 6) {
                s.busy.push_back({pid, adapter, node, share, since, read == 6 ? after : kNoAfter});
            }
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

// --- the caller's counter readings --------------------------------------------------

// The driver's count of requests, from the file the test names in KORVA_TICK_FILE (the
// driver rewrites it in every request, which comes before the reading in the agent's
// tick); 0 without one.
unsigned long RequestCount() {
    return FileNumber(std::getenv("KORVA_TICK_FILE"));
}

struct Reading {
    unsigned long count;  // the driver's requests made before the reading
    double at;            // system time of the reading
};

typedef BOOL(WINAPI* CounterFunction)(LARGE_INTEGER*);
CounterFunction g_counter = nullptr;  // the import as the loader bound it
bool g_patched = false;
double g_lastReading = 0;  // 0: no reading yet
// The first reading after each change of the count, in order; one a tick.
std::vector<Reading> g_readings;

unsigned long g_readingsMade = 0;

// The count of the process's counter readings, into the file KORVA_READING_FILE names:
// the agent reads the counter once in every tick in which it measures, with or without
// the driver, so the test can count its ticks where no request does.
void WriteReadingCount() {
    WriteFileNumber(std::getenv("KORVA_READING_FILE"), g_readingsMade);
}

// The system time of a counter value (see the file's notes).
double CounterTime(LONGLONG counter) {
    static double frequency = 0, offset = 0;
    if (frequency == 0) {
        LARGE_INTEGER f;
        frequency = QueryPerformanceFrequency(&f) && f.QuadPart > 0
                        ? static_cast<double>(f.QuadPart) : 1;
        offset = Now() - static_cast<double>(counter) / frequency;
    }
    return static_cast<double>(counter) / frequency + offset;
}

// --- what the caller was answered ----------------------------------------------------

struct Answered {
    uint32_t type;
    LONG status;
    unsigned long count;
};
std::vector<Answered> g_answered;

struct NodeAnswer {
    DWORD pid;
    ULONG node;
    unsigned long count;
    double at[2];          // the times of the last two answers at distinct times
    ULONGLONG running[2];  // the running times answered then
};
std::vector<NodeAnswer> g_nodeAnswers;

void NoteQuery(uint32_t type, LONG status) {
    for (Answered& a : g_answered) {
        if (a.type == type && a.status == status) {
            ++a.count;
            return;
        }
    }
    g_answered.push_back({type, status, 1});
}

void NoteNode(DWORD pid, ULONG node, double at, ULONGLONG running) {
    for (NodeAnswer& n : g_nodeAnswers) {
        if (n.pid == pid && n.node == node) {
            ++n.count;
            if (at != n.at[1]) {
                n.at[0] = n.at[1];
                n.running[0] = n.running[1];
            }
            n.at[1] = at;
            n.running[1] = running;
            return;
        }
    }
    g_nodeAnswers.push_back({pid, node, 1, {0, at}, {0, running}});
}

void WriteQueries() {
    const char* path = std::getenv("KORVA_QUERY_FILE");
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    if (!f) {
        return;
    }
    for (const Answered& a : g_answered) {
        std::fprintf(f, "query %lu %#lx %lu\n", static_cast<unsigned long>(a.type),
                     static_cast<unsigned long>(a.status), a.count);
    }
    for (const NodeAnswer& n : g_nodeAnswers) {
        const double share =
            n.at[0] != 0 && n.at[1] > n.at[0]
                ? static_cast<double>(n.running[1] - n.running[0]) / 1e7 / (n.at[1] - n.at[0])
                : -1;
        std::fprintf(f, "node %lu %lu %lu %.4f\n", static_cast<unsigned long>(n.pid),
                     static_cast<unsigned long>(n.node), n.count, share);
    }
    std::fclose(f);
}

BOOL WINAPI ReadCounter(LARGE_INTEGER* value) {
    const BOOL result = g_counter(value);
    g_lastReading = result ? CounterTime(value->QuadPart) : Now();
    const unsigned long count = RequestCount();
    if (g_readings.empty() || g_readings.back().count != count) {
        g_readings.push_back({count, g_lastReading});
    }
    ++g_readingsMade;
    WriteReadingCount();
    WriteQueries();
    return result;
}

typedef UINT_PTR(WINAPI* SetTimerFunction)(HWND, UINT_PTR, UINT, TIMERPROC);
SetTimerFunction g_setTimer = nullptr;
size_t g_readingsAtTimer = 0;  // g_readings.size() at the last SetTimer call
constexpr DWORD kLongestHold = 120000;  // milliseconds

UINT_PTR WINAPI ArmTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    const bool measured = g_readings.size() != g_readingsAtTimer;
    g_readingsAtTimer = g_readings.size();
    const unsigned long hold = measured ? FileNumber(std::getenv("KORVA_HOLD_FILE")) : 0;
    const unsigned long count = measured ? g_readings.back().count : 0;
    if (hold != 0 && count >= hold) {
        WriteFileNumber(std::getenv("KORVA_HELD_FILE"), count);
        const DWORD since = GetTickCount();
        while (FileNumber(std::getenv("KORVA_HOLD_FILE")) == hold &&
               GetTickCount() - since < kLongestHold) {
            Sleep(2);
        }
    }
    return g_setTimer(window, id, elapse, proc);
}

// Points the program's import of a function at a replacement; returns the import as the
// loader bound it, or null when the program does not import it by that name. The import
// table is the documented one of every image: the import directory's descriptors, each
// with its names (OriginalFirstThunk) beside the slots the loader filled (FirstThunk).
void* PatchImport(const char* function, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) {
        return nullptr;
    }
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (d->OriginalFirstThunk == 0) {
            continue;
        }
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) {
                continue;
            }
            DWORD was = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &was)) {
                return nullptr;
            }
            void* bound = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            return bound;
        }
    }
    return nullptr;
}

void PatchImports() {
    g_counter = reinterpret_cast<CounterFunction>(
        PatchImport("QueryPerformanceCounter", reinterpret_cast<void*>(&ReadCounter)));
    g_patched = g_counter != nullptr;
    // Only the agent's tests hold it; every other program's timers are left alone.
    if (g_patched && std::getenv("KORVA_HOLD_FILE")) {
        g_setTimer = reinterpret_cast<SetTimerFunction>(
            PatchImport("SetTimer", reinterpret_cast<void*>(&ArmTimer)));
    }
}

// The time the running times are taken at: the latest counter reading, or now.
double QueryTime() {
    return g_patched && g_lastReading != 0 ? g_lastReading : Now();
}

// When a line's share starts: with AFTER, at the first reading made after that request,
// or never yet; SINCE when this process made no reading at or before that request (the
// line is older than its first tick, whose readings only set where its counts start).
double StartOf(const Busy& b) {
    if (b.after == kNoAfter || !g_patched || g_readings.empty() ||
        g_readings.front().count > b.after) {
        return b.since;
    }
    for (const Reading& r : g_readings) {
        if (r.count > b.after) {
            return r.at;
        }
    }
    return HUGE_VAL;
}

// Running time in 100 ns units: each line holds its share until the next line of the same
// node and process, or until the time of the query.
ULONGLONG RunningTime(const Script& s, DWORD pid, size_t adapter, ULONG node) {
    std::vector<Busy> lines;
    for (const Busy& b : s.busy) {
        if (b.pid == pid && b.adapter == adapter && b.node == node) {
            lines.push_back(b);
            lines.back().since = StartOf(b);
        }
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Busy& a, const Busy& b) { return a.since < b.since; });
    double now = QueryTime(), seconds = 0;
    for (size_t i = 0; i < lines.size() && lines[i].since < now; ++i) {
        double until = i + 1 < lines.size() ? std::min(lines[i + 1].since, now) : now;
        seconds += lines[i].share * (until - lines[i].since);
    }
    return static_cast<ULONGLONG>(std::max(seconds, 0.0) * 1e7);
}

const Adapter* FindByLuid(const Script& s, uint32_t low, int32_t high, size_t* index) {
    for (size_t i = 0; i < s.adapters.size(); ++i) {
        if (s.adapters[i].luidLow == low && s.adapters[i].luidHigh == high) {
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

// Answers one statistics query (not null).
LONG Answer(void* query) {
    Script s = Load();
    size_t index = 0;
    const Adapter* adapter =
        FindByLuid(s, Get<uint32_t>(query, kLuidAt), Get<int32_t>(query, kLuidAt + 4), &index);
    if (!adapter) {
        return kStatusInvalidParameter;
    }
    switch (Get<uint32_t>(query, kTypeAt)) {
        case kQueryAdapter:
            Put<uint32_t>(query, kSegmentCountAt, 1);
            Put<uint32_t>(query, kNodeCountAt, adapter->nodes);
            return kStatusSuccess;
        case kQueryProcessNode: {
            HANDLE process = Get<HANDLE>(query, kProcessAt);
            const uint32_t node = Get<uint32_t>(query, kNodeIdAt);
            DWORD pid = process ? GetProcessId(process) : 0;
            if (pid == 0 || node >= adapter->nodes) {
                return kStatusInvalidParameter;
            }
            const ULONGLONG running = RunningTime(s, pid, index, node);
            Put<uint64_t>(query, kRunningTimeAt, running);
            NoteNode(pid, node, QueryTime(), running);
            return kStatusSuccess;
        }
        default:
            return kStatusNotSupported;
    }
}

}  // namespace

// The forwarders alone would load the renamed copy only when the loader resolves a
// forwarded import, after modules that use it (user32 loaded late fails then); a direct
// import makes the copy a load-time dependency that is initialised before this module.
extern "C" __declspec(dllimport) BOOL WINAPI GdiFlush();
__attribute__((used)) BOOL(WINAPI* volatile g_keepCopyImported)() = &GdiFlush;

// The program's imports are bound before any module's entry point runs, so they are
// patched there, before the program's first reading.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        PatchImports();
    }
    return TRUE;
}

extern "C" {

// The records arrive as the caller laid them out; they are read only at the offsets above.
LONG APIENTRY D3DKMTOpenAdapterFromDeviceName(void* open) {
    const wchar_t* name = open ? Get<const wchar_t*>(open, kOpenPathAt) : nullptr;
    if (!name) {
        return kStatusInvalidParameter;
    }
    Script s = Load();
    std::string path = Narrow(name);
    for (size_t i = 0; i < s.adapters.size(); ++i) {
        if (_stricmp(s.adapters[i].path.c_str(), path.c_str()) == 0) {
            Put<uint32_t>(open, kOpenHandleAt, static_cast<uint32_t>(i + 1));
            Put<uint32_t>(open, kOpenLuidAt, s.adapters[i].luidLow);
            Put<int32_t>(open, kOpenLuidAt + 4, s.adapters[i].luidHigh);
            return kStatusSuccess;
        }
    }
    return kStatusInvalidParameter;
}

LONG APIENTRY D3DKMTCloseAdapter(const void* close) {
    const uint32_t handle = close ? Get<uint32_t>(close, kCloseHandleAt) : 0;
    if (handle == 0 || handle > Load().adapters.size()) {
        return kStatusInvalidParameter;
    }
    return kStatusSuccess;
}

LONG APIENTRY D3DKMTQueryStatistics(void* query) {
    if (!query) {
        return kStatusInvalidParameter;
    }
    const uint32_t type = Get<uint32_t>(query, kTypeAt);
    const LONG status = Answer(query);
    NoteQuery(type, status);
    return status;
}

}  // extern "C"
