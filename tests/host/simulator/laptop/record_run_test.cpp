// korva-record on the simulated laptop while the agent runs there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "laptop/record_run.h"
#include "scenario/scenario.h"

namespace {

// korva-record on the laptop while the agent runs there: the recording holds the
// battery's rates and capacities as the laptop answered them, and the agent's profile
// and saving as they stood between its ticks; replayed, the laptop answers the same.
TEST(RecordWhileAgentRuns, HoldsTheBatteryAndTheAgentsStatesOfTheRun) {
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
    korvasim::BatterySpec truth;
    truth.startWh = 45;
    truth.gpuW = 9;
    truth.balancedW = 2.5;
    truth.savingW = -0.7;
    truth.noiseW = 0.2;
    truth.updateSeconds = 3;
    truth.seed = 11;
    s.battery = truth;
    korvasim::RecordedRun recorded = korvasim::RecordWhileAgentRuns(s, 1000);
    ASSERT_TRUE(recorded.run.summary.ended);
    korvasim::Scenario r = korvasim::ParseScenario(recorded.recording, "recorded.json");
    ASSERT_FALSE(r.battery);
    ASSERT_EQ(r.batteryReadings.size(), 120u) << recorded.recording;

    // A reading at t comes before the agent's tick at t: it sees the tick before's
    // actuators, and the battery's latest refresh, which that tick reads too.
    const auto& ticks = recorded.run.ticks;
    bool boosted = false, saving = false;
    for (const korvasim::BatteryReading& b : r.batteryReadings) {
        SCOPED_TRACE("reading at " + std::to_string(b.at));
        if (b.at < 2) {
            continue;
        }
        const korvasim::TickRecord* before = nullptr;
        const korvasim::TickRecord* at = nullptr;
        for (const auto& t : ticks) {
            if (t.time < b.at) {
                before = &t;
            } else if (t.time == b.at) {
                at = &t;
            }
        }
        ASSERT_TRUE(before && at);
        EXPECT_EQ(b.rateW, at->batteryRateW);
        EXPECT_EQ(b.remainingWh, at->batteryRemainingWh);
        EXPECT_EQ(b.fullWh, 50);
        EXPECT_EQ(b.profile, before->profile == korvasim::Profile::kOther
                                 ? "neither"
                                 : korvasim::ProfileName(before->profile));
        EXPECT_EQ(b.saving, before->backlightSaving);
        EXPECT_EQ(b.agentActive, before->active == korvasim::Scheme::kAgent);
        boosted = boosted || b.profile == "balanced";
        saving = saving || b.saving == true;
    }
    EXPECT_TRUE(boosted && saving);

    // The replay's battery answers with the readings: recorded again, the same figures.
    korvasim::Scenario again =
        korvasim::ParseScenario(korvasim::RecordWhileAgentRuns(r, 1000).recording, "again.json");
    // The replay ends at the last reading, which it therefore does not take again.
    ASSERT_EQ(again.batteryReadings.size(), r.batteryReadings.size() - 1);
    for (size_t i = 0; i < again.batteryReadings.size(); ++i) {
        EXPECT_EQ(again.batteryReadings[i].rateW, r.batteryReadings[i].rateW) << i;
        EXPECT_EQ(again.batteryReadings[i].remainingWh, r.batteryReadings[i].remainingWh) << i;
    }
}

}  // namespace
