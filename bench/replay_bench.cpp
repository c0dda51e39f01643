// The sweep's replays (tools/simulator/sweep/replay.h), measured and checked by hand.
//
//   korva-bench-replay check [SEEDS [THRESHOLDS]]
//       The larger equality check: SEEDS random scenarios (every fifth with faults, up to
//       ten simulated minutes each), each recorded under random thresholds and replayed
//       under THRESHOLDS more, every tick's meter fields and every figure (the energy's
//       too) compared with a full run's. Prints how many went which way; exit code 1 at the first
//       difference.
//   korva-bench-replay split SECONDS REPLAYS [SHELL]
//       One recorded run of the busy desktop (SHELL: who started its processes, 0 no
//       session's shell, 1 the shell every one, 2 the shell the programs; busy_desktop.h)
//       and REPLAYS replays of it under other
//       thresholds, for callgrind: the inclusive instructions of korvasim::RecordRun and
//       korvasim::Replay give the ratio of a full run to a replay in one run.
//   korva-bench-replay scenario SEED [FAULTS [LONGEST]]
//       The random scenario of a seed, as JSON, to run with korva-sim.
//   korva-bench-replay recording SEED [SECONDS]
//       A recording with battery readings to run with korva-sim: the battery proof's
//       laptop of a seed (SECONDS of use, 600 by default), recorded each second by
//       korva-record while the agent runs.
//   korva-bench-replay memory SECONDS [SHELL]
//       The size of the busy desktop's recording over SECONDS, and the process's peak
//       resident memory.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "battery_proof.h"
#include "busy_desktop.h"
#include "sweep/replay.h"
#include "sweep/objective.h"
#include "energy/meter.h"
#include "laptop/record_run.h"
#include "laptop/run.h"
#include "support/random_scenario.h"

namespace {

korvasim::Overrides RandomThresholds(std::mt19937_64& rng) {
    std::uniform_int_distribution<uint32_t> pick(0, 320);
    korvasim::Overrides o;
    o.promoteThreshold = pick(rng);
    o.demoteThreshold = pick(rng);
    o.backlightThreshold = pick(rng);
    return o;
}

bool SameFigures(const korvasim::Figures& a, const korvasim::Figures& b) {
    auto bits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return bits(a.boosted, b.boosted) && bits(a.saving, b.saving) && a.switches == b.switches &&
           a.writes == b.writes && bits(a.needed, b.needed) && bits(a.unserved, b.unserved) &&
           bits(a.unneeded, b.unneeded) && a.episodes == b.episodes &&
           bits(a.delaySum, b.delaySum) && a.unservedEpisodes == b.unservedEpisodes &&
           bits(a.longestWait, b.longestWait) && bits(a.longestWaitAt, b.longestWaitAt) &&
           std::memcmp(&a.energy.seconds, &b.energy.seconds, sizeof a.energy.seconds) == 0 &&
           bits(a.energy.recordedWh, b.energy.recordedWh) &&
           bits(a.energy.recordedSeconds, b.energy.recordedSeconds);
}

int Check(uint64_t seeds, int thresholds) {
    std::mt19937_64 rng(seeds);
    size_t replays = 0, full = 0;
    std::vector<std::pair<std::string, size_t>> reasons;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        const bool faults = seed % 5 == 0;
        const korvasim::Scenario s = randomscenario::RandomScenario(seed, faults, 600);
        const korvasim::Recording r =
            korvasim::RecordRun(s, RandomThresholds(rng), [](const korvasim::TickRecord&) {});
        if (!r.fullBecause.empty()) {
            ++full;
            const std::string kind = r.fullBecause.substr(0, r.fullBecause.find(" at "));
            bool counted = false;
            for (auto& [k, n] : reasons) {
                if (k == kind) {
                    ++n;
                    counted = true;
                }
            }
            if (!counted) {
                reasons.emplace_back(kind, 1);
            }
            continue;
        }
        for (int k = 0; k < thresholds; ++k) {
            const korvasim::Overrides o = RandomThresholds(rng);
            korvasim::FiguresMeter fullMeter(150), replayMeter(150);
            korvasim::EnergyMeter fullEnergy, replayEnergy;
            std::vector<korvasim::TickRecord> ticks;
            korvasim::Hooks hooks;
            hooks.ticks = korvasim::TickMemory::kStreamed;
            hooks.journal = korvasim::JournalMemory::kEmptied;
            hooks.tick = [&](const korvasim::TickRecord& t) {
                ticks.push_back(t);
                fullMeter.Tick(t);
                fullEnergy.Tick(t);
            };
            korvasim::RunScenario(s, o, hooks);
            size_t i = 0;
            std::string differs;
            korvasim::Replay(r, s, o, [&](const korvasim::TickRecord& t) {
                if (differs.empty() && i < ticks.size()) {
                    differs = korvasim::DifferingField(t, ticks[i]);
                }
                ++i;
                replayMeter.Tick(t);
                replayEnergy.Tick(t);
            });
            if (differs.empty() && i != ticks.size()) {
                differs = "the number of ticks";
            }
            korvasim::Figures fullFigures = fullMeter.Finish(s.duration);
            korvasim::Figures replayFigures = replayMeter.Finish(s.duration);
            fullFigures.energy = fullEnergy.Finish(s.duration);
            replayFigures.energy = replayEnergy.Finish(s.duration);
            if (differs.empty() && !SameFigures(fullFigures, replayFigures)) {
                differs = "the figures";
            }
            if (!differs.empty()) {
                std::printf(
                    "seed %llu, promote %u demote %u backlight %u: the replay differs in %s\n%s\n",
                    static_cast<unsigned long long>(seed), *o.promoteThreshold, *o.demoteThreshold,
                    *o.backlightThreshold, differs.c_str(),
                    randomscenario::RandomScenarioText(seed, faults, 600).c_str());
                return 1;
            }
            ++replays;
        }
    }
    std::printf("%llu scenarios: %zu replays equal to their full runs; %zu scenarios in full",
                static_cast<unsigned long long>(seeds), replays, full);
    for (const auto& [kind, n] : reasons) {
        std::printf("; %s: %zu", kind.c_str(), n);
    }
    std::printf("\n");
    return 0;
}

long PeakKb() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    auto number = [&](int i, double fallback) { return argc > i ? std::atof(argv[i]) : fallback; };
    if (mode == "scenario") {
        std::puts(randomscenario::RandomScenarioText(static_cast<uint64_t>(number(2, 1)),
                                                     number(3, 0) != 0, number(4, 600))
                      .c_str());
        return 0;
    }
    if (mode == "recording") {
        const korvasim::Scenario laptop =
            batteryproof::ProofLaptop(static_cast<uint64_t>(number(2, 1)), number(3, 600));
        std::fputs(korvasim::RecordWhileAgentRuns(laptop, 1000).recording.c_str(), stdout);
        return 0;
    }
    if (mode == "check") {
        return Check(static_cast<uint64_t>(number(2, 200)), static_cast<int>(number(3, 5)));
    }
    if (mode == "split" || mode == "memory") {
        const korvasim::Scenario s = BusyDesktop(
            number(2, 300), static_cast<DesktopShell>(number(mode == "split" ? 4 : 3, 1)));
        korvasim::Overrides o;
        o.promoteThreshold = 180;
        const long before = PeakKb();
        korvasim::Recording r = korvasim::RecordRun(s, o, [](const korvasim::TickRecord&) {});
        if (!r.fullBecause.empty()) {
            std::printf("not replayable: %s\n", r.fullBecause.c_str());
            return 1;
        }
        if (mode == "memory") {
            std::printf(
                "%zu ticks: recording %zu bytes (%.1f a tick); peak resident %ld KB (%ld KB "
                "before the run)\n",
                r.observations.size(), r.Bytes(),
                static_cast<double>(r.Bytes()) / static_cast<double>(r.observations.size()),
                PeakKb(), before);
            return 0;
        }
        const int replays = static_cast<int>(number(3, 20));
        int boosts = 0;
        const std::clock_t start = std::clock();
        for (int k = 0; k < replays; ++k) {
            o.promoteThreshold = 100 + 10 * static_cast<uint32_t>(k);
            korvasim::FiguresMeter meter(180);
            korvasim::Replay(r, s, o, [&](const korvasim::TickRecord& t) { meter.Tick(t); });
            boosts += meter.Finish(s.duration).switches;
        }
        const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        std::printf(
            "%zu ticks, %d replays (%d profile switches in all), %.3f s of processor time "
            "a replay (%.0f ns a tick)\n",
            r.observations.size(), replays, boosts, cpu / replays,
            cpu / replays / static_cast<double>(r.observations.size()) * 1e9);
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: korva-bench-replay check [SEEDS [THRESHOLDS]] | split SECONDS REPLAYS [SHELL] | "
        "memory SECONDS [SHELL] | scenario SEED [FAULTS [LONGEST]] | recording SEED [SECONDS]\n");
    return 2;
}
