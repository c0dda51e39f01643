// The trace each tick leaves: what the tick saw and decided, as a tool watching the agent
// reads it after the tick.
#include <gtest/gtest.h>

#include <map>

#include "support/laptop.h"

namespace {

using test::Laptop;

// A game on battery that climbs to the boost, the mains plugged in and out again, and at
// the end the mains once more and another user at the console.
TEST(TickTrace, TellsWhatEachTickSawAndDecided) {
    Laptop laptop;
    const DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1040});
    laptop.SetBusyAt(0, game, 0.6);
    laptop.SetAcLineAt(20'500, AC_LINE_ONLINE);
    laptop.SetAcLineAt(22'500, AC_LINE_OFFLINE);
    laptop.SetAcLineAt(25'200, AC_LINE_ONLINE);
    laptop.machine.At(25'500, [&] { laptop.machine.consoleSessionId = 2; });
    laptop.driver.scale = 400;  // 0.6 of it settles above the promotion threshold

    std::map<DWORD, TickTrace> traces;  // by tick number
    laptop.windows.afterDispatch = [&](const MSG& msg) {
        if (msg.message == WM_TIMER && g_pApp) {
            traces[g_pApp->m_Trace.tick] = g_pApp->m_Trace;
        }
    };
    ASSERT_TRUE(laptop.RunAgent().Ended());
    ASSERT_EQ(traces.size(), 26u);
    EXPECT_EQ(traces.begin()->first, 1u);
    EXPECT_EQ(traces.rbegin()->first, 26u);

    // The first tick only seeds: no figure, the saving engaged below its threshold.
    const TickTrace& first = traces[1];
    EXPECT_EQ(first.gate, static_cast<DWORD>(GateOpen));
    EXPECT_EQ(first.load, 0.0f);
    EXPECT_EQ(first.holder, 0u);
    EXPECT_EQ(first.demand, 0.0f);
    EXPECT_EQ(first.tracked, 1u);
    EXPECT_EQ(first.decision.levelReason, LevelBelowFloor);
    EXPECT_EQ(first.decision.backlight, BacklightEngage);
    EXPECT_EQ(first.decision.backlightReason, BacklightBelowThreshold);
    EXPECT_EQ(first.backlightSaving, TRUE);
    EXPECT_EQ(first.closing, FALSE);
    EXPECT_EQ(first.console, test::kSession);

    // The next measures: the game holds the figure, from the record the first tick made.
    const TickTrace& second = traces[2];
    EXPECT_EQ(second.load, (0.6f * 400) / 5);
    EXPECT_EQ(second.holder, game);
    EXPECT_EQ(second.holderSince, 1u);
    EXPECT_EQ(second.demand, 0.6f * 400);
    EXPECT_EQ(second.decision.levelReason, LevelBelowPromote);
    EXPECT_EQ(second.decision.backlight, BacklightRelease);
    EXPECT_EQ(second.decision.backlightReason, BacklightAtThreshold);
    EXPECT_EQ(second.backlightSaving, FALSE);

    // The boost, with the comparison that made it.
    DWORD boost = 0;
    for (const auto& [tick, t] : traces) {
        if (t.decision.profile == ProfileBoost) {
            EXPECT_EQ(boost, 0u) << "a second boost at tick " << tick;
            boost = tick;
            EXPECT_EQ(t.decision.levelReason, LevelReachedPromote);
            EXPECT_EQ(t.decision.levelThreshold, kDefaultPromoteThreshold);
            EXPECT_GE(t.load, kDefaultPromoteThreshold);
            EXPECT_LT(traces[tick - 1].load, kDefaultPromoteThreshold);
            EXPECT_EQ(t.boosted, TRUE);
        }
    }
    ASSERT_NE(boost, 0u);
    ASSERT_LT(boost, 21u);
    // Still above: high again by the same rule, and no second boost.
    EXPECT_EQ(traces[boost + 1].decision.levelReason, LevelReachedPromote);
    EXPECT_EQ(traces[boost + 1].decision.profile, ProfileKeep);

    // On mains: at rest, the profile relaxed, the table emptied, and the agent goes on.
    const TickTrace& mains = traces[21];
    EXPECT_EQ(mains.gate, static_cast<DWORD>(GateNotOnBattery));
    EXPECT_EQ(mains.decision.profile, ProfileRelax);
    EXPECT_EQ(mains.decision.levelReason, LevelAtRest);
    EXPECT_EQ(mains.load, 0.0f);
    EXPECT_EQ(mains.holder, 0u);
    EXPECT_EQ(mains.tracked, 0u);
    EXPECT_EQ(mains.boosted, FALSE);
    EXPECT_EQ(mains.closing, FALSE);
    EXPECT_EQ(traces[22].decision.profile, ProfileKeep);  // nothing left to undo

    // Back on battery the game's record is made afresh, and holds from the tick after.
    EXPECT_EQ(traces[23].gate, static_cast<DWORD>(GateOpen));
    EXPECT_EQ(traces[23].holder, 0u);
    EXPECT_EQ(traces[24].holder, game);
    EXPECT_EQ(traces[24].holderSince, 23u);
    EXPECT_EQ(traces[25].holderSince, 23u);

    // Shut by the mains before the console was asked; the tick's end finds the other
    // session there and closes the agent.
    const TickTrace& last = traces[26];
    EXPECT_EQ(last.gate, static_cast<DWORD>(GateNotOnBattery));
    EXPECT_EQ(last.console, 2u);
    EXPECT_EQ(last.closing, TRUE);
}

}  // namespace
