// Sweeps of tuning values: the figures of each combination judged against a fixed need and
// against the values in force, the same answers whether the runs share one process or
// several, and the reports that carry them.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "laptop/run.h"
#include "report/sweep.h"
#include "scenario/scenario.h"
#include "sweep/sweep.h"

namespace {

using korvasim::Axis;

korvasim::Scenario Bundled(const char* name) {
    return korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + name + ".json");
}

// A CSV line that begins and ends so.
bool HasCsvLine(const std::string& csv, const std::string& start, const std::string& end) {
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0 && line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
            return true;
        }
    }
    return false;
}

// Each combination's figures are those of a single run with the same values, and the
// grid's first axis varies slowest.
TEST(SweepRun, FiguresMatchSingleRunsAndTheGridOrder) {
    std::vector<korvasim::Scenario> scenarios = {Bundled("default"), Bundled("browsing_video")};
    std::vector<Axis> axes = {korvasim::ParseAxis("promote=150,500"),
                              korvasim::ParseAxis("backlight=10,20")};
    korvasim::Sweep sweep = korvasim::RunSweep(scenarios, axes, {}, 1);
    ASSERT_EQ(sweep.combinations.size(), 4u);
    EXPECT_EQ(sweep.combinations[1].values, (std::vector<uint32_t>{150, 20}));
    for (const korvasim::Combination& c : sweep.combinations) {
        double boosted = 0, saving = 0;
        int writes = 0;
        for (size_t s = 0; s < scenarios.size(); ++s) {
            korvasim::Overrides o;
            o.promoteThreshold = c.values[0];
            o.backlightThreshold = c.values[1];
            korvasim::Run run = korvasim::RunScenario(scenarios[s], o);
            EXPECT_EQ(c.perScenario[s].boosted, run.summary.boosted);
            EXPECT_EQ(c.perScenario[s].saving, run.summary.backlightEngaged);
            EXPECT_EQ(c.perScenario[s].switches, run.summary.profileSwitches);
            EXPECT_EQ(c.perScenario[s].writes, run.summary.backlightWrites);
            boosted += run.summary.boosted;
            saving += run.summary.backlightEngaged;
            writes += run.summary.backlightWrites;
        }
        EXPECT_EQ(c.total.boosted, boosted);
        EXPECT_EQ(c.total.saving, saving);
        EXPECT_EQ(c.total.writes, writes);
    }
    // Out of the game's reach there is no boost: the whole need waits, every episode to
    // its end, where promote 150 serves most of it.
    const korvasim::Figures& never = sweep.combinations[2].total;
    const korvasim::Figures& low = sweep.combinations[0].total;
    EXPECT_GT(never.needed, 0);
    EXPECT_EQ(never.unserved, never.needed);
    EXPECT_EQ(never.unservedEpisodes, never.episodes);
    EXPECT_EQ(low.needed, never.needed);
    EXPECT_LT(low.unserved, never.unserved);
    EXPECT_LT(korvasim::MeanDelay(low), korvasim::MeanDelay(never));
}

// A threshold above every demand never boosts; it must never look best on
// responsiveness: last by delay and by unserved need, and never ringed on the chart.
TEST(SweepRun, ASettingThatNeverBoostsNeverRanksAboveOneThatServes) {
    korvasim::Sweep sweep = korvasim::RunSweep(
        {Bundled("default")}, {korvasim::ParseAxis("promote=100000,150,180")}, {}, 1);
    for (const char* key : {"delay", "unserved"}) {
        SCOPED_TRACE(key);
        korvasim::SortCombinations(sweep, key);
        EXPECT_EQ(sweep.combinations.back().values[0], 100000u);
    }
    std::ostringstream svg;
    korvasim::WriteSweepSvg(svg, sweep);
    // Names are text of their own; every point also has a title with its values.
    EXPECT_EQ(svg.str().find(">promote 100000</text>"), std::string::npos) << svg.str();
    EXPECT_NE(svg.str().find(">promote 150</text>"), std::string::npos) << svg.str();
}

// Each scenario carries its own tuning: the values in force, the need and the baseline
// are those of each scenario, not the first one's.
TEST(SweepRun, TheValuesInForceAreEachScenarios) {
    korvasim::Scenario tuned = Bundled("default");
    tuned.name = "tuned, copy";
    tuned.tuning = {{"PromoteThreshold", 150}};
    std::vector<korvasim::Scenario> scenarios = {Bundled("default"), tuned};
    korvasim::Sweep sweep =
        korvasim::RunSweep(scenarios, {korvasim::ParseAxis("promote=150,180")}, {}, 1);
    EXPECT_EQ(sweep.needs, (std::vector<double>{180, 150}));
    ASSERT_EQ(sweep.combinations.size(), 2u);
    EXPECT_EQ(sweep.combinations[0].inForce, (std::vector<bool>{false, true}));
    EXPECT_EQ(sweep.combinations[1].inForce, (std::vector<bool>{true, false}));
    // The baseline is each scenario with its own values, so it matches the combination
    // in force there.
    EXPECT_EQ(sweep.baseline.perScenario[0].boosted, sweep.combinations[1].perScenario[0].boosted);
    EXPECT_EQ(sweep.baseline.perScenario[1].boosted, sweep.combinations[0].perScenario[1].boosted);
    EXPECT_EQ(sweep.baseline.perScenario[1].unserved,
              sweep.combinations[0].perScenario[1].unserved);
    EXPECT_NE(sweep.baseline.perScenario[0].boosted, sweep.baseline.perScenario[1].boosted);

    std::ostringstream table, csv;
    korvasim::WriteSweepTable(table, sweep);
    korvasim::WriteSweepCsv(csv, sweep);
    for (const char* line : {"in force   varies", "+             150", "+             180"}) {
        EXPECT_NE(table.str().find(line), std::string::npos) << line << "\n" << table.str();
    }
    // Per-scenario rows carry their own flag; the baseline's "all" row has no single value.
    const std::string game = "An evening game on battery,";
    const std::string copy = "\"tuned, copy\",";
    for (const auto& [start, end] :
         std::vector<std::pair<std::string, std::string>>{{"all,,1,150 to 180,", ",1"},
                                                          {game + "180,1,180,", ",1"},
                                                          {copy + "150,1,150,", ",1"},
                                                          {game + "150,0,180,", ",0"},
                                                          {copy + "150,0,150,", ",1"},
                                                          {copy + "180,0,150,", ",0"},
                                                          {"all,150,0,150 to 180,", ",0"}}) {
        EXPECT_TRUE(HasCsvLine(csv.str(), start, end)) << start << "..." << end << "\n"
                                                       << csv.str();
    }
}

TEST(SweepRun, WorkerProcessesGiveTheSameFiguresAsOneProcess) {
    std::vector<korvasim::Scenario> scenarios = {Bundled("default"), Bundled("scheme_switch")};
    std::vector<Axis> axes = {korvasim::ParseAxis("promote=140:200:20"),
                              korvasim::ParseAxis("ref-sampling-count=3,5")};
    korvasim::Sweep one = korvasim::RunSweep(scenarios, axes, {}, 1);
    size_t reported = 0;
    korvasim::Sweep two =
        korvasim::RunSweep(scenarios, axes, {}, 2, [&](size_t done, size_t total) {
            EXPECT_EQ(total, 18u);  // the values in force too
            reported = done;
        });
    EXPECT_EQ(reported, 18u);
    std::ostringstream a, b;
    korvasim::WriteSweepCsv(a, one);
    korvasim::WriteSweepCsv(b, two);
    EXPECT_EQ(a.str(), b.str());
}

TEST(SweepReports, SortTableCsvAndChartCarryEveryCombination) {
    std::vector<korvasim::Scenario> scenarios = {Bundled("default")};
    korvasim::Sweep sweep =
        korvasim::RunSweep(scenarios, {korvasim::ParseAxis("promote=140:200:20")}, {}, 1);
    korvasim::SortCombinations(sweep, "boosted:desc");
    for (size_t i = 1; i < sweep.combinations.size(); ++i) {
        EXPECT_GE(sweep.combinations[i - 1].total.boosted, sweep.combinations[i].total.boosted);
    }
    std::ostringstream table, csv, svg;
    korvasim::WriteSweepTable(table, sweep);
    korvasim::WriteSweepCsv(csv, sweep);
    korvasim::WriteSweepSvg(svg, sweep);
    // The defaults (promote 180) are the values in force: the baseline row and a star.
    EXPECT_NE(table.str().find("in force      180"), std::string::npos) << table.str();
    EXPECT_NE(table.str().find("*             180"), std::string::npos) << table.str();
    EXPECT_NE(csv.str().find("\nall,180,0,"), std::string::npos) << csv.str();
    size_t points = 0;
    for (size_t at = svg.str().find("<title>promote"); at != std::string::npos;
         at = svg.str().find("<title>promote", at + 1)) {
        ++points;
    }
    EXPECT_EQ(points, 2 * sweep.combinations.size());  // one per panel
}

// The energy columns sort by the sweep's model, which the command sets before sorting; a
// figure the model cannot tell goes last whichever way.
TEST(SweepReports, SortsByEnergyAndBatteryMinutesWithTheUnknownLast) {
    korvasim::Sweep sweep;
    sweep.axes = {korvasim::ParseAxis("promote=1,2,3,4")};
    sweep.model.unknown = {"", "", "the agent never held the Balanced profile", ""};
    sweep.model.value << 6, 8, 0, -1;
    auto use = [](double battery, double gpu, double balanced, double saving) {
        korvasim::EnergyUse u;
        u.seconds << battery, gpu, balanced, saving;
        return u;
    };
    sweep.baseline.total.energy = use(100, 0, 0, 0);
    // Wh: promote 1 0.1667; 2 0.1889 (draws more, loses minutes); 3 unknown (boosted);
    // 4 0.1639 (the saving engaged: gains).
    const korvasim::EnergyUse uses[] = {use(100, 0, 0, 0), use(100, 10, 0, 0), use(100, 0, 5, 0),
                                        use(100, 0, 0, 10)};
    for (uint32_t i = 0; i < 4; ++i) {
        korvasim::Combination c;
        c.values = {i + 1};
        c.total.energy = uses[i];
        sweep.combinations.push_back(c);
    }
    struct Case {
        const char* key;
        std::vector<uint32_t> order;
    } cases[] = {{"energy", {4, 1, 2, 3}},
                 {"energy:desc", {2, 1, 4, 3}},
                 {"minutes", {2, 1, 4, 3}},
                 {"minutes:desc", {4, 1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        korvasim::SortCombinations(sweep, c.key);
        std::vector<uint32_t> order;
        for (const korvasim::Combination& combo : sweep.combinations) {
            order.push_back(combo.values[0]);
        }
        EXPECT_EQ(order, c.order);
    }
}

}  // namespace
