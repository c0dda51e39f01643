// One open tick's observation (RefreshTrackedProcesses, then SampleGpuUsage) on a busy
// simulated desktop: a 1920 x 1080 screen with 40 windows, 250 processes, a game on
// screen with 30 descendants, and two adapters of 8 nodes each.
//
// Besides the time per tick it reports, per tick, the platform calls by kind and the
// time spent inside the simulated platform apart from the agent's own code. Platform
// time is taken around every call the agent makes into the platform: the calls linked
// by name are wrapped at link time (see CMakeLists.txt), the statistics entry point
// that the agent calls through its pointer is wrapped by swapping that pointer. The
// clock reads of the wrappers (a few tens of nanoseconds per call) count as platform
// time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/observe/adapters.h"
#include "agent/observe/gpu.h"
#include "agent/observe/tracked.h"
#include "support/laptop.h"

namespace {

using Clock = std::chrono::steady_clock;

int g_depth = 0;
Clock::duration g_platformTime{};

// Times the outermost platform call only, so that a platform function calling another
// one is not counted twice.
class PlatformTime {
public:
    PlatformTime() : outer_(g_depth++ == 0) {
        if (outer_) {
            start_ = Clock::now();
        }
    }
    ~PlatformTime() {
        if (outer_) {
            g_platformTime += Clock::now() - start_;
        }
        --g_depth;
    }
    PlatformTime(const PlatformTime&) = delete;
    PlatformTime& operator=(const PlatformTime&) = delete;

private:
    bool outer_;
    Clock::time_point start_;
};

PFN_KMT_QUERY_STATISTICS g_realQueryStatistics = nullptr;

LONG APIENTRY TimedQueryStatistics(KmtQueryStatistics* record) {
    PlatformTime timed;
    return g_realQueryStatistics(record);
}

}  // namespace

#define KORVA_BENCH_WRAP(result, name, params, args) \
    extern "C" result __real_##name params;          \
    extern "C" result __wrap_##name params {         \
        PlatformTime timed;                          \
        return __real_##name args;                   \
    }

KORVA_BENCH_WRAP(int, _Z16GetSystemMetricsi, (int index), (index))
KORVA_BENCH_WRAP(HWND, _Z15WindowFromPoint5POINT, (POINT point), (point))
KORVA_BENCH_WRAP(DWORD, _Z24GetWindowThreadProcessIdP6HWND__Pj, (HWND window, LPDWORD pid),
                 (window, pid))
KORVA_BENCH_WRAP(HANDLE, _Z24CreateToolhelp32Snapshotjj, (DWORD flags, DWORD pid), (flags, pid))
KORVA_BENCH_WRAP(BOOL, _Z15Process32FirstWPvP15PROCESSENTRY32W,
                 (HANDLE snapshot, LPPROCESSENTRY32W entry), (snapshot, entry))
KORVA_BENCH_WRAP(BOOL, _Z14Process32NextWPvP15PROCESSENTRY32W,
                 (HANDLE snapshot, LPPROCESSENTRY32W entry), (snapshot, entry))
KORVA_BENCH_WRAP(BOOL, _Z11CloseHandlePv, (HANDLE handle), (handle))
KORVA_BENCH_WRAP(HANDLE, _Z11OpenProcessjij, (DWORD access, BOOL inherit, DWORD pid),
                 (access, inherit, pid))
KORVA_BENCH_WRAP(BOOL, _Z23QueryPerformanceCounterP13LARGE_INTEGER, (LARGE_INTEGER * value),
                 (value))
KORVA_BENCH_WRAP(BOOL, _Z25QueryPerformanceFrequencyP13LARGE_INTEGER, (LARGE_INTEGER * value),
                 (value))
KORVA_BENCH_WRAP(BOOL, _Z15DeviceIoControlPvjS_jS_jPjP10OVERLAPPED,
                 (HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                  LPDWORD returned, LPOVERLAPPED overlapped),
                 (device, code, in, inSize, out, outSize, returned, overlapped))
KORVA_BENCH_WRAP(HANDLE, _Z11CreateFileWPKwjjP19SECURITY_ATTRIBUTESjjPv,
                 (LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                  DWORD disposition, DWORD flags, HANDLE templateFile),
                 (name, access, share, security, disposition, flags, templateFile))

namespace {

// The platform calls one tick makes, by the names the simulated machine counts them.
const char* const kCallKinds[] = {
    "GetSystemMetrics",
    "WindowFromPoint",
    "GetWindowThreadProcessId",
    "CreateToolhelp32Snapshot",
    "Process32FirstW",
    "Process32NextW",
    "CloseHandle",
    "OpenProcess",
    "D3DKMTQueryStatistics",
    "DeviceIoControl",
    "CreateFileW",
    "QueryPerformanceCounter",
    "QueryPerformanceFrequency",
};

// A small deterministic generator, so that every run lays out the same desktop.
struct Lcg {
    uint32_t state = 12345;
    uint32_t Next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    }
};

struct BusyDesktop {
    test::Laptop laptop;
    std::vector<DWORD> gameTree;

    BusyDesktop() {
        sim::Graphics& gpu = laptop.gpu;
        gpu.adapters[test::kHardwareAdapter].nodeCount = 8;
        size_t discrete = gpu.AddAdapter(L"Velmar Discrete Graphics", 8);

        DWORD game = laptop.StartProcess(L"game.exe");
        gameTree.push_back(game);
        for (int i = 0; i < 10; ++i) {
            DWORD worker = laptop.StartProcess(L"worker.exe", game);
            gameTree.push_back(worker);
            for (int j = 0; j < 2; ++j) {
                gameTree.push_back(laptop.StartProcess(L"job.exe", worker));
            }
        }
        std::vector<DWORD> others;
        while (laptop.machine.Processes().size() < 250) {
            others.push_back(laptop.StartProcess(L"app.exe"));
        }

        // The game's window below 39 others of assorted sizes and owners.
        laptop.ShowWindow(game, {160, 90, 1760, 990});
        Lcg lcg;
        for (int i = 0; i < 39; ++i) {
            DWORD owner = others[lcg.Next(static_cast<uint32_t>(others.size()))];
            LONG x = static_cast<LONG>(lcg.Next(1700));
            LONG y = static_cast<LONG>(lcg.Next(900));
            LONG w = 120 + static_cast<LONG>(lcg.Next(420));
            LONG h = 90 + static_cast<LONG>(lcg.Next(320));
            laptop.ShowWindow(owner, {x, y, x + w, y + h});
        }

        for (DWORD pid : gameTree) {
            for (UINT node = 0; node < 8; ++node) {
                gpu.SetBusy(test::kHardwareAdapter, pid, node, 0.05 * ((pid / 4 + node) % 7));
                gpu.SetBusy(discrete, pid, node, 0.03 * ((pid / 4 + node) % 5));
            }
        }
    }
};

void ObservationTick(benchmark::State& state) {
    BusyDesktop desktop;
    sim::Machine& machine = desktop.laptop.machine;
    desktop.laptop.RunOnApp([&](CKORVAApp& app) {
        app.OpenDriver();
        g_realQueryStatistics = g_pfnQueryStatistics;
        g_pfnQueryStatistics = &TimedQueryStatistics;
        // The first open tick fills the table and seeds every node.
        RefreshTrackedProcesses();
        SampleGpuUsage();

        std::vector<uint64_t> before;
        for (const char* kind : kCallKinds) {
            before.push_back(machine.faults.Count(kind));
        }
        const uint64_t callsBefore = machine.faults.GlobalCount();
        g_platformTime = {};
        Clock::duration tickTime{};
        for (auto _ : state) {
            state.PauseTiming();
            machine.AdvanceTo(machine.Now() + 1000);
            state.ResumeTiming();
            const Clock::time_point start = Clock::now();
            RefreshTrackedProcesses();
            SampleGpuUsage();
            tickTime += Clock::now() - start;
        }

        using benchmark::Counter;
        for (size_t i = 0; i < std::size(kCallKinds); ++i) {
            state.counters[kCallKinds[i]] =
                Counter(static_cast<double>(machine.faults.Count(kCallKinds[i]) - before[i]),
                        Counter::kAvgIterations);
        }
        state.counters["calls"] =
            Counter(static_cast<double>(machine.faults.GlobalCount() - callsBefore),
                    Counter::kAvgIterations);
        const double tickUs = std::chrono::duration<double, std::micro>(tickTime).count();
        const double platformUs = std::chrono::duration<double, std::micro>(g_platformTime).count();
        state.counters["tick_us"] = Counter(tickUs, Counter::kAvgIterations);
        state.counters["platform_us"] = Counter(platformUs, Counter::kAvgIterations);
        state.counters["agent_us"] = Counter(tickUs - platformUs, Counter::kAvgIterations);
        state.counters["records"] = static_cast<double>(app.m_Processes.size());
        g_pfnQueryStatistics = g_realQueryStatistics;
    });
}

BENCHMARK(ObservationTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
