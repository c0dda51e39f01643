// Visible-process discovery: the screen grid and the process tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/observe/visible.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

std::vector<VisibleProcess> Visible(Laptop& laptop) {
    std::vector<VisibleProcess> visible{{99, 99}};  // emptied by the call
    laptop.RunOnApp([&](CKORVAApp&) { CollectVisibleProcesses(visible); });
    return visible;
}

std::vector<DWORD> Tree(Laptop& laptop, DWORD start, std::vector<DWORD> ids = {}) {
    sim::ProgramResult r =
        laptop.RunOnApp([&](CKORVAApp& app) { app.CollectProcessTree(start, ids); });
    EXPECT_TRUE(r.handlesAtExit.empty());  // every snapshot was closed
    return ids;
}

TEST(VisibleProcesses, TheGridHasAColumnAndARowPerMultipleOf100BelowTheScreenSize) {
    struct Case {
        int width, height;
        size_t points;
        const wchar_t* last;
    };
    const Case cases[] = {
        {1920, 1080, 190, L"1900,1000"},
        {200, 1080, 10, L"100,1000"},
        {201, 201, 4, L"200,200"},
        {100, 1080, 0, L""},
        {1920, 100, 0, L""},
        {101, 101, 1, L"100,100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Laptop laptop;
        laptop.windows.screenWidth = c.width;
        laptop.windows.screenHeight = c.height;
        laptop.machine.faults.record = true;
        Visible(laptop);
        std::vector<std::wstring> points;
        for (const sim::CallInfo& call : laptop.machine.faults.calls) {
            if (call.name == "WindowFromPoint") {
                points.push_back(call.detail);
            }
        }
        EXPECT_EQ(points.size(), c.points);
        EXPECT_EQ(points.empty() ? std::wstring() : points.back(), c.last);
        // The count korva-record gives the walk's lookups.
        EXPECT_EQ(static_cast<size_t>(GridLines(c.width) * GridLines(c.height)), c.points);
    }
}

TEST(VisibleProcesses, FourPointsMakeAProcessVisibleInTheOrderTheColumnsMeetIt) {
    Laptop laptop;
    laptop.shell.Stop();  // nothing on screen but what the test shows
    laptop.desktop.Remove();
    DWORD wide = laptop.StartProcess(L"editor.exe");
    DWORD narrow = laptop.StartProcess(L"chat.exe");
    DWORD three = laptop.StartProcess(L"clock.exe");
    DWORD covered = laptop.StartProcess(L"mail.exe");
    // Ten points in the top rows from x = 500 on: met first by a walk row by row.
    laptop.ShowWindow(wide, {450, 50, 950, 250});
    // Exactly four points in column 100, rows 700 to 1000; right and bottom are outside.
    laptop.ShowWindow(narrow, {100, 700, 200, 1001});
    // Three points in column 1500.
    laptop.ShowWindow(three, {1450, 750, 1550, 1050});
    // Hidden under a window on top of it, bar two points.
    laptop.ShowWindow(covered, {1650, 50, 1850, 250});
    laptop.ShowWindow(narrow, {1750, 50, 1850, 250});
    HWND hidden = laptop.ShowWindow(three, {1050, 550, 1450, 950});
    laptop.windows.Find(hidden)->style &= ~static_cast<DWORD>(WS_VISIBLE);

    std::vector<VisibleProcess> visible = Visible(laptop);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].ProcessId, narrow);
    EXPECT_EQ(visible[0].HitCount, 4u + 2u);
    EXPECT_EQ(visible[1].ProcessId, wide);
    EXPECT_EQ(visible[1].HitCount, 10u);
}

TEST(VisibleProcesses, TheDesktopCountsLikeAnyWindowAndNoWindowAddsNothing) {
    // The shell's desktop window, then the base desktop where no shell runs, then nothing.
    Laptop laptop;
    std::vector<VisibleProcess> visible = Visible(laptop);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].ProcessId, test::kExplorerPid);
    EXPECT_EQ(visible[0].HitCount, 190u);

    laptop.shell.Stop();
    visible = Visible(laptop);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].ProcessId, test::kCsrssPid);
    EXPECT_EQ(visible[0].HitCount, 190u);

    laptop.desktop.Remove();
    EXPECT_TRUE(Visible(laptop).empty());
}

TEST(VisibleProcesses, AWindowThatVanishesUnderTheGridCountsForNoProcess) {
    Laptop laptop;
    laptop.shell.Stop();  // nothing on screen but what the test shows
    laptop.desktop.Remove();
    DWORD game = laptop.StartProcess(L"game.exe");
    HWND window = laptop.ShowWindow(game, {0, 0, 1920, 1080});
    // Each lookup finds the window, and it is gone again before its owner is asked for,
    // as when it is destroyed between the two calls.
    sim::Window kept = *laptop.windows.Find(window);
    laptop.machine.faults.FailWhen([&](const sim::CallInfo& c) {
        if (c.name == "WindowFromPoint") {
            laptop.windows.windows[window] = kept;
        } else if (c.name == "GetWindowThreadProcessId") {
            laptop.windows.windows.erase(window);
        }
        return false;
    });
    EXPECT_TRUE(Visible(laptop).empty());
}

TEST(ProcessTree, DescendantsComeBeforeTheirAncestorsOnceEach) {
    Laptop laptop;
    DWORD p = laptop.StartProcess(L"launcher.exe");
    DWORD a = laptop.StartProcess(L"game.exe", p);
    DWORD other = laptop.StartProcess(L"notepad.exe");
    DWORD b = laptop.StartProcess(L"overlay.exe", p);
    DWORD a1 = laptop.StartProcess(L"shader.exe", a);
    laptop.StartProcess(L"unrelated.exe", other);
    DWORD ended = laptop.StartProcess(L"updater.exe", p);
    laptop.machine.EndProcess(ended);

    EXPECT_EQ(Tree(laptop, p), (std::vector<DWORD>{a1, a, b, p}));
    EXPECT_EQ(Tree(laptop, a1), (std::vector<DWORD>{a1}));
    // An id already in the list keeps its place.
    EXPECT_EQ(Tree(laptop, p, {b, other}), (std::vector<DWORD>{b, other, a1, a, p}));
}

TEST(ProcessTree, ACycleOfParentIdsEndsTheDescentWithEveryReachableProcessCollected) {
    struct Case {
        const char* what;
        std::vector<std::pair<DWORD, DWORD>> processes;  // id, parent id, in snapshot order
        DWORD start;
        std::vector<DWORD> expected;
    };
    const Case cases[] = {
        {"its own parent", {{5000, 5000}}, 5000, {5000}},
        {"its own parent, with a child", {{5000, 5000}, {5004, 5000}}, 5000, {5004, 5000}},
        // A reused id makes a process the parent of its own parent.
        {"two in a ring", {{5000, 5004}, {5004, 5000}, {5008, 5004}}, 5000, {5008, 5004, 5000}},
        {"three in a ring with branches",
         {{5000, 5008}, {5004, 5000}, {5008, 5004}, {5012, 5004}, {5016, 5008}},
         5004,
         {5000, 5016, 5008, 5012, 5004}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        for (auto [id, parent] : c.processes) {
            laptop.machine.AddProcess(id, parent, L"app.exe", test::kSession);
        }
        EXPECT_EQ(Tree(laptop, c.start), c.expected);
    }
    // The idle process heads every snapshot as its own parent, with the kernel below it.
    Laptop laptop;
    EXPECT_EQ(Tree(laptop, 0), (std::vector<DWORD>{test::kSystemPid, 0}));
}

TEST(ProcessTree, WithoutASnapshotOrItsFirstEntryOnlyTheStartIdIsAdded) {
    Laptop laptop;
    DWORD p = laptop.StartProcess(L"launcher.exe");
    laptop.StartProcess(L"game.exe", p);
    laptop.machine.faults.FailNth("CreateToolhelp32Snapshot", 1);
    EXPECT_EQ(Tree(laptop, p, {7}), (std::vector<DWORD>{7, p}));
    laptop.machine.faults.Clear();
    laptop.machine.faults.FailNth("Process32FirstW",
                                  laptop.machine.faults.Count("Process32FirstW") + 1);
    EXPECT_EQ(Tree(laptop, p), (std::vector<DWORD>{p}));  // and the snapshot was closed
}

}  // namespace
