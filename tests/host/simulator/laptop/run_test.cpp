// A run of the agent on the simulated laptop: the bundled scenarios against the actuator
// timelines kept beside them, the tuning a run is given, and what a run keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/core/app.h"
#include "laptop/run.h"
#include "report/outputs.h"
#include "scenario/scenario.h"
#include "sim/machine.h"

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
    EXPECT_EQ(run.summary.profileSwitches, 1);  // the start-up's only
}

TEST(SimulatorRun, AnEndedAgentLeavesNoPointerToItsObject) {
    bool ended = false;
    const CKORVAApp* left = nullptr;
    korvasim::Hooks hooks;
    hooks.inspect = [&](sim::Machine&, const sim::ProgramResult&) {
        ended = true;
        left = g_pApp;
    };
    korvasim::RunScenario(korvasim::ParseScenario(R"({"duration": 5})", "s.json"), {}, hooks);
    ASSERT_TRUE(ended);
    EXPECT_EQ(left, nullptr) << "the agent's global still points at its ended object";
}

// A game that starts and stops every 20 s for 20 minutes: a boost and its release each
// time, with the profile's writes in the machine's journal. Streamed, the run holds no
// tick, and the journal only what one moment wrote: nothing grows with the duration.
TEST(SimulatorRun, AStreamedRunKeepsNothingPerTick) {
    std::string processes;
    for (int i = 0; i < 30; ++i) {
        processes +=
            std::string(i ? "," : "") + R"({"pid": )" + std::to_string(5000 + 4 * i) +
            R"(, "name": "game.exe", "start": )" + std::to_string(40 * i + 1) + R"(, "end": )" +
            std::to_string(40 * i + 21) +
            R"(, "windows": [{"rect": [0, 0, 1920, 1040]}], "gpu": [{"node": 0, "busy": 0.95}]})";
    }
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 1200, "driver": {"scale": 200}, "processes": [)" + processes + "]}",
        "s.json");
    size_t mostJournal = 0, ticks = 0;
    struct Count : korvasim::RunWriter {
        size_t events = 0;
        void OnEvent(const korvasim::Event&) override { ++events; }
    } counted;
    korvasim::Hooks hooks;
    hooks.ticks = korvasim::TickMemory::kStreamed;
    hooks.journal = korvasim::JournalMemory::kEmptied;
    hooks.writer = &counted;
    hooks.tick = [&](const korvasim::TickRecord&) {
        ++ticks;
        mostJournal = std::max(mostJournal, sim::Machine::Current().journal.Entries().size());
    };
    korvasim::Run run = korvasim::RunScenario(s, {}, hooks);
    EXPECT_GE(run.summary.profileSwitches, 40);
    EXPECT_GT(ticks, 1000u);
    EXPECT_TRUE(run.ticks.empty());
    EXPECT_TRUE(run.events.empty());
    EXPECT_GT(counted.events, 100u);  // the events went to the writer
    EXPECT_LT(mostJournal, 60u);
}

}  // namespace
