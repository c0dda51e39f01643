// The tracked-process table: records shaped by the adapters, refreshed from the screen.
#include <gtest/gtest.h>

#include <vector>

#include "agent/observe/tracked.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

// Keeps the order of the table, so the tests that compare the result check the order of the
// records as well as which ones there are.
std::vector<DWORD> Ids(const CKORVAApp& app) {
    std::vector<DWORD> ids;
    for (const ProcessRecord& r : app.m_Processes) {
        ids.push_back(r.ProcessId);
    }
    return ids;
}

// Returns null for an id that is not tracked. The pointer leads into the table itself, so it must
// not be kept across a refresh or a removal.
const ProcessRecord* Find(const CKORVAApp& app, DWORD id) {
    for (const ProcessRecord& r : app.m_Processes) {
        if (r.ProcessId == id) {
            return &r;
        }
    }
    return nullptr;
}

// Every sample of every adapter must be untouched. A record without any nodes counts as fresh,
// since there is nothing in it to contradict that.
bool Fresh(const ProcessRecord& record) {
    for (const auto& nodes : record.AdapterNodes) {
        for (const NodeSample& s : nodes) {
            if (s.LastRunningTime != kNoRunningTime || s.Usage != 0.0f || s.Average != 0.0f) {
                return false;
            }
        }
    }
    return true;
}

// Leaves figures that can be recognised later; an average of 42 shows that a record was kept and
// not built anew. It needs a first adapter with at least one node, and it does nothing for an id
// that is not tracked.
void Mark(CKORVAApp& app, DWORD id) {
    for (ProcessRecord& r : app.m_Processes) {
        if (r.ProcessId == id) {
            r.AdapterNodes[0][0] = {1234, 0.5f, 42.0f};
        }
    }
}

TEST(TrackedProcesses, ARecordHasOneFreshSamplePerNodeOfEachAdapter) {
    Laptop laptop;
    // The adapters are arranged before the app runs, because a record takes its shape from the
    // app's adapter list at the time it is added.
    laptop.gpu.adapters[test::kHardwareAdapter].nodeCount = 3;
    laptop.gpu.AddAdapter(L"Velmar Discrete Graphics", 1);
    laptop.gpu.AddAdapter(L"Velmar Display Only", 0);
    laptop.RunOnApp([](CKORVAApp& app) {
        app.AddProcessRecord(10);
        app.AddProcessRecord(20);
        ASSERT_EQ(app.m_Processes.size(), 2u);
        const ProcessRecord& r = app.m_Processes[1];
        EXPECT_EQ(r.ProcessId, 20u);
        ASSERT_EQ(r.AdapterNodes.size(), 3u);
        EXPECT_EQ(r.AdapterNodes[0].size(), 3u);
        EXPECT_EQ(r.AdapterNodes[1].size(), 1u);
        // An adapter without nodes still has its own, empty list. Leaving it out would shift the
        // adapters after it, and the position in the record would no longer match the position in
        // the app's list.
        EXPECT_EQ(r.AdapterNodes[2].size(), 0u);
        EXPECT_TRUE(Fresh(r));

        Mark(app, 20);
        app.AddProcessRecord(30);
        // Removal goes by position, not by id. Record 10 goes, and 20 moves to the front with its
        // figures intact.
        app.RemoveProcessRecord(0);
        EXPECT_EQ(Ids(app), (std::vector<DWORD>{20, 30}));
        EXPECT_EQ(app.m_Processes[0].AdapterNodes[0][0].Average, 42.0f);
    });
}

TEST(TrackedProcesses, TheRefreshKeepsTheHistoryOfWhatStaysAndAddsNewcomersAtTheEnd) {
    Laptop laptop;
    laptop.shell.Stop();  // nothing on screen but what the test shows
    laptop.desktop.Remove();
    for (DWORD id : {10u, 20u, 30u, 40u}) {
        laptop.machine.AddProcess(id, test::kExplorerPid, L"app.exe", test::kSession);
    }
    // The two windows stand side by side and share only the edge at 900, so neither covers the
    // other and both count as on screen.
    laptop.ShowWindow(30, {0, 0, 900, 1080});
    laptop.ShowWindow(40, {900, 0, 1920, 1080});
    laptop.RunOnApp([](CKORVAApp& app) {
        for (DWORD id : {10u, 20u, 30u}) {
            app.AddProcessRecord(id);
            Mark(app, id);
        }
        RefreshTrackedProcesses();
        // Processes 10 and 20 have no window and are dropped. 30 stays with its figures, and 40 is
        // added behind it as a fresh record.
        EXPECT_EQ(Ids(app), (std::vector<DWORD>{30, 40}));
        EXPECT_EQ(Find(app, 30)->AdapterNodes[0][0].Average, 42.0f);
        EXPECT_TRUE(Fresh(*Find(app, 40)));
    });
}

TEST(TrackedProcesses, AProcessThatLeavesTheScreenComesBackFreshAndDescendantsCountAlike) {
    Laptop laptop;
    laptop.shell.Stop();  // nothing on screen but what the test shows
    laptop.desktop.Remove();
    DWORD game = laptop.StartProcess(L"game.exe");
    DWORD child = laptop.StartProcess(L"render.exe", game);
    DWORD grandchild = laptop.StartProcess(L"shader.exe", child);
    HWND window = laptop.ShowWindow(game, {0, 0, 1920, 1080});
    laptop.RunOnApp([&](CKORVAApp& app) {
        RefreshTrackedProcesses();
        // Only the game has a window, yet its child and grandchild are tracked with it.
        // Descendants come before their parents in the table.
        EXPECT_EQ(Ids(app), (std::vector<DWORD>{grandchild, child, game}));
        Mark(app, game);
        Mark(app, grandchild);

        RefreshTrackedProcesses();
        EXPECT_EQ(Find(app, grandchild)->AdapterNodes[0][0].Average, 42.0f);

        // Hiding the one window takes the whole family off the table. Their records go, and the
        // figures marked above go with them.
        laptop.windows.Find(window)->style &= ~static_cast<DWORD>(WS_VISIBLE);
        RefreshTrackedProcesses();
        EXPECT_TRUE(app.m_Processes.empty());

        laptop.windows.Find(window)->style |= WS_VISIBLE;
        RefreshTrackedProcesses();
        EXPECT_EQ(Ids(app), (std::vector<DWORD>{grandchild, child, game}));
        // The id is the same as before, but the record is new: nothing is remembered of a process
        // while it is off the screen.
        EXPECT_TRUE(Fresh(*Find(app, game)));
    });
}

TEST(TrackedProcesses, AReusedIdTakesOverTheRecordOfTheProcessThatHadIt) {
    Laptop laptop;
    laptop.shell.Stop();  // nothing on screen but what the test shows
    laptop.desktop.Remove();
    DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1080});
    laptop.RunOnApp([&](CKORVAApp& app) {
        RefreshTrackedProcesses();
        Mark(app, game);
        laptop.machine.EndProcess(game);
        laptop.machine.ForgetProcess(game);
        // The new process has the same id but a different name. No refresh takes place in between,
        // so the table never sees the id missing.
        laptop.machine.AddProcess(game, test::kExplorerPid, L"viewer.exe", test::kSession);
        laptop.ShowWindow(game, {0, 0, 1920, 1080});
        RefreshTrackedProcesses();
        ASSERT_EQ(Ids(app), (std::vector<DWORD>{game}));
        // Records are matched by id alone, so the old average carries over to the new process. The
        // stored running time carries over too; a lower reading from the new process then makes
        // the sampler treat the node as fresh.
        EXPECT_EQ(app.m_Processes[0].AdapterNodes[0][0].Average, 42.0f);
    });
}

}  // namespace
