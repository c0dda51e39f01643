// One open tick's observation (RefreshTrackedProcesses, then SampleGpuUsage) on busy
// simulated desktops, and what it costs the agent itself.
//
// Scenes: a 1920 x 1080 desktop with 40 windows, a game with 30 descendants under 39
// other windows, and 100, 250, 1,000 or 4,000 processes in all ("desktop/N"); and a
// large tracked set, ten programs side by side on screen with 90 children each among
// 1,000 processes ("tracked/910"). Two adapters of 8 nodes each.
//
// Two ways to run it:
//   korva-bench-observe [benchmark options]
//     wall time per tick, and per tick the platform calls by kind and the heap
//     allocations and frees of the agent's own code (the platform's are not counted);
//   korva-bench-observe --instructions SCENE TICKS
//     runs TICKS ticks inside KorvaMeasuredTicks, for callgrind to count the agent's
//     and the platform's instructions (bench/instruction_split.py does both).
//
// The platform functions a tick calls are routed at link time through wrappers here
// (the linker's --wrap, see CMakeLists.txt), and the statistics entry point, which the
// agent calls through its pointer, through a swapped pointer. A wrapper only marks that
// the platform is running, so that allocations made there are not charged to the agent;
// it reads no clock, so it cannot distort the split.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "agent/observe/adapters.h"
#include "agent/observe/gpu.h"
#include "agent/observe/tracked.h"
#include "support/laptop.h"

namespace {

int g_platformDepth = 0;
bool g_countAllocations = false;
uint64_t g_agentAllocations = 0;
uint64_t g_agentFrees = 0;

struct InPlatform {
    InPlatform() { ++g_platformDepth; }
    ~InPlatform() { --g_platformDepth; }
    InPlatform(const InPlatform&) = delete;
    InPlatform& operator=(const InPlatform&) = delete;
};

PFN_KMT_QUERY_STATISTICS g_realQueryStatistics = nullptr;

LONG APIENTRY MarkedQueryStatistics(KmtQueryStatistics* record) {
    InPlatform marked;
    return g_realQueryStatistics(record);
}

void* Allocate(std::size_t bytes) {
    if (g_countAllocations && g_platformDepth == 0) {
        ++g_agentAllocations;
    }
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

void Free(void* p) {
    if (p && g_countAllocations && g_platformDepth == 0) {
        ++g_agentFrees;
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t bytes) {
    return Allocate(bytes);
}
void* operator new[](std::size_t bytes) {
    return Allocate(bytes);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}

#define KORVA_BENCH_WRAP(result, name, params, args) \
    extern "C" result __real_##name params;          \
    extern "C" result __wrap_##name params {         \
        InPlatform marked;                           \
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

struct Scene {
    const char* name;
    size_t processes;  // in all, the laptop's own included
    int programs;      // 0: the game desktop; otherwise programs side by side
    int children;      // each program's children
};

const Scene kScenes[] = {
    {"desktop/100", 100, 0, 0},   {"desktop/250", 250, 0, 0},    {"desktop/1000", 1000, 0, 0},
    {"desktop/4000", 4000, 0, 0}, {"tracked/910", 1000, 10, 90},
};

class Desktop {
public:
    explicit Desktop(const Scene& scene) {
        // Process ids from where the laptop's own end, clear of the shell's long-ended
        // parent (whose id, given to a program, would make the shell its child).
        laptop.machine.SetNextProcessId(4000);
        sim::Graphics& gpu = laptop.gpu;
        gpu.adapters[test::kHardwareAdapter].nodeCount = 8;
        size_t discrete = gpu.AddAdapter(L"Velmar Discrete Graphics", 8);
        std::vector<DWORD> busy;
        if (scene.programs == 0) {
            DWORD game = laptop.StartProcess(L"game.exe");
            busy.push_back(game);
            for (int i = 0; i < 10; ++i) {
                DWORD worker = laptop.StartProcess(L"worker.exe", game);
                busy.push_back(worker);
                for (int j = 0; j < 2; ++j) {
                    busy.push_back(laptop.StartProcess(L"job.exe", worker));
                }
            }
            std::vector<DWORD> others;
            while (laptop.machine.Processes().size() < scene.processes) {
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
        } else {
            // Programs in columns across the screen, each over its own children.
            const LONG width = 1920 / scene.programs;
            for (int p = 0; p < scene.programs; ++p) {
                DWORD program = laptop.StartProcess(L"program.exe");
                busy.push_back(program);
                laptop.ShowWindow(program, {p * width, 0, (p + 1) * width, 1080});
                for (int c = 0; c < scene.children; ++c) {
                    busy.push_back(laptop.StartProcess(L"child.exe", program));
                }
            }
            while (laptop.machine.Processes().size() < scene.processes) {
                laptop.StartProcess(L"app.exe");
            }
        }
        for (DWORD pid : busy) {
            for (UINT node = 0; node < 8; ++node) {
                gpu.SetBusy(test::kHardwareAdapter, pid, node, 0.05 * ((pid / 4 + node) % 7));
                gpu.SetBusy(discrete, pid, node, 0.03 * ((pid / 4 + node) % 5));
            }
        }
    }

    // Runs fn as the agent with the device open, the statistics pointer marked and one
    // tick already run (it fills the table and seeds every node).
    void Run(const std::function<void(CKORVAApp&)>& fn) {
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.OpenDriver();
            g_realQueryStatistics = g_pfnQueryStatistics;
            g_pfnQueryStatistics = &MarkedQueryStatistics;
            Tick();
            fn(app);
            g_pfnQueryStatistics = g_realQueryStatistics;
        });
    }

    void Tick() {
        laptop.machine.AdvanceTo(laptop.machine.Now() + 1000);
        RefreshTrackedProcesses();
        SampleGpuUsage();
    }

    test::Laptop laptop;
};

void ObservationTick(benchmark::State& state, const Scene& scene) {
    Desktop desktop(scene);
    sim::Machine& machine = desktop.laptop.machine;
    desktop.Run([&](CKORVAApp& app) {
        std::vector<uint64_t> before;
        for (const char* kind : kCallKinds) {
            before.push_back(machine.faults.Count(kind));
        }
        const uint64_t callsBefore = machine.faults.GlobalCount();
        g_agentAllocations = g_agentFrees = 0;
        for (auto _ : state) {
            state.PauseTiming();
            machine.AdvanceTo(machine.Now() + 1000);
            state.ResumeTiming();
            g_countAllocations = true;
            RefreshTrackedProcesses();
            SampleGpuUsage();
            g_countAllocations = false;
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
        state.counters["agent_allocs"] =
            Counter(static_cast<double>(g_agentAllocations), Counter::kAvgIterations);
        state.counters["agent_frees"] =
            Counter(static_cast<double>(g_agentFrees), Counter::kAvgIterations);
        state.counters["records"] = static_cast<double>(app.m_Processes.size());
        state.counters["processes"] = static_cast<double>(machine.Processes().size());
    });
}

int RegisterScenes() {
    for (const Scene& scene : kScenes) {
        benchmark::RegisterBenchmark((std::string("ObservationTick/") + scene.name).c_str(),
                                     ObservationTick, scene)
            ->Unit(benchmark::kMicrosecond);
    }
    return 0;
}
const int g_registered = RegisterScenes();

}  // namespace

// The ticks callgrind counts: its --toggle-collect names this function.
extern "C" __attribute__((noinline)) void KorvaMeasuredTicks(void* desktop, int ticks) {
    for (int i = 0; i < ticks; ++i) {
        static_cast<Desktop*>(desktop)->Tick();
    }
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--instructions") == 0) {
        for (const Scene& scene : kScenes) {
            if (std::strcmp(scene.name, argv[2]) == 0) {
                Desktop desktop(scene);
                desktop.Run([&](CKORVAApp& app) {
                    KorvaMeasuredTicks(&desktop, std::atoi(argv[3]));
                    std::printf("scene %s: %zu processes, %zu records\n", scene.name,
                                desktop.laptop.machine.Processes().size(), app.m_Processes.size());
                });
                return 0;
            }
        }
        std::fprintf(stderr, "no scene %s\n", argv[2]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
