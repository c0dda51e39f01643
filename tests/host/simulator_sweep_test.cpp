// Sweeps of tuning values: the grid as the command line gives it, the figures of each
// combination, and the same answers whether the runs share one process or several.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runner.h"
#include "scenario.h"
#include "sweep.h"

namespace {

using korvasim::Axis;

korvasim::Scenario Bundled(const char* name) {
    return korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + name + ".json");
}

TEST(SweepGrid, ReadsRangesAndLists) {
    Axis a = korvasim::ParseAxis("promote=140:200:25");
    EXPECT_EQ(a.name, "promote");
    EXPECT_EQ(a.values, (std::vector<uint32_t>{140, 165, 190}));
    EXPECT_EQ(korvasim::ParseAxis("backlight=10,30,0").values, (std::vector<uint32_t>{10, 30, 0}));
    EXPECT_EQ(korvasim::ParseAxis("demote=4294967295:4294967295:1").values,
              (std::vector<uint32_t>{4294967295u}));
}

TEST(SweepGrid, RefusesBadInputSayingWhereAndWhat) {
    struct Case {
        const char* argument;
        const char* message;
    } cases[] = {
        {"promote", "--sweep promote: expected NAME=FROM:TO:STEP or NAME=A,B,C"},
        {"promot=1,2", "--sweep promot=1,2: no tuning value \"promot\""},
        {"promote=140:200:0", "--sweep promote=140:200:0: the step must be above 0"},
        {"promote=200:140:10", "--sweep promote=200:140:10: FROM must not exceed TO"},
        {"promote=140:200", "--sweep promote=140:200: expected FROM:TO:STEP"},
        {"promote=1:4294967296:1", "expected FROM:TO:STEP, three whole numbers"},
        {"promote=0:100000:1", "--sweep promote=0:100000:1: more than 10000 values"},
        {"backlight=10,,30", "--sweep backlight=10,,30: \"\" is not a whole number"},
        {"backlight=10,-5", "\"-5\" is not a whole number"},
        {"backlight=10,10", "the value 10 is listed twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        try {
            korvasim::ParseAxis(c.argument);
            ADD_FAILURE() << "accepted";
        } catch (const korvasim::SweepError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    korvasim::Sweep empty;
    empty.axes = {korvasim::ParseAxis("promote=1,2")};
    EXPECT_THROW(korvasim::SortCombinations(empty, "boost"), korvasim::SweepError);
    EXPECT_NO_THROW(korvasim::SortCombinations(empty, "promote:desc"));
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
    EXPECT_TRUE(sweep.combinations[3].inForce == false && sweep.combinations[1].inForce == false);
    for (const korvasim::Combination& c : sweep.combinations) {
        double boosted = 0, saving = 0;
        int writes = 0;
        for (size_t s = 0; s < scenarios.size(); ++s) {
            korvasim::Overrides o;
            o.promoteThreshold = c.values[0];
            o.backlightThreshold = c.values[1];
            korvasim::Run run = korvasim::RunScenario(scenarios[s], o);
            EXPECT_EQ(c.perScenario[s].boosted, run.summary.boosted);
            EXPECT_EQ(c.perScenario[s].writes, run.summary.backlightWrites);
            boosted += run.summary.boosted;
            saving += run.summary.backlightEngaged;
            writes += run.summary.backlightWrites;
        }
        EXPECT_EQ(c.total.boosted, boosted);
        EXPECT_EQ(c.total.saving, saving);
        EXPECT_EQ(c.total.writes, writes);
    }
    // Out of the game's reach there is no boost, so no delay.
    EXPECT_EQ(korvasim::MeanDelay(sweep.combinations[2].total), -1);
    EXPECT_GT(korvasim::MeanDelay(sweep.combinations[0].total), 0);
}

TEST(SweepRun, WorkerProcessesGiveTheSameFiguresAsOneProcess) {
    std::vector<korvasim::Scenario> scenarios = {Bundled("default"), Bundled("scheme_switch")};
    std::vector<Axis> axes = {korvasim::ParseAxis("promote=140:200:20"),
                              korvasim::ParseAxis("ref-sampling-count=3,5")};
    korvasim::Sweep one = korvasim::RunSweep(scenarios, axes, {}, 1);
    size_t reported = 0;
    korvasim::Sweep two =
        korvasim::RunSweep(scenarios, axes, {}, 2, [&](size_t done, size_t total) {
            EXPECT_EQ(total, 16u);
            reported = done;
        });
    EXPECT_EQ(reported, 16u);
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
    // The defaults (promote 180) are marked as the values in force.
    EXPECT_NE(table.str().find("*     180"), std::string::npos) << table.str();
    EXPECT_NE(table.str().find("game.exe 4200"), std::string::npos) << table.str();
    EXPECT_NE(csv.str().find("all,180,"), std::string::npos) << csv.str();
    size_t points = 0;
    for (size_t at = svg.str().find("<title>promote"); at != std::string::npos;
         at = svg.str().find("<title>promote", at + 1)) {
        ++points;
    }
    EXPECT_EQ(points, 2 * sweep.combinations.size());  // one per panel
}

}  // namespace
