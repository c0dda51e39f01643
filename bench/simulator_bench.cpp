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

#include "runner.h"
#include "scenario.h"
#include "sweep.h"
#include "sim/machine.h"

namespace {

korvasim::Scenario BusyDesktop(double seconds) {
    korvasim::Scenario s;
    s.name = "busy desktop";
    s.duration = seconds;
    s.adapters = {{"Velmar Graphics", 8}, {"Velmar Discrete", 8}};
    s.driverScale = 200;
    s.mains = {{0, false}};
    s.activeScheme = {{0, "agent"}};
    s.consoleSession = {{0, 1}};
    auto process = [](uint32_t pid, uint32_t parent, const char* name) {
        korvasim::ProcessSpec p;
        p.pid = pid;
        p.parent = parent;
        p.name = name;
        return p;
    };
    korvasim::ProcessSpec game = process(5000, 3120, "game.exe");
    // Opened a second after the programs' windows, so it lies above them.
    game.windows.push_back({100, 80, 1800, 1000, 1.0});
    for (double cycle = 0; cycle < seconds; cycle += 600) {
        game.gpu.push_back({cycle, 0, 0, 0.05});
        game.gpu.push_back({cycle + 200, 0, 0, 0.60});
        game.gpu.push_back({cycle + 400, 0, 0, 0.95});
    }
    game.gpu.push_back({0, 0, 3, 0.4});
    game.gpu.push_back({0, 1, 0, 0.2});
    s.processes.push_back(game);
    for (uint32_t i = 0; i < 30; ++i) {
        uint32_t parent = i < 10 ? (i == 0 ? 5000 : 5000 + 4 * i) : 5000 + 4 * (i % 10);
        korvasim::ProcessSpec child = process(5004 + 4 * i, parent, "helper.exe");
        child.gpu = {{0, 0, i % 8, 0.05}};
        s.processes.push_back(child);
    }
    // Other programs: 39 of them with a window each, tiled over the screen, the rest in
    // the background.
    for (uint32_t i = 0; i < 219; ++i) {
        korvasim::ProcessSpec p = process(6000 + 4 * i, 3120, "app.exe");
        if (i < 39) {
            int x = static_cast<int>(i % 8) * 240, y = static_cast<int>(i / 8) * 210;
            p.windows.push_back({x, y, x + 300, y + 260});
        }
        s.processes.push_back(p);
    }
    return s;
}

void SimulatedRun(benchmark::State& state) {
    korvasim::Scenario s = BusyDesktop(static_cast<double>(state.range(0)));
    double simulated = 0, wall = 0, cpu = 0;
    uint64_t calls = 0, ticks = 0, tracked = 0, levels[3] = {0, 0, 0};
    for (auto _ : state) {
        korvasim::Hooks hooks;
        hooks.keepTicks = false;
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
// Simulated seconds: five minutes for a quick look, an hour, and the whole day.
BENCHMARK(SimulatedRun)->Arg(300)->Arg(3600)->Arg(86400)->Unit(benchmark::kSecond)->Iterations(1);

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

}  // namespace

BENCHMARK_MAIN();
