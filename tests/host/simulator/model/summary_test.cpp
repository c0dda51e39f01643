// The summary of a run, from its ticks.
#include <gtest/gtest.h>

#include <vector>

#include "model/summary.h"

namespace {

TEST(SimulatorReports, SummaryCountsTimeBetweenTicks) {
    std::vector<korvasim::TickRecord> ticks(3);
    ticks[0].time = 1;
    ticks[0].gate = true;
    ticks[0].profile = korvasim::Profile::kPowerSaver;
    ticks[1].time = 2;
    ticks[1].gate = true;
    ticks[1].profile = korvasim::Profile::kBalanced;
    ticks[1].backlightSaving = true;
    ticks[2].time = 5;
    ticks[2].onMains = true;
    ticks[2].profile = korvasim::Profile::kPowerSaver;
    ticks[1].profileSwitches = 1;
    ticks[2].profileSwitches = 1;
    korvasim::Summary s = korvasim::Summarize(ticks, 10);
    // A tick's state counts until the next tick: 1 s from the first (1 to 2) plus 3 s from the
    // second (2 to 5) make 4.
    EXPECT_EQ(s.onBatteryGateOpen, 4.0);
    // Only the second tick is balanced and saving, so this figure and the next are its 3 s.
    EXPECT_EQ(s.boosted, 3.0);
    EXPECT_EQ(s.backlightEngaged, 3.0);
    EXPECT_EQ(s.profileSwitches, 2);
}

}  // namespace
