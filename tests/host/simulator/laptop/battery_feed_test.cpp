// The simulated battery fed through a run: what drains it and what the ticks carry of it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "laptop/run.h"
#include "report/outputs.h"
#include "scenario/scenario.h"
#include "sim/battery_model.h"

namespace {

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
