// The simulated battery through a run: what drains it as the scenario describes the draw,
// what the ticks carry of it, and when it runs flat.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "laptop/run.h"
#include "report/outputs.h"
#include "scenario/scenario.h"
#include "sim/battery_model.h"
#include "sim/calls.h"
#include "sim/processor_model.h"

namespace {

using sim::Battery;

// A run's ticks carry the scenario's GPU work and what the battery answered; the battery
// drains by the ground truth's terms as the agent's actuators stood.
TEST(SimulatorBattery, DrainsByTheTermsOfEachMomentAndTicksCarryItsAnswers) {
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
    korvasim::BatterySpec truth;
    truth.capacityWh = 50;
    truth.startWh = 40;
    truth.baseW = 5;
    truth.gpuW = 10;
    truth.balancedW = 2;
    truth.savingW = -1;
    truth.rateStepW = 0.001;
    s.battery = truth;
    korvasim::Run run = korvasim::RunScenario(s);
    ASSERT_TRUE(run.summary.ended);

    // The scenario's GPU work: the browser's alone, then with the game's and its audio's.
    auto tickAt = [&run](double t) -> const korvasim::TickRecord& {
        for (const auto& tick : run.ticks) {
            if (tick.time == t) {
                return tick;
            }
        }
        ADD_FAILURE() << "no tick at " << t;
        return run.ticks.front();
    };
    EXPECT_DOUBLE_EQ(tickAt(2).gpuBusy, 0.04);
    EXPECT_DOUBLE_EQ(tickAt(5).gpuBusy, 0.04 + 0.95 + 0.40);
    EXPECT_DOUBLE_EQ(tickAt(30).gpuBusy, 0.04 + 0.95 + 0.40 + 0.10);
    EXPECT_DOUBLE_EQ(tickAt(100).gpuBusy, 0.04);

    // Every term is at work in this run.
    bool boosted = false, saving = false;
    for (const auto& t : run.ticks) {
        boosted = boosted || (t.active == korvasim::Scheme::kAgent &&
                              t.profile == korvasim::Profile::kBalanced);
        saving = saving || t.backlightSaving;
    }
    ASSERT_TRUE(boosted && saving);

    // The truth from the ticks: each tick's state holds until the next. Everything
    // changes at ticks here (the work at whole seconds, the agent when it samples), so
    // from the first tick on the battery must have drained exactly so.
    auto draw = [&truth](const korvasim::TickRecord& t) {
        return truth.baseW + truth.gpuW * t.gpuBusy +
               (t.active == korvasim::Scheme::kAgent && t.profile == korvasim::Profile::kBalanced
                    ? truth.balancedW
                    : 0) +
               (t.backlightSaving ? truth.savingW : 0);
    };
    auto joules = [&](double from, double to) {
        double j = 0;
        for (size_t i = 0; i + 1 < run.ticks.size(); ++i) {
            const double a = std::max(from, run.ticks[i].time);
            const double b = std::min(to, run.ticks[i + 1].time);
            if (b > a) {
                j += draw(run.ticks[i]) * (b - a);
            }
        }
        return j;
    };
    ASSERT_EQ(run.ticks.front().time, 1);
    size_t checked = 0;
    for (const auto& t : run.ticks) {
        const double refresh = std::floor(t.time / 5) * 5;
        if (refresh < 10 || t.time != refresh) {
            continue;
        }
        SCOPED_TRACE("tick at " + std::to_string(t.time));
        ASSERT_TRUE(t.batteryRateW && t.batteryRemainingWh && t.batteryFullWh);
        EXPECT_NEAR(*t.batteryRateW, joules(refresh - 5, refresh) / 5, 0.0011);
        // What drained since the tick at 5 s, to the mWh.
        const double since5 = *tickAt(5).batteryRemainingWh - *t.batteryRemainingWh;
        EXPECT_NEAR(since5, joules(5, refresh) / 3600, 0.0011);
        EXPECT_EQ(*t.batteryFullWh, 50);
        ++checked;
    }
    EXPECT_GE(checked, 20u);
}

}  // namespace

namespace {

// A laptop whose video player (on screen, so that the agent tracks it) keeps GPU node 1
// half busy and one processor busy, with a tool that works half a processor (half of it
// in kernel mode) from 20 s to 40 s.
korvasim::Scenario DescribedLaptop(const std::string& battery) {
    return korvasim::ParseScenario(
        R"({"duration": 60, "call_costs": {"snapshots": {"user_us": 1000}, "queries": {"kernel_us": 50}},
            "processes": [
              {"pid": 5000, "parent": 3120, "name": "video.exe", "gpu": [{"node": 1, "busy": 0.5}],
               "windows": [{"rect": [0, 0, 1920, 1040]}],
               "cpu": [{"cores": 1}]},
              {"pid": 5004, "parent": 3120, "name": "tool.exe", "start": 20, "end": 40,
               "cpu": [{"cores": 0.5, "kernel": 0.5}]}],
            "battery": )" +
            battery + "}",
        "described.json");
}

}  // namespace

// The scenario's description of the draw, its processors' work and its calls' cost reach
// the simulated machine, which computes the draw from its own state: the node's power law
// and the part that comes with the player, 5 + 8 x 0.5^2 + 1.5 = 8.5 W throughout.
TEST(SimulatorBattery, TheMachineDrawsAsTheScenarioDescribesIt) {
    const korvasim::Scenario s = DescribedLaptop(
        R"({"base_w": 5, "nodes": [{"node": 1, "w": 8, "exponent": 2}],
            "parts": [{"process": "VIDEO.EXE", "w": 1.5}], "rate_step_w": 0.001})");
    bool inspected = false;
    korvasim::Hooks hooks;
    hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult& r) {
        const DWORD agent = r.pid;
        inspected = true;
        const double seconds = m.Now() / 1000.0;
        EXPECT_NEAR(m.Model<Battery>().DrawnWh() * 3600 / seconds, 8.5, 1e-9);
        sim::Processors& cpu = m.Model<sim::Processors>();
        const sim::Processors::Times player = cpu.TimesOf(5000), tool = cpu.TimesOf(5004);
        EXPECT_NEAR(static_cast<double>(player.user), seconds * 1e7, 1);
        EXPECT_EQ(player.kernel, 0u);
        EXPECT_NEAR(static_cast<double>(tool.user), 5e7, 1);
        EXPECT_NEAR(static_cast<double>(tool.kernel), 5e7, 1);
        // The agent pays for its calls at the scenario's costs, in 100 ns units.
        const sim::CallCounts calls = m.faults.CountsOf(agent);
        ASSERT_GT(calls[sim::CallKind::Snapshot], 0u);
        ASSERT_GT(calls[sim::CallKind::StatisticsQuery], 0u);
        const sim::Processors::Times own = cpu.TimesOf(agent);
        EXPECT_EQ(own.user, calls[sim::CallKind::Snapshot] * 10000);
        EXPECT_EQ(own.kernel, calls[sim::CallKind::StatisticsQuery] * 500);
    };
    korvasim::RunScenario(s, {}, hooks);
    EXPECT_TRUE(inspected);
}

// Shares that wobble as measured ones do move the reported rate from refresh to refresh,
// around the draw of the share set.
TEST(SimulatorBattery, WobblingSharesMoveTheReportedRate) {
    const korvasim::Scenario s = DescribedLaptop(
        R"({"base_w": 5, "nodes": [{"node": 1, "w": 8, "exponent": 2}], "rate_step_w": 0.001,
            "update_s": 2, "gpu_wobble": 0.05, "wobble_seed": 9})");
    const korvasim::Run run = korvasim::RunScenario(s);
    std::vector<double> rates;
    for (const korvasim::TickRecord& t : run.ticks) {
        if (t.batteryRateW && (rates.empty() || rates.back() != *t.batteryRateW)) {
            rates.push_back(*t.batteryRateW);
        }
    }
    ASSERT_GE(rates.size(), 20u);
    for (double r : rates) {
        EXPECT_GE(r, 5 + 8 * 0.45 * 0.45 - 0.001);
        EXPECT_LE(r, 5 + 8 * 0.55 * 0.55 + 0.001);
    }
}

// A battery whose charge is gone says so, in the timeline at the next tick and in the
// summary, at the moment its charge ran out: 0.1 Wh at 8.5 W lasts 42.35 s. Before, a run
// went on drawing from an empty battery and said nothing.
TEST(SimulatorBattery, ABatteryThatRunsFlatSaysWhen) {
    const korvasim::Scenario s = DescribedLaptop(
        R"({"capacity_wh": 0.1, "base_w": 5, "nodes": [{"node": 1, "w": 8, "exponent": 2}],
            "parts": [{"process": "video.exe", "w": 1.5}]})");
    const korvasim::Run run = korvasim::RunScenario(s);
    const double flat = 0.1 * 3600 / 8.5;
    ASSERT_TRUE(run.summary.batteryFlatAt);
    EXPECT_NEAR(*run.summary.batteryFlatAt, flat, 1e-6);
    int told = 0;
    for (const korvasim::Event& e : run.events) {
        if (e.kind == "battery") {
            ++told;
            EXPECT_EQ(e.time, std::ceil(flat));
            EXPECT_EQ(e.text.rfind("the battery ran flat at 42.353 s", 0), 0u) << e.text;
        }
    }
    EXPECT_EQ(told, 1);
    std::ostringstream summary;
    korvasim::WriteSummary(summary, run);
    EXPECT_NE(summary.str().find("the battery ran flat at 42.4 s"), std::string::npos)
        << summary.str();

    const korvasim::Run full = korvasim::RunScenario(DescribedLaptop(R"({"base_w": 5})"));
    EXPECT_FALSE(full.summary.batteryFlatAt);
}
