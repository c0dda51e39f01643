// The simulator: bundled scenarios against the actuator timelines kept beside them, and
// scenario files that must be refused with a useful message.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "runner.h"
#include "sim/power_model.h"
#include "scenario.h"
#include "timeline.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class BundledScenario : public ::testing::TestWithParam<const char*> {};

// Each bundled scenario's actuator changes (processor profile in the agent's scheme,
// backlight record) match the timeline reviewed and kept beside it.
TEST_P(BundledScenario, ActuatorsFollowTheKeptTimeline) {
    std::string base = std::string(KORVA_SCENARIO_DIR) + "/" + GetParam();
    korvasim::Scenario s = korvasim::LoadScenario(base + ".json");
    korvasim::Run run = korvasim::RunScenario(s);
    EXPECT_TRUE(run.summary.ended);
    EXPECT_EQ(run.summary.exitCode, 0);
    std::ostringstream actuators;
    korvasim::WriteActuators(actuators, run);
    EXPECT_EQ(actuators.str(), Read(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BundledScenario,
                         ::testing::Values("default", "browsing_video", "ac_plugged_mid_game",
                                           "scheme_switch", "user_switch"));

TEST(SimulatorRun, OverridesReplaceTheScenariosTuning) {
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
    korvasim::Overrides o;
    o.promoteThreshold = 500;  // out of the game's reach
    korvasim::Run run = korvasim::RunScenario(s, o);
    EXPECT_EQ(run.thresholds.promote, 500.0f);
    EXPECT_EQ(run.summary.boosted, 0.0);
    EXPECT_EQ(run.summary.profileSwitches, 0);
}

// The first tick's reason for a saving that is off while the load is under its
// threshold: the engage was tried and did not take, never that the load reached it.
TEST(SimulatorRun, ExplainsAnEngageThatDidNotTake) {
    struct Case {
        const char* name;
        bool markedRecord;
        bool refusedWrites;
        const char* cause;
    };
    const Case cases[] = {
        {"engaged", false, false, "load 0.0 below backlight 20"},
        {"marked record", true, false, "load 0.0 below backlight 20, but the engage did not take"},
        {"writes refused", false, true, "load 0.0 below backlight 20, but the engage did not take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvasim::Scenario s =
            korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
        if (c.markedRecord) {
            s.backlightEnabled = 0xFFFFFFFF;
        }
        if (c.refusedWrites) {
            korvasim::FaultSpec refused;
            refused.call = "IDisplayControl::SetDataBlock";
            s.faults.push_back(refused);
        }
        korvasim::Run run = korvasim::RunScenario(s);
        ASSERT_FALSE(run.ticks.empty());
        EXPECT_EQ(run.ticks.front().backlightCause, c.cause);
    }
}

// "none" leaves no scheme active, on a laptop with the agent's scheme and on one
// without; no label activates the agent's scheme where the laptop does not have it.
TEST(SimulatorRun, NoneLeavesNoSchemeActive) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "agent's scheme installed" : "no agent's scheme");
        std::string first = installed ? "agent" : "balanced";
        korvasim::Scenario s =
            korvasim::ParseScenario(R"({"duration": 12, "power": {"agent_scheme": )" +
                                        std::string(installed ? "true" : "false") +
                                        R"(, "active": [{"at": 0, "scheme": ")" + first +
                                        R"("}, {"at": 5.5, "scheme": "none"}]}})",
                                    "s.json");
        bool activeAtEnd = true;
        korvasim::Hooks hooks;
        hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            activeAtEnd = m.Model<sim::Power>().active.has_value();
        };
        korvasim::Run run = korvasim::RunScenario(s, {}, hooks);
        EXPECT_TRUE(run.summary.ended);
        ASSERT_GE(run.ticks.size(), 10u);
        for (const korvasim::TickRecord& t : run.ticks) {
            EXPECT_EQ(t.active, t.time < 5.5 ? first : "none") << t.time;
        }
        EXPECT_FALSE(activeAtEnd);
    }
}

TEST(SimulatorReports, SummaryCountsTimeBetweenTicks) {
    std::vector<korvasim::TickRecord> ticks(3);
    ticks[0].time = 1;
    ticks[0].gate = true;
    ticks[0].profile = "power_saver";
    ticks[1].time = 2;
    ticks[1].gate = true;
    ticks[1].profile = "balanced";
    ticks[1].backlightSaving = true;
    ticks[2].time = 5;
    ticks[2].onMains = true;
    ticks[2].profile = "power_saver";
    korvasim::Summary s = korvasim::Summarize(ticks, 10);
    EXPECT_EQ(s.onBatteryGateOpen, 4.0);
    EXPECT_EQ(s.boosted, 3.0);
    EXPECT_EQ(s.backlightEngaged, 3.0);
    EXPECT_EQ(s.profileSwitches, 2);
}

// Bad input: the message names the file, the place and what is wrong.
TEST(ScenarioReader, RefusesBadInputSayingWhereAndWhat) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"duration": 10,})", "s.json:1:17: not valid JSON"},
        {R"({})", "s.json: /: missing \"duration\""},
        {R"({"duration": 10, "screne": {}})", "s.json: /: unknown key \"screne\""},
        {R"({"duration": -1})", "s.json: /duration: expected a number from"},
        {R"({"duration": 10, "screen": {"width": 0, "height": 5}})",
         "s.json: /screen/width: expected a whole number from 1 to 16384"},
        {R"({"duration": 10, "processes": [{"pid": 7, "gpu": [{"busy": 1.5}]}]})",
         "s.json: /processes/0/gpu/0/busy: expected a number from 0 to 1"},
        {R"({"duration": 10, "processes": [{"pid": 7, "gpu": [{"adapter": 3, "busy": 1}]}]})",
         "s.json: /processes/0/gpu/0/adapter: no adapter 3"},
        {R"({"duration": 10, "processes": [{"pid": 7, "windows": [{"rect": [5, 5, 5, 9]}]}]})",
         "s.json: /processes/0/windows/0/rect: the rectangle is empty"},
        {R"({"duration": 10, "processes": [{"pid": 7}, {"pid": 7}]})",
         "s.json: /processes/1/pid: process id 7 is in use"},
        {R"({"duration": 10, "power": {"active": [{"at": 5, "scheme": "x"}]}})",
         "s.json: /power/active/0/scheme: expected one of agent, balanced"},
        {R"({"duration": 10, "power": {"mains": [{"at": 5, "plugged": true}, {"at": 1, "plugged": false}]}})",
         "s.json: /power/mains/1/at: changes must be in time order"},
        {R"({"duration": 10, "power": {"agent_scheme": false}})",
         "s.json: /power: the agent's scheme cannot be active"},
        {R"({"duration": 10, "driver": {"scale": 4294967296}})",
         "s.json: /driver/scale: expected a whole number from 0 to 4294967295"},
        // Windows has no window of a process that has ended.
        {R"({"duration": 10, "processes": [{"pid": 7, "end": 4, "windows": [{"rect": [0, 0, 9, 9], "open": 5}]}]})",
         "s.json: /processes/0/windows/0/open: a window must open before its process ends"},
        {R"({"duration": 10, "processes": [{"pid": 7, "start": 1, "end": 4, "windows": [{"rect": [0, 0, 9, 9], "open": 4}]}]})",
         "s.json: /processes/0/windows/0/open: a window must open before its process ends"},
    };
    for (const Case& c : cases) {
        try {
            korvasim::ParseScenario(c.text, "s.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const korvasim::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u)
                << "input " << c.text << "\n got " << e.what();
        }
    }
    EXPECT_THROW(korvasim::LoadScenario("/nonexistent/scenario.json"), korvasim::ScenarioError);
}

TEST(ScenarioReader, ReadsAReusedIdAfterTheFirstProcessEnded) {
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 10, "processes": [{"pid": 7, "end": 4}, {"pid": 7, "start": 4}]})",
        "s.json");
    ASSERT_EQ(s.processes.size(), 2u);
    EXPECT_EQ(s.processes[1].start, 4.0);
}

}  // namespace
