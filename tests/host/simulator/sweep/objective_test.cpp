// What a sweep judges one run by, against a fixed need.
#include <gtest/gtest.h>

#include <vector>

#include "sweep/objective.h"

namespace {

// Builds one tick from the fields the cases vary; the rest of the record keeps its defaults.
korvasim::TickRecord Tick(double time, bool gate, float demand, korvasim::Profile profile,
                          bool saving = false) {
    korvasim::TickRecord t;
    t.time = time;
    t.gate = gate;
    t.demand = demand;
    t.profile = profile;
    t.backlightSaving = saving;
    return t;
}

// The need is fixed at 180 here; "ps" is Power saver's profile, "bal" Balanced.
TEST(SweepObjective, MeasuresTheNeedAndTheWaitForTheBoost) {
    // A tick's state lasts until the next tick, and the last one's until the duration. In the
    // first case the need holds from 1 to 4, so needed is 3. Balanced comes at 3, so 2 of that is
    // unserved and the wait is 2. Balanced then lasts until 5, which makes boosted 2, with the
    // second from 4 to 5 unneeded.
    struct Case {
        const char* what;
        std::vector<korvasim::TickRecord> ticks;
        double duration;
        double needed, unserved, unneeded, boosted;
        // One wait for each episode of need, including an episode that was never boosted, whose
        // wait runs to its end.
        std::vector<double> delays;
        int unservedEpisodes;
        // A longest wait of -1 means there was no episode, while 0 means that one was served at
        // once.
        double longestWait, longestWaitAt;
    };
    const korvasim::Profile ps = korvasim::Profile::kPowerSaver;
    const korvasim::Profile bal = korvasim::Profile::kBalanced;
    // clang-format off
    const Case cases[] = {
        // what, ticks, duration, needed, unserved, unneeded, boosted, waits,
        // episodes never boosted, longest wait and when its episode began
        {"a boost two ticks into the need, held a tick past it",
         {Tick(0, true, 10, ps), Tick(1, true, 190, ps), Tick(2, true, 190, ps),
          Tick(3, true, 190, bal), Tick(4, true, 10, bal), Tick(5, true, 10, ps)},
         6, 3, 2, 1, 2, {2}, 0, 2, 1},
        {"a need never boosted waits to its end",
         {Tick(0, true, 10, ps), Tick(1, true, 190, ps), Tick(2, true, 185, ps),
          Tick(3, true, 10, ps)},
         5, 2, 2, 0, 0, {2}, 1, 2, 1},
        {"a need that outlasts the run waits to the run's end",
         {Tick(0, true, 10, ps), Tick(1, true, 180, ps)},
         4, 3, 3, 0, 0, {3}, 1, 3, 1},
        {"two episodes, the second waits longer",
         {Tick(0, true, 190, ps), Tick(1, true, 190, bal), Tick(2, true, 0, ps),
          Tick(4, true, 200, ps), Tick(7, true, 200, bal), Tick(8, true, 0, ps)},
         9, 6, 4, 0, 2, {1, 3}, 0, 3, 4},
        {"already boosted when the need begins: no wait",
         {Tick(0, true, 10, bal), Tick(1, true, 190, bal), Tick(2, true, 10, ps)},
         3, 1, 0, 1, 2, {0}, 0, 0, 1},
        {"with the gate shut there is no need",
         {Tick(0, false, 500, ps), Tick(1, false, 500, ps)},
         2, 0, 0, 0, 0, {}, 0, -1, 0},
        {"just under the need is no need",
         {Tick(0, true, 179.9f, ps), Tick(1, true, 179.9f, bal)},
         2, 0, 0, 1, 1, {}, 0, -1, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new meter for each case, so no episode carries over. The limit itself counts as need:
        // 180 does, 179.9 does not.
        korvasim::FiguresMeter meter(180);
        for (const korvasim::TickRecord& t : c.ticks) {
            meter.Tick(t);
        }
        // The end of the run closes the last tick's span. In the third case the need begins at 1
        // and the run ends at 4, which gives 3.
        korvasim::Figures f = meter.Finish(c.duration);
        EXPECT_DOUBLE_EQ(f.needed, c.needed);
        EXPECT_DOUBLE_EQ(f.unserved, c.unserved);
        EXPECT_DOUBLE_EQ(f.unneeded, c.unneeded);
        EXPECT_DOUBLE_EQ(f.boosted, c.boosted);
        // The meter keeps the number of waits and their sum, not the list, so the case's list is
        // reduced to the same two figures.
        double waited = 0;
        for (double d : c.delays) {
            waited += d;
        }
        EXPECT_EQ(f.episodes, static_cast<int>(c.delays.size()));
        EXPECT_DOUBLE_EQ(f.delaySum, waited);
        EXPECT_EQ(f.unservedEpisodes, c.unservedEpisodes);
        EXPECT_DOUBLE_EQ(f.longestWait, c.longestWait);
        EXPECT_DOUBLE_EQ(f.longestWaitAt, c.longestWaitAt);
    }
}

}  // namespace
