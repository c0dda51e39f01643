// The sweep's replays: on random laptops and random thresholds, a replay from a recorded
// run gives the very ticks and figures (the energy's too) of a full run, and what it cannot model
// runs in full and says so.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sweep/replay.h"
#include "sweep/objective.h"
#include "energy/meter.h"
#include "laptop/run.h"
#include "support/random_scenario.h"
#include "report/sweep.h"
#include "sweep/sweep.h"

namespace {

using korvasim::Figures;
using korvasim::Overrides;
using korvasim::TickRecord;

// Bit for bit, every figure a sweep reports.
std::string FigureDifference(const Figures& a, const Figures& b) {
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while two NaNs with
    // the same bits count as equal.
    auto bits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    // How a run was made (the field how) is left out on purpose, so that a replayed run and a full
    // one can match.
    const std::pair<bool, const char*> fields[] = {
        {bits(a.boosted, b.boosted), "boosted"},
        {bits(a.saving, b.saving), "saving"},
        {a.switches == b.switches, "switches"},
        {a.writes == b.writes, "writes"},
        {bits(a.needed, b.needed), "needed"},
        {bits(a.unserved, b.unserved), "unserved"},
        {bits(a.unneeded, b.unneeded), "unneeded"},
        {a.episodes == b.episodes, "episodes"},
        {bits(a.delaySum, b.delaySum), "delaySum"},
        {a.unservedEpisodes == b.unservedEpisodes, "unservedEpisodes"},
        {bits(a.longestWait, b.longestWait), "longestWait"},
        {bits(a.longestWaitAt, b.longestWaitAt), "longestWaitAt"},
        {a.longestWaitScenario == b.longestWaitScenario, "longestWaitScenario"},
        {bits(a.energy.seconds[0], b.energy.seconds[0]), "energy base seconds"},
        {bits(a.energy.seconds[1], b.energy.seconds[1]), "energy GPU seconds"},
        {bits(a.energy.seconds[2], b.energy.seconds[2]), "energy Balanced seconds"},
        {bits(a.energy.seconds[3], b.energy.seconds[3]), "energy saving seconds"},
        {bits(a.energy.recordedWh, b.energy.recordedWh), "energy recordedWh"},
        {bits(a.energy.recordedSeconds, b.energy.recordedSeconds), "energy recordedSeconds"},
    };
    // The first field that differs names the failure; later ones are not reported.
    for (const auto& [same, name] : fields) {
        if (!same) {
            return name;
        }
    }
    // Empty means no difference, which is what the callers compare with.
    return "";
}

// Thresholds around the load figures a scenario makes, now and then at the edges.
Overrides RandomThresholds(std::mt19937_64& rng) {
    // About one pick in ten is an edge, the rest fall in 0 to 320. Of the edges, 16777217 is the
    // first whole number a float cannot hold exactly and 4294967295 is the largest uint32_t.
    auto pick = [&] {
        const uint32_t edges[] = {0, 20, 16777217, 4294967295u};
        return std::uniform_int_distribution<int>(0, 9)(rng) == 0
                   ? edges[std::uniform_int_distribution<int>(0, 3)(rng)]
                   : std::uniform_int_distribution<uint32_t>(0, 320)(rng);
    };
    // All three are set, so the callers may dereference them. Each is picked on its own, so the
    // demote threshold can lie above the promote one.
    Overrides o;
    o.promoteThreshold = pick();
    o.demoteThreshold = pick();
    o.backlightThreshold = pick();
    return o;
}

TEST(FastSweep, ReplaysMakeTheFullRunsTicksOnRandomLaptops) {
    // The fixed seed repeats the same thresholds on each run with the same standard library. The
    // generator is shared by the whole loop, so adding or dropping a pick changes all the later
    // ones.
    std::mt19937_64 rng(20);
    int replayed = 0, inFull = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        // Seeds 5, 10, 15, 20, 25 and 30: the six scenarios behind the lower bound on inFull at
        // the end.
        const bool faults = seed % 5 == 0;
        korvasim::Scenario s = randomscenario::RandomScenario(seed, faults, 150);
        SCOPED_TRACE(randomscenario::RandomScenarioText(seed, faults, 150));
        // Ten seeds get a battery; 15 and 30 also have faults, so at most eight of them reach the
        // replays.
        if (seed % 3 == 0) {
            // A recorded battery: its readings come back by time in every run, so the
            // replay must carry them, unknown rates and all.
            for (double at = 0; at < s.duration; at += 7) {
                korvasim::BatteryReading b{};
                b.at = at;
                // The times are multiples of 7, so every third reading (0, 21, 42 s) keeps its
                // rate unset. With seed 3 the reading at 7 s has 5 + 3 + 0.07 = 8.07 W.
                if (static_cast<int>(at) % 3 != 0) {
                    b.rateW = 5 + static_cast<double>(seed % 7) + at / 100;
                }
                b.remainingWh = 40 - at / 1000;
                b.fullWh = 50;
                s.batteryReadings.push_back(b);
            }
        }
        // The recording is made under thresholds of its own and replayed below under others, since
        // a sweep needs one recording to serve values it was not made with.
        const korvasim::Recording r = korvasim::RecordRun(s, RandomThresholds(rng), [](auto&) {});
        if (faults) {
            EXPECT_EQ(r.fullBecause, "injected faults");
        }
        // A reason here means the recording cannot be replayed. Of the 24 scenarios without
        // faults, up to nine may end here before the bound on replayed fails.
        if (!r.fullBecause.empty()) {
            ++inFull;
            continue;
        }
        ++replayed;
        // The same recording serves three replays, so a replay that depended on an earlier one
        // would show up here.
        for (int k = 0; k < 3; ++k) {
            const Overrides o = RandomThresholds(rng);
            SCOPED_TRACE("promote " + std::to_string(*o.promoteThreshold) + " demote " +
                         std::to_string(*o.demoteThreshold) + " backlight " +
                         std::to_string(*o.backlightThreshold));
            const korvasim::Run full = korvasim::RunScenario(s, o);
            std::vector<TickRecord> ticks;
            korvasim::Replay(r, s, o, [&](const TickRecord& t) { ticks.push_back(t); });
            // Must be an ASSERT: the loop below indexes both lists by the same i.
            ASSERT_EQ(ticks.size(), full.ticks.size());
            // The meters gather state from tick to tick, so each side needs its own pair, fed in
            // order from the first tick.
            korvasim::FiguresMeter a(180), b(180);
            korvasim::EnergyMeter ea, eb;
            for (size_t i = 0; i < ticks.size(); ++i) {
                // Stops at the first tick that differs, as that is where the replay left the full
                // run.
                ASSERT_EQ(korvasim::DifferingField(ticks[i], full.ticks[i]), "")
                    << "tick " << i << " at " << full.ticks[i].time << " s";
                a.Tick(ticks[i]);
                b.Tick(full.ticks[i]);
                ea.Tick(ticks[i]);
                eb.Tick(full.ticks[i]);
            }
            // Both sides finish at the same duration. Energy is metered apart and put into the
            // figures here, so that the one comparison below covers it as well.
            Figures fa = a.Finish(s.duration), fb = b.Finish(s.duration);
            fa.energy = ea.Finish(s.duration);
            fb.energy = eb.Finish(s.duration);
            EXPECT_EQ(FigureDifference(fa, fb), "");
        }
    }
    // Both ways are taken, so neither half of the check is empty.
    EXPECT_GE(replayed, 15);
    EXPECT_GE(inFull, 6);
}

TEST(FastSweep, ASweepGivesTheFiguresOfFullRunsAndSaysHowItsRunsWent) {
    // A grid over random laptops that boost and save (114, 118) and one with faults;
    // sampling values swept too, so that a scenario has several recordings.
    std::vector<korvasim::Scenario> scenarios = {randomscenario::RandomScenario(114, false, 90),
                                                 randomscenario::RandomScenario(118, false, 90),
                                                 randomscenario::RandomScenario(103, true, 90)};
    // 3 x 2 x 3 = 18 combinations; with the baseline that makes 19 runs for each scenario and 57
    // for the three.
    std::vector<korvasim::Axis> axes = {korvasim::ParseAxis("promote=60,140,200"),
                                        korvasim::ParseAxis("sampling-interval=500,1000"),
                                        korvasim::ParseAxis("backlight=0,30,90")};
    for (unsigned jobs : {1u, 2u, 3u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        const korvasim::Sweep fast = korvasim::RunSweep(scenarios, axes, {}, jobs, {}, 100.0);
        // The reference: the same grid and the same number of jobs with replaying turned off, so
        // only the way the runs are made differs.
        const korvasim::Sweep full =
            korvasim::RunSweep(scenarios, axes, {}, jobs, {}, 100.0, /*replay=*/false);
        auto expectSame = [&](const korvasim::Combination& a, const korvasim::Combination& b) {
            // The total alone could hide differences between scenarios that cancel out, so each
            // scenario is compared too.
            EXPECT_EQ(FigureDifference(a.total, b.total), "");
            for (size_t s = 0; s < scenarios.size(); ++s) {
                EXPECT_EQ(FigureDifference(a.perScenario[s], b.perScenario[s]), "")
                    << scenarios[s].name << " " << a.perScenario[s].how;
            }
        };
        expectSame(fast.baseline, full.baseline);
        ASSERT_EQ(fast.combinations.size(), full.combinations.size());
        for (size_t c = 0; c < fast.combinations.size(); ++c) {
            expectSame(fast.combinations[c], full.combinations[c]);
        }
        // Each scenario's sampling values (the values in force, 500 and 1000) are recorded
        // once, however many workers share them, and the rest replayed; the scenario with
        // faults runs in full.
        size_t recorded = 0, replayed = 0;
        for (size_t s = 0; s < scenarios.size(); ++s) {
            size_t own = 0;
            // Row 0 is the baseline and row c is combination c - 1, hence the <= in the bound: 19
            // rows are read.
            for (size_t c = 0; c <= fast.combinations.size(); ++c) {
                const std::string& how =
                    (c == 0 ? fast.baseline : fast.combinations[c - 1]).perScenario[s].how;
                if (s == 2) {
                    EXPECT_EQ(how, "full: injected faults");
                } else {
                    // A comparison adds 1 when true and 0 when false.
                    own += how == korvasim::kRecorded;
                    replayed += how == korvasim::kReplayed;
                    EXPECT_TRUE(how == korvasim::kRecorded || how == korvasim::kReplayed) << how;
                }
            }
            if (s < 2) {
                EXPECT_EQ(own, 3u);
            }
            recorded += own;
        }
        std::ostringstream table;
        korvasim::WriteSweepTable(table, fast);
        // With three recordings for each of the two scenarios without faults, the line reads 32
        // replayed from 6 recorded; the 19 others are the scenario with faults.
        const std::string line = "Runs: 57 in all; " + std::to_string(replayed) +
                                 " replayed from " + std::to_string(recorded) +
                                 " full runs recorded for them; 19 others in full: \"random "
                                 "103\" 19 (injected faults).";
        // 2 x 19 runs: each run without faults is counted once, either as recorded or as replayed.
        EXPECT_EQ(replayed + recorded, 38u);
        EXPECT_NE(table.str().find(line), std::string::npos) << line << "\n" << table.str();
    }
}

}  // namespace
