// Hostile input through the whole agent: tuning values of every type, size and extreme,
// parent ids that form cycles, ten thousand processes, screens of one pixel and of the
// largest size, an id reused within a tick, adapters without nodes and with 64, running
// times that wrap or jump back, extreme driver scales, and a component whose record
// changes under the agent. Each run must end cleanly, hold nothing but its mutex, and
// leave the actuators where the load puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/d3dkmt.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

const std::wstring kUserKey = L"SOFTWARE\\Velmar\\Tarnis";
// A game whose node 0 works 95 % of the time: with the driver's scale of 200 its average
// settles at 190, above the promotion threshold.
constexpr double kGameBusy = 0.95;

std::string Profile(Laptop& laptop) {
    bool balanced = true, saver = true;
    for (int i = 0; i < test::kProcessorSettingCount; ++i) {
        auto v = laptop.power.DcValue(test::kAgentSchemeId, test::kProcessorSubgroupId,
                                      test::kProcessorSettingIds[i]);
        balanced = balanced && v == test::kBalancedDc[i];
        saver = saver && v == test::kPowerSaverDc[i];
    }
    return balanced ? "balanced" : saver ? "power_saver" : "other";
}

// The saving values in the record, with the user's values kept in the copy.
bool Saving(Laptop& laptop) {
    return laptop.display.record.Enabled == 1 && laptop.display.record.Level == 5 &&
           laptop.registry.GetDword(HKEY_CURRENT_USER, kUserKey, L"BacklightValue2") ==
               test::kUserRecord.Level;
}

struct Actuators {
    std::string profile;
    bool saving;
    bool operator==(const Actuators& o) const { return profile == o.profile && saving == o.saving; }
};

std::ostream& operator<<(std::ostream& os, const Actuators& a) {
    return os << a.profile << (a.saving ? " saving" : " released");
}

Actuators Now(Laptop& laptop) {
    return {Profile(laptop), Saving(laptop)};
}

DWORD StartGame(Laptop& laptop, RECT rect = {0, 0, 1920, 1040}) {
    DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, rect);
    laptop.SetBusyAt(0, game, kGameBusy);
    return game;
}

// Runs the agent until it is closed at `closeAt` and checks that it ended cleanly.
void RunCleanly(Laptop& laptop, uint64_t closeAt) {
    laptop.CloseAgentAt(closeAt);
    sim::ProgramResult r = laptop.RunAgent();
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
    EXPECT_EQ(r.comInitsAtExit, 0);
    EXPECT_EQ(r.localAllocsAtExit, 0u);
    EXPECT_EQ(laptop.display.References(), 0u);
    EXPECT_EQ(laptop.gpu.adapterHandlesReclaimed, 0u);
    EXPECT_TRUE(laptop.machine.misuse.empty()) << laptop.machine.misuse.front();
}

// The largest node-0 average of the table, looked at after every tick.
void WatchAverages(Laptop& laptop, uint64_t until, float* highest) {
    for (uint64_t t = 1'500; t < until; t += 1'000) {
        laptop.machine.At(t, [highest] {
            for (const ProcessRecord& r : g_pApp->m_Processes) {
                for (const auto& nodes : r.AdapterNodes) {
                    for (const NodeSample& s : nodes) {
                        *highest =
                            std::isfinite(s.Average) ? std::max(*highest, s.Average) : INFINITY;
                    }
                }
            }
        });
    }
}

// --- Tuning values.

// Every value at both ends of its range, with a game on screen from the start until
// 25 s: what the agent does while the game runs (at 22 s) and once it is gone (at 30 s).
TEST(HostileTuning, EachValueAtZeroAndAllOnes) {
    const Actuators boosted{"balanced", false}, saving{"power_saver", true},
        quiet{"power_saver", false}, boostedSaving{"balanced", true};
    struct Case {
        const wchar_t* name;
        DWORD value;
        Actuators whileGame, afterGame;
    } cases[] = {
        // Capped at the platform's longest period: no tick comes in the run.
        {L"SamplingInterval", 0xFFFFFFFF, quiet, quiet},
        // Every average stays 0, or nearly: a new sample weighs 1/2^32.
        {L"RefSamplingCount", 0, saving, saving},
        {L"RefSamplingCount", 0xFFFFFFFF, saving, saving},
        // Every load is at or above 0, even none.
        {L"PromoteThreshold", 0, boosted, boostedSaving},
        {L"PromoteThreshold", 0xFFFFFFFF, quiet, saving},
        {L"DemoteThreshold", 0, boosted, saving},
        {L"DemoteThreshold", 0xFFFFFFFF, boosted, saving},
        // No load is below 0; every load is below 2^32.
        {L"BacklightThreshold", 0, boosted, quiet},
        {L"BacklightThreshold", 0xFFFFFFFF, boostedSaving, saving},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::Narrow(c.name) + " " + std::to_string(c.value));
        Laptop laptop;
        laptop.registry.SetDword(HKEY_LOCAL_MACHINE, test::kSettingsKey, c.name, c.value);
        DWORD game = StartGame(laptop);
        laptop.machine.At(25'000, [&] { laptop.machine.EndProcess(game); });
        Actuators whileGame, afterGame;
        laptop.machine.At(22'500, [&] { whileGame = Now(laptop); });
        laptop.machine.At(30'500, [&] { afterGame = Now(laptop); });
        RunCleanly(laptop, 31'000);
        EXPECT_EQ(whileGame, c.whileGame);
        EXPECT_EQ(afterGame, c.afterGame);
    }
}

// A threshold stored with every type and length: four bytes or fewer are taken (into a
// buffer zeroed once), more are not. The game's average of about 188 at 22 s tells
// whether the threshold was taken as 200 (saving engaged) or not.
TEST(HostileTuning, BacklightThresholdOfEveryTypeAndLength) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> bytes;
        float threshold;
    } cases[] = {
        {"REG_DWORD 200", REG_DWORD, {200, 0, 0, 0}, 200.0f},
        {"REG_BINARY of 0 bytes", REG_BINARY, {}, 0.0f},
        {"REG_BINARY of 1 byte", REG_BINARY, {200}, 200.0f},
        {"REG_BINARY of 2 bytes", REG_BINARY, {200, 0}, 200.0f},
        {"REG_BINARY of 3 bytes", REG_BINARY, {200, 0, 0}, 200.0f},
        {"REG_BINARY of 4 bytes", REG_BINARY, {200, 0, 0, 0}, 200.0f},
        {"REG_BINARY of 5 bytes", REG_BINARY, {200, 0, 0, 0, 0}, 20.0f},
        {"REG_BINARY of 6 bytes", REG_BINARY, {200, 0, 0, 0, 0, 0}, 20.0f},
        {"REG_BINARY of 7 bytes", REG_BINARY, {200, 0, 0, 0, 0, 0, 0}, 20.0f},
        {"REG_BINARY of 8 bytes", REG_BINARY, {200, 0, 0, 0, 0, 0, 0, 0}, 20.0f},
        {"REG_QWORD 200", REG_QWORD, {200, 0, 0, 0, 0, 0, 0, 0}, 20.0f},
        // "7" and its terminator are four bytes: 0x37.
        {"REG_SZ \"7\"", REG_SZ, {'7', 0, 0, 0}, 55.0f},
        {"REG_SZ \"\"", REG_SZ, {0, 0}, 0.0f},
        {"REG_SZ \"200\"", REG_SZ, {'2', 0, '0', 0, '0', 0, 0, 0}, 20.0f},
        {"REG_NONE of 4 bytes", REG_NONE, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967296.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        laptop.registry.SetValue(HKEY_LOCAL_MACHINE, test::kSettingsKey, L"BacklightThreshold",
                                 c.type, c.bytes);
        StartGame(laptop);
        float threshold = -1;
        bool saving = false;
        laptop.machine.At(500, [&] { threshold = g_pApp->m_BacklightThreshold; });
        laptop.machine.At(22'500, [&] { saving = Saving(laptop); });
        RunCleanly(laptop, 23'000);
        EXPECT_EQ(threshold, c.threshold);
        EXPECT_EQ(saving, c.threshold > 189.0f);
    }
}

// --- Processes.

// Parent ids in a cycle (A's parent is C, C's is B, B's is A) and a process that is its
// own parent: the descent ends, each process is tracked once, and the work of C, reached
// only through the cycle, counts.
TEST(HostileProcesses, ParentCyclesAndSelfParents) {
    Laptop laptop;
    const DWORD a = 7000, b = 7004, c = 7008, d = 7012, e = 7016;
    laptop.machine.AddProcess(a, c, L"a.exe", test::kSession);
    laptop.machine.AddProcess(b, a, L"b.exe", test::kSession);
    laptop.machine.AddProcess(c, b, L"c.exe", test::kSession);
    laptop.machine.AddProcess(d, d, L"d.exe", test::kSession);
    laptop.machine.AddProcess(e, d, L"e.exe", test::kSession);
    laptop.ShowWindow(a, {0, 0, 1000, 1080});
    laptop.ShowWindow(d, {1000, 0, 1920, 1080});
    laptop.SetBusyAt(0, c, kGameBusy);
    std::vector<DWORD> tracked;
    laptop.machine.At(20'500, [&] {
        for (const ProcessRecord& r : g_pApp->m_Processes) {
            tracked.push_back(r.ProcessId);
        }
    });
    Actuators at20;
    laptop.machine.At(20'500, [&] { at20 = Now(laptop); });
    RunCleanly(laptop, 21'000);
    std::set<DWORD> unique(tracked.begin(), tracked.end());
    EXPECT_EQ(unique.size(), tracked.size());
    EXPECT_EQ(unique, (std::set<DWORD>{a, b, c, d, e}));
    EXPECT_EQ(at20, (Actuators{"balanced", false}));
}

// Ten thousand processes on the machine: a game with fifty children and a chain of a
// hundred descendants below the first, and everything else under another parent. Each
// tick walks one snapshot of all of them per process it descends into.
TEST(HostileProcesses, TenThousandProcesses) {
    Laptop laptop;
    DWORD game = StartGame(laptop);
    DWORD pid = 20'000;
    std::vector<DWORD> family = {game};
    for (int i = 0; i < 50; ++i, pid += 4) {
        laptop.machine.AddProcess(pid, game, L"child.exe", test::kSession);
        family.push_back(pid);
    }
    DWORD parent = family[1];
    for (int i = 0; i < 100; ++i, pid += 4) {
        laptop.machine.AddProcess(pid, parent, L"chain.exe", test::kSession);
        family.push_back(pid);
        parent = pid;
    }
    for (size_t n = laptop.machine.Processes().size(); n < 10'000; ++n, pid += 4) {
        laptop.machine.AddProcess(pid, test::kExplorerPid, L"other.exe", test::kSession);
    }
    size_t tracked = 0;
    laptop.machine.At(3'500, [&] { tracked = g_pApp->m_Processes.size(); });
    RunCleanly(laptop, 3'600);
    EXPECT_EQ(tracked, family.size());
}

// The game's process ends right after the grid found it, and a new process takes its id
// before the tick walks the tree and measures: the new process's running time is lower
// than the one stored, so nothing is measured from it, no average jumps, and the record
// goes once the id is no longer on screen.
TEST(HostileProcesses, AVisibleIdReusedWithinATick) {
    Laptop laptop;
    DWORD game = StartGame(laptop);
    bool reused = false;
    laptop.machine.faults.FailWhen([&](const sim::CallInfo& c) {
        if (!reused && c.name == "CreateToolhelp32Snapshot" && laptop.machine.Now() >= 20'000) {
            reused = true;
            laptop.machine.EndProcess(game);
            laptop.machine.ForgetProcess(game);
            // Started by a service, not from the shell: once the game's window is gone the
            // shell is on screen, and a program it started would count for its own work.
            laptop.machine.AddProcess(game, test::kSystemPid, L"other.exe", test::kSession);
            laptop.gpu.SetBusy(test::kHardwareAdapter, game, 0, 0.5);
        }
        return false;
    });
    float highest = 0;
    WatchAverages(laptop, 30'000, &highest);
    Actuators before, after;
    laptop.machine.At(19'500, [&] { before = Now(laptop); });
    laptop.machine.At(29'500, [&] { after = Now(laptop); });
    RunCleanly(laptop, 30'000);
    EXPECT_TRUE(reused);
    EXPECT_LE(highest, 190.5f);
    EXPECT_EQ(before, (Actuators{"balanced", false}));
    EXPECT_EQ(after, (Actuators{"power_saver", true}));
}

// --- Screens.

TEST(HostileScreens, OnePixelAndTheLargestScreen) {
    struct Case {
        int width, height;
        Actuators whileGame;
    } cases[] = {
        // No grid point at all: nothing is on screen, so the saving is engaged.
        {1, 1, {"power_saver", true}},
        // 163 × 163 points a tick.
        {16384, 16384, {"balanced", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Laptop laptop;
        laptop.windows.screenWidth = c.width;
        laptop.windows.screenHeight = c.height;
        StartGame(laptop, {0, 0, c.width, c.height});
        Actuators at20;
        laptop.machine.At(20'500, [&] { at20 = Now(laptop); });
        RunCleanly(laptop, 21'000);
        EXPECT_EQ(at20, c.whileGame);
        EXPECT_EQ(laptop.machine.faults.Count("WindowFromPoint"),
                  20u * static_cast<uint64_t>((c.width - 1) / 100) *
                      static_cast<uint64_t>((c.height - 1) / 100));
    }
}

// --- Graphics adapters and running times.

// The first adapter has no node: the load figure, taken from its node 0, is always 0,
// whatever the second adapter's 64 nodes do. With 64 nodes on the first adapter, its
// node 0 counts as usual.
TEST(HostileAdapters, NoNodesAndSixtyFourNodes) {
    struct Case {
        const char* what;
        UINT firstNodes;
        bool second;
        Actuators whileGame;
    } cases[] = {
        {"0 nodes, then 64", 0, true, {"power_saver", true}},
        {"64 nodes", 64, false, {"balanced", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        laptop.gpu.adapters[test::kHardwareAdapter].nodeCount = c.firstNodes;
        size_t busyAdapter = test::kHardwareAdapter;
        if (c.second) {
            busyAdapter = laptop.gpu.AddAdapter(L"Velmar Discrete Graphics", 64);
        }
        DWORD game = laptop.StartProcess(L"game.exe");
        laptop.ShowWindow(game, {0, 0, 1920, 1040});
        laptop.gpu.SetBusy(busyAdapter, game, 0, kGameBusy);
        laptop.gpu.SetBusy(busyAdapter, game, 63, 0.5);
        std::vector<size_t> shape;
        Actuators at20;
        laptop.machine.At(20'500, [&] {
            at20 = Now(laptop);
            for (const ProcessRecord& r : g_pApp->m_Processes) {
                if (r.ProcessId == game) {
                    for (const auto& nodes : r.AdapterNodes) {
                        shape.push_back(nodes.size());
                    }
                }
            }
        });
        RunCleanly(laptop, 21'000);
        EXPECT_EQ(at20, c.whileGame);
        EXPECT_EQ(shape, (c.second ? std::vector<size_t>{0, 64} : std::vector<size_t>{64}));
    }
}

// A display kernel whose counters started just below 2^64: every running time it reports
// is offset, so that the game's node 0 wraps through 0 during the run.
FARPROC g_realQueryStatistics = nullptr;
ULONGLONG g_runningTimeOffset = 0;
uint64_t g_wrappedReadings = 0;

LONG APIENTRY OffsetQueryStatistics(KmtQueryStatistics* query) {
    auto real = reinterpret_cast<PFN_KMT_QUERY_STATISTICS>(
        reinterpret_cast<void (*)()>(g_realQueryStatistics));
    LONG status = real(query);
    if (status >= 0 && query->Type == kKmtQueryProcessNode) {
        ULONGLONG& time = query->QueryResult.ProcessNodeInformation.RunningTime;
        time += g_runningTimeOffset;
        g_wrappedReadings += time < g_runningTimeOffset;
    }
    return status;
}

// Running times that wrap through 2^64, or jump back when the adapter is reset: a reading
// lower than the one stored is no measurement, so no average leaves the range that the
// load can reach, and a game at high load stays high.
TEST(HostileRunningTimes, WrapAndJumpBack) {
    for (bool wrap : {true, false}) {
        SCOPED_TRACE(wrap ? "wrap" : "reset");
        Laptop laptop;
        if (wrap) {
            auto& modules = laptop.machine.Model<sim::Modules>();
            g_realQueryStatistics =
                modules.Lookup(modules.Find(L"gdi32.dll"), "D3DKMTQueryStatistics");
            // 25 s of the game's node 0 below 2^64.
            g_runningTimeOffset = 0 - static_cast<ULONGLONG>(25 * 10'000'000 * kGameBusy);
            modules.Export(
                L"gdi32.dll", "D3DKMTQueryStatistics",
                reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&OffsetQueryStatistics)));
        } else {
            laptop.machine.At(25'200, [&] { laptop.gpu.ResetAdapter(test::kHardwareAdapter); });
        }
        StartGame(laptop);
        float highest = 0;
        WatchAverages(laptop, 40'000, &highest);
        std::vector<std::string> profiles;
        for (uint64_t t = 20'500; t < 40'000; t += 1'000) {
            laptop.machine.At(t, [&] { profiles.push_back(Profile(laptop)); });
        }
        RunCleanly(laptop, 40'000);
        EXPECT_LE(highest, 190.5f);
        EXPECT_EQ(profiles, std::vector<std::string>(profiles.size(), "balanced"));
        if (wrap) {
            EXPECT_GT(g_wrappedReadings, 0u);
        }
    }
}

// --- The driver's scale.

TEST(HostileDriver, ScaleZeroAndAllOnes) {
    struct Case {
        DWORD scale;
        double busy;
        Actuators at10;
    } cases[] = {
        // Every average stays 0.
        {0, kGameBusy, {"power_saver", true}},
        // A browser's 4 % times 2^32 is far above every threshold, and stays finite.
        {0xFFFFFFFF, 0.04, {"balanced", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        Laptop laptop;
        laptop.driver.scale = c.scale;
        DWORD app = laptop.StartProcess(L"app.exe");
        laptop.ShowWindow(app, {0, 0, 1920, 1040});
        laptop.SetBusyAt(0, app, c.busy);
        float highest = 0;
        WatchAverages(laptop, 10'000, &highest);
        Actuators at10;
        laptop.machine.At(10'500, [&] { at10 = Now(laptop); });
        RunCleanly(laptop, 11'000);
        EXPECT_EQ(at10, c.at10);
        EXPECT_TRUE(std::isfinite(highest));
    }
}

// --- The display component.

// Another client changes the record between the agent's get and set. The set writes back
// what the get returned, with Enabled and Level replaced, as a read-modify-write does; the
// copy holds what the agent's read saw, and the release puts that back.
TEST(HostileComponent, RecordChangesBetweenAGetAndASet) {
    Laptop laptop;
    laptop.machine.faults.FailWhen([&](const sim::CallInfo& c) {
        if (c.name == "IDisplayControl::SetDataBlock") {
            laptop.display.record.Field4 = 0x99;
            laptop.display.record.Field16 = 0x77;
        }
        return false;
    });
    // Quiet until a game starts at 5 s: engaged at the first tick, released once the
    // game's average reaches 20.
    BacklightRecord engaged{};
    std::optional<DWORD> copiedLevel;
    laptop.machine.At(1'500, [&] {
        engaged = laptop.display.record;
        copiedLevel = laptop.registry.GetDword(HKEY_CURRENT_USER, kUserKey, L"BacklightValue2");
    });
    laptop.machine.At(5'000, [&] {
        DWORD game = laptop.StartProcess(L"game.exe");
        laptop.ShowWindow(game, {0, 0, 1920, 1040});
        laptop.gpu.SetBusy(test::kHardwareAdapter, game, 0, kGameBusy);
    });
    RunCleanly(laptop, 12'000);
    EXPECT_EQ(engaged.Enabled, 1u);
    EXPECT_EQ(engaged.Level, 5u);
    EXPECT_EQ(engaged.Field4, test::kUserRecord.Field4);
    EXPECT_EQ(engaged.Field16, test::kUserRecord.Field16);
    EXPECT_EQ(copiedLevel, test::kUserRecord.Level);
    EXPECT_EQ(laptop.display.record.Enabled, 1u);
    EXPECT_EQ(laptop.display.record.Level, test::kUserRecord.Level);
    EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kUserKey));
}

}  // namespace
