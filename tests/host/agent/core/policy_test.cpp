// The load figure and the level rules.
#include <gtest/gtest.h>

#include <cmath>

#include "agent/core/policy.h"
#include "support/laptop.h"

namespace {

TEST(LoadLevelRules, ThresholdsFloorAndHysteresis) {
    struct Case {
        float load;
        LoadLevel previous;
        float promote, demote;
        LoadLevel expected;
        LevelReason reason;
        float bound;  // the threshold of the deciding comparison
    } cases[] = {
        // equal to promote is high
        {180.0f, LoadLevelLow, 180, 160, LoadLevelHigh, LevelReachedPromote, 180},
        {179.9f, LoadLevelMedium, 180, 160, LoadLevelMedium, LevelBelowPromote, 180},
        // exactly the floor is medium
        {20.0f, LoadLevelLow, 180, 160, LoadLevelMedium, LevelBelowPromote, 180},
        {19.99f, LoadLevelMedium, 180, 160, LoadLevelLow, LevelBelowFloor, 20},
        // exactly demote stays high
        {160.0f, LoadLevelHigh, 180, 160, LoadLevelHigh, LevelHeldAboveDemote, 160},
        {159.9f, LoadLevelHigh, 180, 160, LoadLevelMedium, LevelFellBelowDemote, 160},
        // hysteresis only from high
        {160.0f, LoadLevelMedium, 180, 160, LoadLevelMedium, LevelBelowPromote, 180},
        // high straight to low
        {0.0f, LoadLevelHigh, 180, 160, LoadLevelLow, LevelBelowFloor, 20},
        // the floor beats demote
        {19.0f, LoadLevelHigh, 180, 10, LoadLevelLow, LevelBelowFloor, 20},
        // demote above promote
        {179.0f, LoadLevelHigh, 180, 200, LoadLevelMedium, LevelFellBelowDemote, 200},
        // promote 0: always high
        {0.0f, LoadLevelLow, 0, 160, LoadLevelHigh, LevelReachedPromote, 0},
        // a load that is not a number passes no test: the last rule
        {NAN, LoadLevelHigh, 180, 160, LoadLevelMedium, LevelFellBelowDemote, 160},
        {NAN, LoadLevelLow, 180, 160, LoadLevelMedium, LevelBelowPromote, 180},
    };
    for (const Case& c : cases) {
        const LevelDecision d = NextLoadLevel(c.load, c.previous, c.promote, c.demote);
        EXPECT_EQ(d.level, c.expected) << "load " << c.load << " from " << c.previous << " promote "
                                       << c.promote << " demote " << c.demote;
        EXPECT_EQ(d.reason, c.reason) << "load " << c.load << " from " << c.previous;
        EXPECT_EQ(d.threshold, c.bound) << "load " << c.load << " from " << c.previous;
    }
}

// The requests follow the level's change and the backlight comparison, each with the
// comparison that gave it; a shut gate asks only to undo what is held.
TEST(TickDecisions, RequestsCarryTheComparisonThatMadeThem) {
    struct Case {
        const char* name;
        float load;
        LoadLevel previous;
        BOOL saving;
        ProfileRequest profile;
        LevelReason levelReason;
        BacklightRequest backlight;
        BacklightReason backlightReason;
    } cases[] = {
        {"boost on reaching promote", 200, LoadLevelMedium, FALSE, ProfileBoost,
         LevelReachedPromote, BacklightKeep, BacklightAtThreshold},
        {"already high: no new boost", 200, LoadLevelHigh, FALSE, ProfileKeep, LevelReachedPromote,
         BacklightKeep, BacklightAtThreshold},
        {"held by demote", 170, LoadLevelHigh, FALSE, ProfileKeep, LevelHeldAboveDemote,
         BacklightKeep, BacklightAtThreshold},
        {"relax below demote, release at the threshold", 100, LoadLevelHigh, TRUE, ProfileRelax,
         LevelFellBelowDemote, BacklightRelease, BacklightAtThreshold},
        {"relax below the floor, engage below the threshold", 5, LoadLevelHigh, FALSE, ProfileRelax,
         LevelBelowFloor, BacklightEngage, BacklightBelowThreshold},
        {"low to medium calls nothing", 50, LoadLevelLow, FALSE, ProfileKeep, LevelBelowPromote,
         BacklightKeep, BacklightAtThreshold},
        {"engaged and still below", 5, LoadLevelLow, TRUE, ProfileKeep, LevelBelowFloor,
         BacklightKeep, BacklightBelowThreshold},
        {"not a number: neither engage nor release", NAN, LoadLevelLow, FALSE, ProfileKeep,
         LevelBelowPromote, BacklightKeep, BacklightUnordered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A backlight threshold apart from the floor, so that the two cannot be mixed up.
        const TickDecision d = DecideLoad(c.load, c.previous, c.saving, 180, 160, 30);
        EXPECT_EQ(d.profile, c.profile);
        EXPECT_EQ(d.levelReason, c.levelReason);
        EXPECT_EQ(d.backlight, c.backlight);
        EXPECT_EQ(d.backlightReason, c.backlightReason);
        EXPECT_EQ(d.backlightThreshold, 30.0f);
    }
}

TEST(TickDecisions, AShutGateUndoesOnlyWhatIsHeld) {
    for (BOOL boosted : {FALSE, TRUE}) {
        for (BOOL saving : {FALSE, TRUE}) {
            const TickDecision d = DecideRest(boosted, saving);
            EXPECT_EQ(d.level, LoadLevelLow);
            EXPECT_EQ(d.profile, boosted ? ProfileRelax : ProfileKeep);
            EXPECT_EQ(d.backlight, saving ? BacklightRelease : BacklightKeep);
            EXPECT_EQ(d.levelReason, LevelAtRest);
            EXPECT_EQ(d.backlightReason, BacklightAtRest);
        }
    }
}

// Every reason the gate is shut is named, and the console session is asked only when
// both flags hold.
TEST(TickDecisions, TheGateNamesWhyItIsShut) {
    struct Case {
        BOOL scheme, battery;
        DWORD console;
        DWORD expected;
        int asked;
    } cases[] = {
        {TRUE, TRUE, 1, GateOpen, 1},
        {TRUE, TRUE, 2, GateSessionAway, 1},
        {TRUE, TRUE, 0xFFFFFFFF, GateSessionAway, 1},
        {FALSE, TRUE, 2, GateSchemeNotActive, 0},
        {TRUE, FALSE, 1, GateNotOnBattery, 0},
        {FALSE, FALSE, 1, GateSchemeNotActive | GateNotOnBattery, 0},
    };
    for (const Case& c : cases) {
        int asked = 0;
        const DWORD gate = DecideGate(c.scheme, c.battery, 1, [&] {
            ++asked;
            return c.console;
        });
        EXPECT_EQ(gate, c.expected) << c.scheme << c.battery << " console " << c.console;
        EXPECT_EQ(asked, c.asked) << c.scheme << c.battery;
    }
}

// Records with chosen node averages on an application object of a running process.
class LoadFigureTest : public ::testing::Test {
protected:
    test::Laptop laptop;

    template <class F>
    void WithApp(F f) {
        laptop.machine.RunProgram(L"KORVA.exe", test::kSession, [&] {
            CKORVAApp app;
            app.m_Adapters = {{{1, 0}, 2}, {{2, 0}, 1}};
            f(app);
            return 0;
        });
    }
    void Add(CKORVAApp& app, DWORD pid, float node0, float node1 = 0, float adapter1 = 0) {
        bool shaped = app.m_Adapters.size() == 2;
        if (!laptop.machine.FindProcess(pid)) {
            laptop.machine.AddProcess(pid, 4, L"game.exe");
        }
        app.AddProcessRecord(pid);
        if (!shaped) {
            return;
        }
        auto& nodes = app.m_Processes.back().AdapterNodes;
        nodes[0][0].Average = node0;
        nodes[0][1].Average = node1;
        nodes[1][0].Average = adapter1;
    }
};

TEST_F(LoadFigureTest, OnlyNodeZeroOfTheFirstAdapterCounts) {
    WithApp([&](CKORVAApp& app) {
        Add(app, 100, 30.0f, 500.0f, 900.0f);
        const LoadReading r = LoadFigure(app.m_Processes);
        EXPECT_EQ(r.load, 30.0f);
        EXPECT_EQ(r.holder, &app.m_Processes[0]);
    });
}

TEST_F(LoadFigureTest, EndedOrUnopenableProcessesAreSkippedForTheNext) {
    WithApp([&](CKORVAApp& app) {
        Add(app, 100, 50.0f);
        Add(app, 200, 300.0f);  // ended
        Add(app, 300, 250.0f);  // elevated: refuses the agent's user
        Add(app, 400, 120.0f);
        laptop.machine.EndProcess(200);
        laptop.machine.FindProcess(300)->deniedAccess = PROCESS_ALL_ACCESS;
        uint64_t opens = laptop.machine.faults.Count("OpenProcess");
        // The record that gave the figure is the one the evaluation could open, not the
        // one with the highest average.
        const LoadReading r = LoadFigure(app.m_Processes);
        EXPECT_EQ(r.load, 120.0f);
        ASSERT_NE(r.holder, nullptr);
        EXPECT_EQ(r.holder->ProcessId, 400u);
        // Opened: 100 (raises 0), 200 and 300 (would raise, fail), 400 (raises).
        EXPECT_EQ(laptop.machine.faults.Count("OpenProcess") - opens, 4u);
        EXPECT_EQ(laptop.machine.handles.CountHeldBy(laptop.machine.Self().pid), 0u);
    });
}

TEST_F(LoadFigureTest, NoRecordOrNoNodeGivesZero) {
    WithApp([&](CKORVAApp& app) {
        const LoadReading none = LoadFigure(app.m_Processes);
        EXPECT_EQ(none.load, 0.0f);
        EXPECT_EQ(none.holder, nullptr);
        app.m_Adapters = {{{1, 0}, 0}};
        Add(app, 100, 0.0f);
        const LoadReading r = LoadFigure(app.m_Processes);
        EXPECT_EQ(r.load, 0.0f);
        EXPECT_EQ(r.holder, nullptr);
        EXPECT_EQ(laptop.machine.faults.Count("OpenProcess"), 0u);
    });
}

}  // namespace

namespace {

// The policy driving the real actuators on the simulated laptop: one evaluation per
// load, with a live process whose node-0 average is that load.
class PolicyActuators : public ::testing::Test {
protected:
    test::Laptop laptop;

    enum Profile { Installed, Balanced, PowerSaver, Mixed };

    Profile SchemeProfile() {
        bool balanced = true, saver = true, installed = true;
        for (int i = 0; i < test::kProcessorSettingCount; ++i) {
            auto v = laptop.power.DcValue(test::kAgentSchemeId, test::kProcessorSubgroupId,
                                          test::kProcessorSettingIds[i]);
            balanced = balanced && v == test::kBalancedDc[i];
            saver = saver && v == test::kPowerSaverDc[i];
            installed = installed && v == test::kInstalledDc[i];
        }
        return balanced ? Balanced : saver ? PowerSaver : installed ? Installed : Mixed;
    }

    struct Step {
        LoadLevel level;
        Profile profile;
        size_t profileWrites;  // scheme writes made by this evaluation
        DWORD backlightLevel;  // the component's record afterwards
        BOOL saving;
    };

    // Runs one evaluation per load on an agent whose settings are given.
    std::vector<Step> Evaluate(const std::vector<float>& loads, float backlightThreshold = 20.0f,
                               LoadLevel start = LoadLevelLow) {
        std::vector<Step> steps;
        laptop.machine.AddProcess(500, 4, L"game.exe");
        laptop.RunOnApp([&](CKORVAApp& app) {
            g_pApp = &app;
            app.m_BacklightThreshold = backlightThreshold;
            app.m_LoadLevel = start;
            app.m_Adapters = {{{1, 0}, 1}};
            app.AddProcessRecord(500);
            for (float load : loads) {
                size_t before = laptop.machine.journal.OfKind("power.write.dc").size();
                app.m_Processes[0].AdapterNodes[0][0].Average = load;
                EvaluateLoad();
                steps.push_back({app.m_LoadLevel, SchemeProfile(),
                                 laptop.machine.journal.OfKind("power.write.dc").size() - before,
                                 laptop.display.record.Level, app.m_BacklightSaving});
            }
        });
        return steps;
    }
};

TEST_F(PolicyActuators, ProfileSwitchesOnlyIntoAndOutOfHigh) {
    auto steps = Evaluate({10, 100, 200, 170, 150, 0});
    const DWORD user = test::kUserRecord.Level;
    ASSERT_EQ(steps.size(), 6u);
    // low: no profile call, saving engaged
    EXPECT_EQ(steps[0].level, LoadLevelLow);
    EXPECT_EQ(steps[0].profileWrites, 0u);
    EXPECT_EQ(steps[0].backlightLevel, 5u);
    // medium: still no profile call; the saving is released
    EXPECT_EQ(steps[1].level, LoadLevelMedium);
    EXPECT_EQ(steps[1].profileWrites, 0u);
    EXPECT_EQ(steps[1].profile, Installed);
    EXPECT_EQ(steps[1].backlightLevel, user);
    // high: Balanced
    EXPECT_EQ(steps[2].level, LoadLevelHigh);
    EXPECT_EQ(steps[2].profile, Balanced);
    EXPECT_EQ(steps[2].profileWrites, 18u);
    // held high by the demotion threshold: nothing written
    EXPECT_EQ(steps[3].level, LoadLevelHigh);
    EXPECT_EQ(steps[3].profileWrites, 0u);
    // leaving high: Power saver
    EXPECT_EQ(steps[4].level, LoadLevelMedium);
    EXPECT_EQ(steps[4].profile, PowerSaver);
    EXPECT_EQ(steps[4].profileWrites, 18u);
    // medium to low: no profile call, saving engaged again
    EXPECT_EQ(steps[5].level, LoadLevelLow);
    EXPECT_EQ(steps[5].profileWrites, 0u);
    EXPECT_EQ(steps[5].backlightLevel, 5u);
}

TEST_F(PolicyActuators, JumpsBetweenLowAndHighSwitchBothWays) {
    auto steps = Evaluate({500, 0});
    EXPECT_EQ(steps[0].profile, Balanced);
    EXPECT_EQ(steps[1].profile, PowerSaver);
    EXPECT_EQ(steps[1].level, LoadLevelLow);
}

TEST_F(PolicyActuators, TheLevelAloneDecidesTheProfileCall) {
    // Starting from high with a high load: no transition, so nothing is written even
    // though the scheme does not hold the Balanced profile.
    auto steps = Evaluate({300}, 20.0f, LoadLevelHigh);
    EXPECT_EQ(steps[0].profileWrites, 0u);
    EXPECT_EQ(steps[0].profile, Installed);
}

TEST_F(PolicyActuators, BacklightThresholdHasNoHysteresis) {
    // Exactly the threshold releases and never engages; below it engages every time it
    // is not engaged.
    auto steps = Evaluate({19.5f, 19.0f, 20.0f, 20.0f, 19.99f}, 20.0f);
    std::vector<BOOL> saving;
    for (auto& s : steps) {
        saving.push_back(s.saving);
    }
    EXPECT_EQ(saving, (std::vector<BOOL>{TRUE, TRUE, FALSE, FALSE, TRUE}));
    EXPECT_EQ(laptop.machine.journal.OfKind("backlight.write").size(), 3u);
}

TEST_F(PolicyActuators, BacklightThresholdZeroNeverEngages) {
    auto steps = Evaluate({0, 0, 0}, 0.0f);
    for (auto& s : steps) {
        EXPECT_FALSE(s.saving);
    }
    EXPECT_TRUE(laptop.machine.journal.OfKind("backlight.write").empty());
}

}  // namespace
