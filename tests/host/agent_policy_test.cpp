// The load figure and the level rules.
#include <gtest/gtest.h>

#include "agent/core/policy.h"
#include "support/laptop.h"

namespace {

TEST(LoadLevelRules, ThresholdsFloorAndHysteresis) {
    struct Case {
        float load;
        LoadLevel previous;
        float promote, demote;
        LoadLevel expected;
    } cases[] = {
        {180.0f, LoadLevelLow, 180, 160, LoadLevelHigh},  // equal to promote is high
        {179.9f, LoadLevelMedium, 180, 160, LoadLevelMedium},
        {20.0f, LoadLevelLow, 180, 160, LoadLevelMedium},  // exactly the floor is medium
        {19.99f, LoadLevelMedium, 180, 160, LoadLevelLow},
        {160.0f, LoadLevelHigh, 180, 160, LoadLevelHigh},  // exactly demote stays high
        {159.9f, LoadLevelHigh, 180, 160, LoadLevelMedium},
        {160.0f, LoadLevelMedium, 180, 160, LoadLevelMedium},  // hysteresis only from high
        {0.0f, LoadLevelHigh, 180, 160, LoadLevelLow},         // high straight to low
        {19.0f, LoadLevelHigh, 180, 10, LoadLevelLow},         // the floor beats demote
        {179.0f, LoadLevelHigh, 180, 200, LoadLevelMedium},    // demote above promote
        {0.0f, LoadLevelLow, 0, 160, LoadLevelHigh},           // promote 0: always high
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextLoadLevel(c.load, c.previous, c.promote, c.demote), c.expected)
            << "load " << c.load << " from " << c.previous << " promote " << c.promote << " demote "
            << c.demote;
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
        EXPECT_EQ(LoadFigure(app.m_Processes), 30.0f);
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
        EXPECT_EQ(LoadFigure(app.m_Processes), 120.0f);
        // Opened: 100 (raises 0), 200 and 300 (would raise, fail), 400 (raises).
        EXPECT_EQ(laptop.machine.faults.Count("OpenProcess") - opens, 4u);
        EXPECT_EQ(laptop.machine.handles.CountHeldBy(laptop.machine.Self().pid), 0u);
    });
}

TEST_F(LoadFigureTest, NoRecordOrNoNodeGivesZero) {
    WithApp([&](CKORVAApp& app) {
        EXPECT_EQ(LoadFigure(app.m_Processes), 0.0f);
        app.m_Adapters = {{{1, 0}, 0}};
        Add(app, 100, 0.0f);
        EXPECT_EQ(LoadFigure(app.m_Processes), 0.0f);
        EXPECT_EQ(laptop.machine.faults.Count("OpenProcess"), 0u);
    });
}

}  // namespace
