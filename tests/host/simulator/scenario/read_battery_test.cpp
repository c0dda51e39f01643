// A scenario's battery and a recording's battery readings.
#include <gtest/gtest.h>

#include "scenario/scenario.h"

namespace {

TEST(ScenarioReader, ReadsTheBatteryAndItsDefaults) {
    korvasim::Scenario full = korvasim::ParseScenario(
        R"({"duration": 10, "battery": {"capacity_wh": 40, "start_wh": 30, "base_w": 5,
            "gpu_w": 8, "balanced_w": 1.5, "saving_w": -0.8, "noise_w": 0.3,
            "rate_step_w": 0.05, "update_s": 2, "seed": 7}})",
        "s.json");
    ASSERT_TRUE(full.battery);
    const korvasim::BatterySpec& b = *full.battery;
    EXPECT_EQ(b.capacityWh, 40);
    EXPECT_EQ(b.startWh, 30);
    EXPECT_EQ(b.baseW, 5);
    EXPECT_EQ(b.gpuW, 8);
    EXPECT_EQ(b.balancedW, 1.5);
    EXPECT_EQ(b.savingW, -0.8);
    EXPECT_EQ(b.noiseW, 0.3);
    EXPECT_EQ(b.rateStepW, 0.05);
    EXPECT_EQ(b.updateSeconds, 2);
    EXPECT_EQ(b.seed, 7u);

    korvasim::Scenario plain =
        korvasim::ParseScenario(R"({"duration": 10, "battery": {}})", "s.json");
    ASSERT_TRUE(plain.battery);
    EXPECT_FALSE(plain.battery->startWh);  // full
    EXPECT_EQ(plain.battery->capacityWh, 50);
    EXPECT_FALSE(korvasim::ParseScenario(R"({"duration": 10})", "s.json").battery);

    korvasim::Scenario read = korvasim::ParseScenario(
        R"({"duration": 10, "battery_readings": [
            {"at": 1, "rate_w": 7.25, "remaining_wh": 41.5, "full_wh": 50, "profile": "neither",
             "saving": true, "agent_active": false},
            {"at": 2, "rate_w": null, "remaining_wh": 41.5, "full_wh": 50},
            {"at": 3, "present": false}]})",
        "s.json");
    ASSERT_EQ(read.batteryReadings.size(), 3u);
    EXPECT_EQ(read.batteryReadings[0].rateW, 7.25);
    EXPECT_EQ(read.batteryReadings[0].profile, "neither");
    EXPECT_EQ(read.batteryReadings[0].saving, true);
    EXPECT_EQ(read.batteryReadings[0].agentActive, false);
    EXPECT_FALSE(read.batteryReadings[1].rateW);
    EXPECT_EQ(read.batteryReadings[1].remainingWh, 41.5);
    EXPECT_FALSE(read.batteryReadings[1].saving);  // not read
    EXPECT_TRUE(read.batteryReadings[1].profile.empty());
    EXPECT_FALSE(read.batteryReadings[2].present);
}

}  // namespace
