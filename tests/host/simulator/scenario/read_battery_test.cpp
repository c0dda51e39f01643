// A scenario's battery, how its laptop draws, its processors and calls' costs, and a
// recording's battery readings.
#include <gtest/gtest.h>

#include "scenario/scenario.h"

namespace {

// Three small scenarios go through the parser: one that sets every battery value checked here, one
// with an empty battery object, and one with recorded readings. The ten battery values all differ,
// so two fields read from each other's keys would show. Exact comparison of the decimals works
// because the file's text and the literals here name the same numbers.
TEST(ScenarioReader, ReadsTheBatteryAndItsDefaults) {
    korvasim::Scenario full = korvasim::ParseScenario(
        R"({"duration": 10, "battery": {"capacity_wh": 40, "start_wh": 30, "base_w": 5,
            "gpu_w": 8, "balanced_w": 1.5, "saving_w": -0.8, "noise_w": 0.3,
            "rate_step_w": 0.05, "update_s": 2, "seed": 7}})",
        "s.json");
    // Ends the test when there is no battery, because the next line dereferences it.
    ASSERT_TRUE(full.battery);
    const korvasim::BatterySpec& b = *full.battery;
    EXPECT_EQ(b.capacityWh, 40);
    EXPECT_EQ(b.startWh, 30);
    EXPECT_EQ(b.baseW, 5);
    EXPECT_EQ(b.gpuW, 8);
    EXPECT_EQ(b.balancedW, 1.5);
    // A negative term is allowed as long as the draw stays above nothing: with base_w 5 and
    // saving_w -0.8 it is 4.2 W.
    EXPECT_EQ(b.savingW, -0.8);
    EXPECT_EQ(b.noiseW, 0.3);
    EXPECT_EQ(b.rateStepW, 0.05);
    EXPECT_EQ(b.updateSeconds, 2);
    EXPECT_EQ(b.seed, 7u);

    // An empty object still gives the laptop a battery, made of defaults; only leaving the key out
    // gives none.
    korvasim::Scenario plain =
        korvasim::ParseScenario(R"({"duration": 10, "battery": {}})", "s.json");
    ASSERT_TRUE(plain.battery);
    // The start stays unset and is not filled in from the capacity, so code that uses it has to
    // handle the missing value.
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
    // The checks below index up to 2, so a wrong count has to end the test here.
    ASSERT_EQ(read.batteryReadings.size(), 3u);
    EXPECT_EQ(read.batteryReadings[0].rateW, 7.25);
    EXPECT_EQ(read.batteryReadings[0].profile, "neither");
    EXPECT_EQ(read.batteryReadings[0].saving, true);
    EXPECT_EQ(read.batteryReadings[0].agentActive, false);
    // A null rate is held as no rate at all, which differs from a rate of 0; the charge read at
    // the same moment is still kept.
    EXPECT_FALSE(read.batteryReadings[1].rateW);
    EXPECT_EQ(read.batteryReadings[1].remainingWh, 41.5);
    EXPECT_FALSE(read.batteryReadings[1].saving);  // not read
    EXPECT_TRUE(read.batteryReadings[1].profile.empty());
    // Only the third reading says "present": false, and it needs none of the other values to be
    // accepted.
    EXPECT_FALSE(read.batteryReadings[2].present);
}

// How a laptop really draws, its processors and what its calls cost, as the file gives
// them; without them, today's simple battery and the machine's own defaults.
TEST(ScenarioReader, ReadsTheLaptopsDrawProcessorsAndCallCosts) {
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 10, "adapters": [{"nodes": 2}, {"nodes": 4}],
            "processors": {"count": 8, "max_mhz": 3200, "idle_mhz": 400},
            "call_costs": {"snapshots": {"user_us": 1200, "kernel_us": 300}, "queries": {"kernel_us": 15}},
            "processes": [{"pid": 8, "name": "game.exe", "cpu": [{"cores": 1.5}, {"at": 4, "cores": 0.5, "kernel": 0.25}]}],
            "battery": {"nodes": [{"adapter": 1, "node": 3, "w": 12, "exponent": 1.5}, {"w": 2}],
                        "cpu_w": 6, "cpu_exponent": 2.5, "drift_w": 0.8, "drift_period_s": 1800,
                        "drift_seed": 3, "parts": [{"process": "game.exe", "w": 1.5}],
                        "gpu_wobble": 0.03, "wobble_seed": 5}})",
        "s.json");
    // All three differ from the defaults of 4, 2400 and 800 checked at the end, so a key that was
    // ignored would show.
    EXPECT_EQ(s.processors.count, 8u);
    EXPECT_EQ(s.processors.maxMhz, 3200u);
    EXPECT_EQ(s.processors.idleMhz, 400u);
    // By kind, in the order of the words.
    ASSERT_EQ(s.callCosts.size(), 2u);
    EXPECT_EQ(s.callCosts[0].kind, "queries");
    // A cost may give only one of its two times; the one left out is 0.
    EXPECT_EQ(s.callCosts[0].userUs, 0);
    EXPECT_EQ(s.callCosts[0].kernelUs, 15);
    EXPECT_EQ(s.callCosts[1].kind, "snapshots");
    EXPECT_EQ(s.callCosts[1].userUs, 1200);
    EXPECT_EQ(s.callCosts[1].kernelUs, 300);
    ASSERT_EQ(s.processes[0].cpu.size(), 2u);
    // The first entry gives neither "at" nor "kernel", and both become 0; the second gives both.
    EXPECT_EQ(s.processes[0].cpu[0].at, 0);
    EXPECT_EQ(s.processes[0].cpu[0].cores, 1.5);
    EXPECT_EQ(s.processes[0].cpu[0].kernel, 0);
    EXPECT_EQ(s.processes[0].cpu[1].kernel, 0.25);
    const korvasim::BatterySpec& b = *s.battery;
    ASSERT_EQ(b.nodes.size(), 2u);
    EXPECT_EQ(b.nodes[0].adapter, 1u);
    // Nodes count from 0, so node 3 is the last one of adapter 1, which has four.
    EXPECT_EQ(b.nodes[0].node, 3u);
    EXPECT_EQ(b.nodes[0].watts, 12);
    EXPECT_EQ(b.nodes[0].exponent, 1.5);
    // The second cost gives only its watts: it falls on adapter 0, and an exponent of 1 keeps it
    // linear.
    EXPECT_EQ(b.nodes[1].adapter, 0u);
    EXPECT_EQ(b.nodes[1].exponent, 1);
    EXPECT_EQ(b.cpuW, 6);
    EXPECT_EQ(b.cpuExponent, 2.5);
    EXPECT_EQ(b.driftW, 0.8);
    EXPECT_EQ(b.driftPeriodS, 1800);
    EXPECT_EQ(b.driftSeed, 3u);
    ASSERT_EQ(b.parts.size(), 1u);
    EXPECT_EQ(b.parts[0].process, "game.exe");
    EXPECT_EQ(b.parts[0].watts, 1.5);
    EXPECT_EQ(b.gpuWobble, 0.03);
    EXPECT_EQ(b.wobbleSeed, 5u);

    korvasim::Scenario plain =
        korvasim::ParseScenario(R"({"duration": 10, "battery": {}})", "s.json");
    // With no nodes or parts and with the processor, drift and wobble terms at 0, these add
    // nothing to the simple battery's draw.
    EXPECT_TRUE(plain.battery->nodes.empty() && plain.battery->parts.empty());
    EXPECT_EQ(plain.battery->cpuW, 0);
    EXPECT_EQ(plain.battery->driftW, 0);
    EXPECT_EQ(plain.battery->gpuWobble, 0);
    // This scenario has no "processors" object, so the three defaults apply together.
    EXPECT_EQ(plain.processors.count, 4u);
    EXPECT_EQ(plain.processors.maxMhz, 2400u);
    EXPECT_EQ(plain.processors.idleMhz, 800u);
    EXPECT_TRUE(plain.callCosts.empty());
}

}  // namespace
