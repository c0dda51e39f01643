// Workload observation through the agent's own loop: a game on screen is tracked with its
// children, and its node averages follow the busy share times the driver's scale.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/laptop.h"

namespace {

using test::Laptop;

// The average after `updates` samples of the same usage, by the smoothing formula in
// single precision, from 0.
float Smoothed(float usage, float scale, DWORD count, int updates) {
    float average = 0.0f;
    for (int i = 0; i < updates; ++i) {
        const float kept = static_cast<float>(count - 1) * average;
        const float added = usage * scale;
        average = (kept + added) / static_cast<float>(count);
    }
    return average;
}

std::vector<DWORD> Ids(const std::vector<ProcessRecord>& records) {
    std::vector<DWORD> ids;
    for (const ProcessRecord& r : records) {
        ids.push_back(r.ProcessId);
    }
    return ids;
}

TEST(Observation, TheAgentTracksAGameAndItsChildrenAndAveragesTheirNodes) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    DWORD child = laptop.StartProcess(L"render.exe", game);
    DWORD grandchild = laptop.StartProcess(L"shader.exe", child);
    laptop.ShowWindow(game, {0, 0, 1920, 1040});  // all but the taskbar
    laptop.SetBusyAt(0, game, 0.6, 0);
    laptop.SetBusyAt(0, child, 0.3, 1);

    std::vector<ProcessRecord> early, late, after;
    laptop.machine.At(5'500, [&] { early = g_pApp->m_Processes; });
    laptop.machine.At(59'500, [&] { late = g_pApp->m_Processes; });
    laptop.machine.At(60'200, [&] { laptop.machine.EndProcess(game); });
    laptop.machine.At(61'500, [&] { after = g_pApp->m_Processes; });
    laptop.CloseAgentAt(62'500);
    sim::ProgramResult r = laptop.RunAgent();
    ASSERT_TRUE(r.Ended());

    // Ticks at 1 s (which only seeds) and 2, 3, 4 and 5 s.
    ASSERT_EQ(Ids(early), (std::vector<DWORD>{grandchild, child, game}));
    const float scale = static_cast<float>(test::kDriverScale);
    EXPECT_EQ(early[2].AdapterNodes[0][0].Usage, 0.6f);
    EXPECT_EQ(early[2].AdapterNodes[0][0].Average, Smoothed(0.6f, scale, 5, 4));
    EXPECT_EQ(early[1].AdapterNodes[0][1].Average, Smoothed(0.3f, scale, 5, 4));
    EXPECT_EQ(early[0].AdapterNodes[0][0].Average, 0.0f);
    // Smoothed over five samples, the averages settle at busy share times scale.
    ASSERT_EQ(late.size(), 3u);
    EXPECT_NEAR(late[2].AdapterNodes[0][0].Average, 0.6 * test::kDriverScale, 0.01);
    EXPECT_NEAR(late[1].AdapterNodes[0][1].Average, 0.3 * test::kDriverScale, 0.01);
    // The game is gone: the shell is on screen now, and the game's children no longer
    // descend from anything visible (their parent, the game, started from the shell).
    EXPECT_EQ(Ids(after), (std::vector<DWORD>{test::kExplorerPid}));

    EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
    EXPECT_EQ(r.localAllocsAtExit, 0u);
    EXPECT_EQ(laptop.gpu.adapterHandlesReclaimed, 0u);
    EXPECT_EQ(laptop.gpu.deviceSetsReclaimed, 0u);
    EXPECT_TRUE(laptop.machine.misuse.empty());
}

TEST(Observation, AClosedGateForgetsTheTableAndTheNextOpenTickOnlySeeds) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1040});
    laptop.SetBusyAt(0, game, 0.5);
    bool emptied = false;
    LONGLONG lastSample = -1;
    std::vector<ProcessRecord> seeded, measured;
    laptop.SetAcLineAt(3'500, AC_LINE_ONLINE);
    laptop.machine.At(4'500, [&] {
        emptied = g_pApp->m_Processes.empty();
        lastSample = g_pApp->m_LastSampleTime;
    });
    laptop.SetAcLineAt(5'500, AC_LINE_OFFLINE);
    laptop.machine.At(6'500, [&] { seeded = g_pApp->m_Processes; });
    laptop.machine.At(7'500, [&] { measured = g_pApp->m_Processes; });
    laptop.CloseAgentAt(8'500);
    ASSERT_TRUE(laptop.RunAgent().Ended());

    EXPECT_TRUE(emptied);
    EXPECT_EQ(lastSample, 0);
    ASSERT_EQ(seeded.size(), 1u);
    EXPECT_NE(seeded[0].AdapterNodes[0][0].LastRunningTime, kNoRunningTime);
    EXPECT_EQ(seeded[0].AdapterNodes[0][0].Average, 0.0f);
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].AdapterNodes[0][0].Average,
              Smoothed(0.5f, static_cast<float>(test::kDriverScale), 5, 1));
}

// A tick that cannot open a tracked process measures nothing for it, and the next one
// only takes a reading: a reading that spanned the skipped interval too, over the
// elapsed time of one, would count the node busy all the time (28 instead of 18).
TEST(Observation, ATickThatCannotOpenAProcessDoesNotInflateItsNextMeasurement) {
    Laptop laptop;
    laptop.driver.scale = 100;
    DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1040});
    laptop.SetBusyAt(0, game, 0.5);
    auto refuse = [&laptop, game](DWORD access) {
        laptop.machine.FindProcess(game)->deniedAccess = access;
    };
    laptop.machine.At(2'500, [refuse] { refuse(PROCESS_ALL_ACCESS); });
    laptop.machine.At(3'500, [refuse] { refuse(0); });
    std::vector<float> averages;
    for (uint64_t t = 2'500; t <= 6'500; t += 1'000) {
        laptop.machine.At(t + 1, [&averages] {
            averages.push_back(g_pApp->m_Processes.at(0).AdapterNodes[0][0].Average);
        });
    }
    laptop.CloseAgentAt(7'000);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    // Ticks at 1 s (a first reading), 2 s, 3 s (refused), 4 s (a reading again), 5 s, 6 s.
    EXPECT_EQ(averages,
              (std::vector<float>{10.0f, 10.0f, 10.0f, 18.0f, Smoothed(0.5f, 100.0f, 5, 3)}));
}

// A tracked process is opened with all access rights and an inheritable handle, where
// its nodes are sampled and where the load policy checks that it is still reachable.
TEST(Observation, OpensTrackedProcessesWithAllAccessAndAnInheritableHandle) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1040});
    laptop.SetBusyAt(0, game, 0.5);
    laptop.machine.faults.record = true;
    laptop.CloseAgentAt(3'500);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    std::set<const void*> sites;
    for (const sim::CallInfo& c : laptop.machine.faults.calls) {
        if (c.name == "OpenProcess") {
            sites.insert(c.site);
            const std::wstring& detail = c.detail;
            EXPECT_EQ(detail.substr(detail.find(L' ')), L" access=0x1FFFFF inherit=1");
        }
    }
    EXPECT_EQ(sites.size(), 2u);
}

TEST(Observation, ALongRunWithProcessesComingAndGoingLeaksNothing) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    HWND window = laptop.ShowWindow(game, {0, 0, 1920, 1040});
    laptop.SetBusyAt(0, game, 0.8);
    // Every 7 s a helper process of the game starts, and ends 5 s later; every 10 s the
    // game's window is hidden or shown again.
    for (uint64_t t = 500; t < 600'000; t += 7'000) {
        laptop.machine.At(t, [&laptop, game, t] {
            DWORD helper = laptop.StartProcess(L"helper.exe", game);
            laptop.gpu.SetBusy(test::kHardwareAdapter, helper, 1, 0.1);
            laptop.machine.At(t + 5'000, [&laptop, helper] { laptop.machine.EndProcess(helper); });
        });
    }
    for (uint64_t t = 10'250; t < 600'000; t += 10'000) {
        laptop.machine.At(t, [&laptop, window] {
            laptop.windows.Find(window)->style ^= static_cast<DWORD>(WS_VISIBLE);
        });
    }
    laptop.CloseAgentAt(600'500);
    sim::ProgramResult r = laptop.RunAgent();
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(laptop.machine.faults.Count("KillTimer"), 600u + 1u);
    EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
    EXPECT_EQ(r.localAllocsAtExit, 0u);
    EXPECT_EQ(laptop.gpu.adapterHandlesReclaimed, 0u);
    EXPECT_EQ(laptop.gpu.deviceSetsReclaimed, 0u);
    EXPECT_EQ(laptop.driver.opens, 1u);
    EXPECT_TRUE(laptop.machine.misuse.empty());
}

}  // namespace
