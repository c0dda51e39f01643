// How fast the simulator runs the real agent: processor time per simulated day on a busy
// desktop, on battery with the gate open and a tick every second for the whole run.
//
// The desktop: 1920 x 1080, 250 processes, two adapters of 8 nodes. 39 programs have a
// window each, tiled over the screen; a game's window lies on top of them over most of
// the screen, so the grid finds the game and the uncovered parts of a few programs. The
// game has 30 descendants (a chain of helpers and a fan of workers). Its node 0 works
// 5 %, 60 % and 95 % of the time in turn, ten minutes a cycle, so that the load passes
// through low (backlight saving engaged), medium and high (Balanced profile).
//
// Besides the processor time it reports what the run really was: platform calls and
// tracked processes per tick, and the ticks at each level.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include <sys/resource.h>

#include "laptop/run.h"
#include "scenario/scenario.h"
#include "busy_desktop.h"
#include "sweep/replay.h"
#include "sweep/sweep.h"
#include "sim/machine.h"

namespace {

void SimulatedRun(benchmark::State& state) {
    korvasim::Scenario s =
        BusyDesktop(static_cast<double>(state.range(0)), static_cast<DesktopShell>(state.range(1)));
    double simulated = 0, wall = 0, cpu = 0;
    uint64_t calls = 0, ticks = 0, tracked = 0, levels[3] = {0, 0, 0};
    for (auto _ : state) {
        korvasim::Hooks hooks;
        hooks.ticks = korvasim::TickMemory::kStreamed;
        hooks.tick = [&](const korvasim::TickRecord& t) {
            ++ticks;
            tracked += t.tracked;
            if (t.level >= 0 && t.level < 3) {
                ++levels[t.level];
            }
        };
        hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            calls += m.faults.GlobalCount();
        };
        auto start = std::chrono::steady_clock::now();
        std::clock_t cpuStart = std::clock();
        korvasim::Run run = korvasim::RunScenario(s, {}, hooks);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        simulated += s.duration;
        benchmark::DoNotOptimize(run.summary.profileSwitches);
    }
    state.counters["simulated_s_per_wall_s"] = simulated / wall;
    state.counters["wall_s_per_simulated_day"] = wall / simulated * 86400;
    // The shared machines here are noisy: processor time is the steadier figure.
    state.counters["cpu_s_per_simulated_day"] = cpu / simulated * 86400;
    const double perTick = ticks ? 1.0 / static_cast<double>(ticks) : 0.0;
    state.counters["calls_per_tick"] = static_cast<double>(calls) * perTick;
    state.counters["tracked_per_tick"] = static_cast<double>(tracked) * perTick;
    state.counters["ticks_low"] = static_cast<double>(levels[0]);
    state.counters["ticks_medium"] = static_cast<double>(levels[1]);
    state.counters["ticks_high"] = static_cast<double>(levels[2]);
}
// Simulated seconds (five minutes for a quick look, an hour, the whole day) and who
// started the desktop's processes (busy_desktop.h's DesktopShell: 0 no shell, 36 tracked
// processes; 1 the shell every one, 252; 2 the shell the programs, 72).
BENCHMARK(SimulatedRun)
    ->Args({300, 1})
    ->Args({3600, 1})
    ->Args({86400, 1})
    ->Args({300, 0})
    ->Args({3600, 0})
    ->Args({86400, 0})
    ->Args({3600, 2})
    ->Args({86400, 2})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// A sweep of 100 combinations (promote 140 to 230 by 10, backlight 10 to 55 by 5) over
// the bundled scenarios: 500 runs and 5 of the values in force, in one process and in
// worker processes.
void SweepOfBundledScenarios(benchmark::State& state) {
    std::vector<korvasim::Scenario> scenarios;
    for (const std::string& file : korvasim::ScenarioFiles(KORVA_SCENARIO_DIR)) {
        scenarios.push_back(korvasim::LoadScenario(file));
    }
    std::vector<korvasim::Axis> axes = {korvasim::ParseAxis("promote=140:230:10"),
                                        korvasim::ParseAxis("backlight=10:55:5")};
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    double wall = 0;
    size_t runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        korvasim::Sweep sweep = korvasim::RunSweep(scenarios, axes, {}, jobs);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        runs += (sweep.combinations.size() + 1) * scenarios.size();  // and the baseline
        benchmark::DoNotOptimize(sweep.combinations.size());
    }
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["runs_per_wall_s"] = static_cast<double>(runs) / wall;
}
BENCHMARK(SweepOfBundledScenarios)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(3);

// The tuning sweep a person waits for: promote, demote and backlight, ten values each
// (1,000 combinations and the values in force), over a simulated day of the busy desktop,
// in two worker processes. The day is run once in full and recorded, and the workers
// replay the rest (sweep/replay.h, sweep/tasks.h's RecordApart). The second argument is the values
// per axis (4: 64 combinations), to show that memory does not grow with the combinations; the third
// who started the desktop's processes (DesktopShell, as above). Reports the wall time, the runs
// replayed and the largest resident memory of a worker (run this benchmark alone: the figure is
// over every worker the process started).
void SweepOfBusyDay(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    std::vector<korvasim::Scenario> scenarios = {
        BusyDesktop(seconds, static_cast<DesktopShell>(state.range(2)))};
    std::vector<korvasim::Axis> axes = {
        korvasim::ParseAxis("promote=120:" + std::to_string(120 + 15 * (state.range(1) - 1)) +
                            ":15"),
        korvasim::ParseAxis("demote=60:" + std::to_string(60 + 15 * (state.range(1) - 1)) + ":15"),
        korvasim::ParseAxis("backlight=5:" + std::to_string(5 + 5 * (state.range(1) - 1)) + ":5")};
    double wall = 0;
    size_t replayed = 0, runs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        korvasim::Sweep sweep = korvasim::RunSweep(scenarios, axes, {}, 2);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const korvasim::Combination& c : sweep.combinations) {
            replayed += c.perScenario[0].how == korvasim::kReplayed;
            ++runs;
        }
        ++runs;  // the values in force
    }
    rusage workers{};
    getrusage(RUSAGE_CHILDREN, &workers);
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["replayed"] = static_cast<double>(replayed);
    state.counters["wall_s"] = wall;
    state.counters["worker_max_rss_kb"] = static_cast<double>(workers.ru_maxrss);
}
BENCHMARK(SweepOfBusyDay)
    ->Args({86400, 10, 0})
    ->Args({86400, 4, 0})
    ->Args({86400, 10, 1})
    ->Args({86400, 10, 2})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
