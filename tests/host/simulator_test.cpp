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
                                           "scheme_switch", "user_switch", "taskbar_row"));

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
        {R"({"duration": 10, "screen": {"width": 1920, "height": 1080, "scale": 50}})",
         "s.json: /screen/scale: expected a whole number from 100 to 500"},
        {R"({"duration": 10, "shell": 3})", "s.json: /shell: expected an object"},
        {R"({"duration": 10, "shell": {"taskbar": {"edge": "middle"}}})",
         "s.json: /shell/taskbar/edge: expected one of bottom, top, left, right"},
        {R"({"duration": 10, "shell": {"taskbar": {"thickness": 1081}}})",
         "s.json: /shell/taskbar/thickness: expected a whole number from 1 to 1080"},
        {R"({"duration": 10, "shell": {"taskbar": {"edge": "left", "thickness": 1921}}})",
         "s.json: /shell/taskbar/thickness: expected a whole number from 1 to 1920"},
        {R"({"duration": 10, "shell": {"pid": 9}, "processes": [{"pid": 7}]})",
         "s.json: /shell/pid: no process 9 in \"processes\""},
        {R"({"duration": 10, "shell": {"pid": 7, "taskbar": {}}, "processes": [{"pid": 7}]})",
         "s.json: /shell/taskbar: a recorded shell's taskbar is one of its windows"},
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

// Where no application window lies the shell is on screen, and with it everything it
// started: a helper of the shell that works the GPU with no window of its own sets the
// load whenever 4 grid points find the shell. Behind a full-screen game that is the
// taskbar, topmost, when the last grid row or column runs through it.
TEST(SimulatedSession, TheShellsTaskbarOnTheGridCountsEverythingItStarted) {
    struct Case {
        const char* what;
        int width, height, scale;
        const char* shell;  // the scenario's "shell" value, or null for none given
        bool shellSeen;
    };
    const Case cases[] = {
        {"1920 x 1080: row 1000 is above the bar", 1920, 1080, 100, nullptr, false},
        {"2560 x 1440: row 1400 runs through the bar", 2560, 1440, 100, nullptr, true},
        {"3840 x 2160 at 150 %: row 2100 runs through the bar", 3840, 2160, 150, nullptr, true},
        {"3840 x 2160 at 100 %: the bar is below row 2100", 3840, 2160, 100, nullptr, false},
        {"1920 x 1080 at 200 %: row 1000 runs through the bar", 1920, 1080, 200, nullptr, true},
        {"a bar at the top, above row 100", 1920, 1080, 100, R"({"taskbar": {"edge": "top"}})",
         false},
        {"a wide bar on the left, over column 100", 1920, 1080, 100,
         R"({"taskbar": {"edge": "left", "thickness": 120}})", true},
        {"a thin bar on the right, beside column 1900", 1920, 1080, 100,
         R"({"taskbar": {"edge": "right", "thickness": 19}})", false},
        {"a bar on the right over column 1900", 1920, 1080, 100,
         R"({"taskbar": {"edge": "right", "thickness": 20}})", true},
        {"no shell: the base desktop shows nowhere under the game", 2560, 1440, 100, "null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string w = std::to_string(c.width), h = std::to_string(c.height);
        std::string text = R"({"duration": 30, "driver": {"scale": 200},
            "screen": {"width": )" +
                           w + R"(, "height": )" + h + R"(, "scale": )" + std::to_string(c.scale) +
                           "}," + (c.shell ? std::string(R"("shell": )") + c.shell + "," : "") +
                           R"("processes": [
              {"pid": 4200, "name": "game.exe",
               "windows": [{"rect": [0, 0, )" +
                           w + ", " + h + R"(]}],
               "gpu": [{"node": 0, "busy": 0.02}]},
              {"pid": 4300, "parent": 3120, "name": "helper.exe",
               "gpu": [{"node": 0, "busy": 0.95}]}]})";
        korvasim::Run run = korvasim::RunScenario(korvasim::ParseScenario(text, "s.json"));
        ASSERT_FALSE(run.ticks.empty());
        const korvasim::TickRecord& last = run.ticks.back();
        EXPECT_EQ(last.loadProcess, c.shellSeen ? "helper.exe" : "game.exe");
        EXPECT_EQ(run.summary.boosted > 0, c.shellSeen);
    }
}
