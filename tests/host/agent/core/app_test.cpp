// Start-up, window procedure, tick gate and shutdown of the agent, run through its
// message loop on the simulated laptop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "agent/core/tick.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

// Runs fn against the live agent at time t (inside its message loop).
void AtAgent(Laptop& laptop, uint64_t t, std::function<void(CKORVAApp&)> fn) {
    laptop.machine.At(t, [fn] { fn(*g_pApp); });
}

TEST(AgentShell, RunsUntilClosedFromOutsideAndLeaksNothingButTheMutex) {
    Laptop laptop;
    laptop.CloseAgentAt(10'500);
    sim::ProgramResult r = laptop.RunAgent();
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
    EXPECT_EQ(r.comInitsAtExit, 0);
    EXPECT_EQ(r.localAllocsAtExit, 0u);
    EXPECT_TRUE(laptop.power.registrations.empty());
    EXPECT_TRUE(laptop.machine.misuse.empty());
    // One tick a second, each re-armed by the one before, and the last kill on close.
    EXPECT_EQ(laptop.machine.faults.Count("SetTimer"), 11u);
}

TEST(AgentShell, SecondStartInTheSameSessionEndsAtOnceAndTouchesNothing) {
    Laptop laptop;
    sim::ProgramResult second;
    size_t journalBefore = 0;
    uint64_t windowsBefore = 0;
    laptop.machine.At(2'500, [&] {
        journalBefore = laptop.machine.journal.Entries().size();
        windowsBefore = laptop.machine.faults.Count("CreateWindowExW");
        second = laptop.RunAgent();
    });
    laptop.CloseAgentAt(3'000);
    sim::ProgramResult first = laptop.RunAgent();

    EXPECT_TRUE(first.Ended());
    EXPECT_TRUE(second.Ended());
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(laptop.machine.faults.Count("CreateWindowExW"), windowsBefore);
    EXPECT_EQ(laptop.machine.faults.Count("CoInitializeEx"), 1u);
    // Only the first agent's own doings follow its start; the second changed nothing.
    for (size_t i = journalBefore; i < laptop.machine.journal.Entries().size(); ++i) {
        EXPECT_GE(laptop.machine.journal.Entries()[i].time, 3'000u);
    }
}

TEST(AgentShell, InstanceMutexBelongsToTheSessionNamespace) {
    sim::Machine machine;
    auto create = [&](DWORD session, DWORD* error) {
        machine.RunProgram(L"t.exe", session, [&] {
            HANDLE h = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
            *error = GetLastError();
            return h ? 0 : 1;
        });
    };
    machine.RunProgram(L"agent.exe", 1, [&] {
        HANDLE mine = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        DWORD sameSession = 0, otherSession = 0;
        create(1, &sameSession);
        create(2, &otherSession);
        EXPECT_EQ(sameSession, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        EXPECT_EQ(otherSession, static_cast<DWORD>(ERROR_SUCCESS));
        return mine ? 0 : 1;
    });
    // Gone with its last handle: a later start in session 1 creates it anew.
    DWORD later = 0;
    create(1, &later);
    EXPECT_EQ(later, static_cast<DWORD>(ERROR_SUCCESS));
}

// Each start-up step that can fail ends the agent with status 0, before it has changed
// anything on the machine.
TEST(AgentShell, FailedStartUpStepsEndWithStatusZeroAndChangeNothing) {
    for (const char* call : {"CreateMutexW", "CoInitializeEx", "RegisterClassExW",
                             "CreateWindowExW", "ProcessIdToSessionId"}) {
        SCOPED_TRACE(call);
        Laptop laptop;
        laptop.machine.faults.Fail(call);
        sim::ProgramResult r = laptop.RunAgent();
        EXPECT_TRUE(r.Ended());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(laptop.machine.faults.Count("RegOpenKeyExW"), 0u);
        EXPECT_EQ(laptop.machine.faults.Count("SetTimer"), 0u);
        EXPECT_TRUE(laptop.machine.journal.Entries().empty());
    }
}

TEST(AgentShell, CoInitializeExAnswersAsWindowsDoes) {
    sim::Machine machine;
    machine.RunProgram(L"t.exe", 1, [&machine] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(machine.Self().comInitCount, 0);
        return 0;
    });
}

TEST(AgentShell, PowerBroadcastsKeepTheBatteryFlag) {
    Laptop laptop;
    BOOL afterPlug = TRUE, afterUnknown = TRUE, afterFailedRead = TRUE, afterResume = FALSE;
    laptop.SetAcLineAt(1'100, 1);
    AtAgent(laptop, 1'200, [&](CKORVAApp& app) { afterPlug = app.m_OnBattery; });
    laptop.SetAcLineAt(1'300, 255);
    AtAgent(laptop, 1'400, [&](CKORVAApp& app) { afterUnknown = app.m_OnBattery; });
    laptop.machine.At(1'500, [&] {
        laptop.supply.acLineStatus = 0;
        laptop.machine.faults.Fail("GetSystemPowerStatus");
        laptop.supply.SetAcLine(0);
    });
    AtAgent(laptop, 1'600, [&](CKORVAApp& app) { afterFailedRead = app.m_OnBattery; });
    laptop.machine.At(1'700, [&] {
        laptop.machine.faults.Clear();
        laptop.supply.Resume();
    });
    AtAgent(laptop, 1'800, [&](CKORVAApp& app) { afterResume = app.m_OnBattery; });
    laptop.CloseAgentAt(2'000);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_FALSE(afterPlug);
    EXPECT_FALSE(afterUnknown);
    EXPECT_FALSE(afterFailedRead);
    EXPECT_TRUE(afterResume);
}

TEST(AgentShell, StartingOnMainsWaitsForABroadcast) {
    Laptop laptop;
    laptop.supply.acLineStatus = 1;
    BOOL atStart = TRUE;
    AtAgent(laptop, 500, [&](CKORVAApp& app) { atStart = app.m_OnBattery; });
    laptop.CloseAgentAt(600);
    laptop.RunAgent();
    EXPECT_FALSE(atStart);
}

TEST(AgentShell, MarkerNotificationsRetestTheActiveSchemeWhateverTheyCarry) {
    Laptop laptop;
    std::vector<BOOL> seen;
    auto look = [&](uint64_t t) {
        AtAgent(laptop, t, [&](CKORVAApp& app) { seen.push_back(app.m_OwnSchemeActive); });
    };
    HWND agent = nullptr;
    auto send = [&](const GUID& setting, DWORD value, bool nullRecord = false) {
        struct {
            POWERBROADCAST_SETTING head;
            DWORD more;
        } record{};
        record.head.PowerSetting = setting;
        record.head.DataLength = 4;
        std::memcpy(record.head.Data, &value, 4);
        agent = laptop.AgentWindow();
        laptop.windows.Send(agent, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                            nullRecord ? 0 : reinterpret_cast<LPARAM>(&record));
    };
    look(100);
    laptop.machine.At(200, [&] {
        laptop.power.active = test::kBalanced;  // switched without a notification yet
        send(test::Guid(L"{00000000-1111-2222-3333-444444444444}"), 0);  // another setting
        send(test::kMarker, 0, /*nullRecord=*/true);  // a record the sender forgot
    });
    look(300);
    // The value says "agent's scheme" but the active scheme decides.
    laptop.machine.At(400, [&] { send(test::kMarker, 1043); });
    look(500);
    laptop.machine.At(600, [&] {
        laptop.power.active = test::kAgentSchemeId;
        send(test::kMarker, 0);
    });
    look(700);
    laptop.CloseAgentAt(800);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_EQ(seen, (std::vector<BOOL>{TRUE, TRUE, FALSE, TRUE}));
}

// The gate, decided afresh on every tick from the two flags and the console session.
TEST(AgentShell, ClosedGateRunsTheDeactivationOnceThenOnlyPolls) {
    Laptop laptop;
    struct Seen {
        BOOL boosted;
        LoadLevel level;
        LONGLONG lastSample;
        size_t processes;
    } afterFirstClosed{}, afterSecondClosed{};
    uint64_t powerCallsAfterFirst = 0;
    AtAgent(laptop, 1'500, [&](CKORVAApp& app) {
        // A working agent's state, then the user plugs in.
        app.m_Boosted = TRUE;
        app.m_LoadLevel = LoadLevelHigh;
        app.m_LastSampleTime = 1234;
        app.AddProcessRecord(4242);
        laptop.supply.SetAcLine(1);
    });
    AtAgent(laptop, 2'050, [&](CKORVAApp& app) {
        afterFirstClosed = {app.m_Boosted, app.m_LoadLevel, app.m_LastSampleTime,
                            app.m_Processes.size()};
        powerCallsAfterFirst = laptop.machine.faults.Count("WTSGetActiveConsoleSessionId");
    });
    AtAgent(laptop, 3'050, [&](CKORVAApp& app) {
        afterSecondClosed = {app.m_Boosted, app.m_LoadLevel, app.m_LastSampleTime,
                             app.m_Processes.size()};
    });
    laptop.CloseAgentAt(3'100);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_FALSE(afterFirstClosed.boosted);
    EXPECT_EQ(afterFirstClosed.level, LoadLevelLow);
    EXPECT_EQ(afterFirstClosed.lastSample, 0);
    EXPECT_EQ(afterFirstClosed.processes, 0u);
    EXPECT_EQ(afterSecondClosed.processes, 0u);
    // With a flag down the console is asked only to re-arm.
    EXPECT_EQ(laptop.machine.faults.Count("WTSGetActiveConsoleSessionId"),
              powerCallsAfterFirst + 1);
}

TEST(AgentShell, ConsoleSessionLeavingEndsTheAgentThroughItsWindow) {
    for (DWORD console : {2u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(console);
        Laptop laptop;
        laptop.machine.At(1'500, [&] { laptop.machine.consoleSessionId = console; });
        laptop.machine.At(60'000, [] { FAIL() << "the agent did not end"; });
        laptop.machine.faults.record = true;
        sim::ProgramResult r = laptop.RunAgent();
        ASSERT_TRUE(r.Ended());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_LT(laptop.machine.Now(), 2'100u);
        // The closing tick posted WM_CLOSE and did not re-arm.
        const auto& calls = laptop.machine.faults.calls;
        auto post = std::find_if(calls.begin(), calls.end(),
                                 [](const sim::CallInfo& c) { return c.name == "PostMessageW"; });
        ASSERT_NE(post, calls.end());
        EXPECT_TRUE(std::none_of(post, calls.end(),
                                 [](const sim::CallInfo& c) { return c.name == "SetTimer"; }));
    }
}

TEST(AgentShell, TimerCallbackWithAnotherIdentifierDoesNothing) {
    Laptop laptop;
    uint64_t callsBefore = 0, callsAfter = 0;
    laptop.machine.At(1'500, [&] {
        callsBefore = laptop.machine.faults.GlobalCount();
        OnSamplingTimer(laptop.AgentWindow(), WM_TIMER, 7, 0);
        callsAfter = laptop.machine.faults.GlobalCount();
    });
    laptop.CloseAgentAt(1'600);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_EQ(callsAfter, callsBefore);
}

// A laptop on which the agent works from its second tick on: a game on screen, busy all
// the time, a promotion threshold of 30 and a backlight threshold above any load, so that
// from the tick at 2 s the profile is boosted and the backlight saving engaged.
void KeepTheAgentBusy(Laptop& laptop) {
    DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1040});
    laptop.SetBusyAt(0, game, 1.0);
    laptop.registry.SetDword(HKEY_LOCAL_MACHINE, test::kSettingsKey, L"PromoteThreshold", 30);
    laptop.registry.SetDword(HKEY_LOCAL_MACHINE, test::kSettingsKey, L"DemoteThreshold", 20);
    laptop.registry.SetDword(HKEY_LOCAL_MACHINE, test::kSettingsKey, L"BacklightThreshold", 1000);
}

// The battery values of the processor settings in the agent's scheme are these.
bool SchemeHolds(Laptop& laptop, const DWORD (&values)[test::kProcessorSettingCount]) {
    for (int i = 0; i < test::kProcessorSettingCount; ++i) {
        if (laptop.power.DcValue(test::kAgentSchemeId, test::kProcessorSubgroupId,
                                 test::kProcessorSettingIds[i]) != values[i]) {
            return false;
        }
    }
    return true;
}

bool CopyKept(Laptop& laptop) {
    return laptop.registry.KeyExists(HKEY_CURRENT_USER, test::kSettingsKey);
}

// What a start-up leaves: the Power saver profile, the user's record and no copy. The
// agent starts on mains, so that its gate stays shut, and is closed before a tick.
void ExpectTheNextStartRestores(Laptop& laptop) {
    laptop.machine.faults.Clear();
    laptop.machine.consoleSessionId = test::kSession;
    laptop.supply.acLineStatus = AC_LINE_ONLINE;
    laptop.CloseAgentAt(laptop.machine.Now() + 500);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_TRUE(SchemeHolds(laptop, test::kPowerSaverDc));
    EXPECT_EQ(laptop.display.record.Enabled, test::kUserRecord.Enabled);
    EXPECT_EQ(laptop.display.record.Level, test::kUserRecord.Level);
    EXPECT_FALSE(CopyKept(laptop));
}

// Start-up and shutdown where a step fails or the world changes at an awkward moment.
TEST(AgentShell, StartUpAndShutdownEdgeCases) {
    struct Seen {
        BOOL ownScheme = -1;
        BOOL onBattery = -1;
        LONGLONG lastSample = 0;
    };
    struct Case {
        const char* what;
        std::function<void(Laptop&, Seen&)> arrange;
        std::function<void(Laptop&, const sim::ProgramResult&, const Seen&)> check;
    };
    const Case cases[] = {
        // Start-up goes on; the scheme flag keeps its first value whatever the user
        // activates, and nothing is unregistered at exit.
        {"the notification is not registered",
         [](Laptop& l, Seen& seen) {
             l.machine.faults.Fail("RegisterPowerSettingNotification");
             l.SwitchSchemeAt(1'500, test::kBalanced);
             AtAgent(l, 2'600, [&seen](CKORVAApp& app) {
                 seen.ownScheme = app.m_OwnSchemeActive;
                 seen.lastSample = app.m_LastSampleTime;
             });
             l.CloseAgentAt(2'700);
         },
         [](Laptop& l, const sim::ProgramResult& r, const Seen& seen) {
             EXPECT_TRUE(l.power.active && sim::SameGuid(*l.power.active, test::kBalanced));
             EXPECT_EQ(seen.ownScheme, TRUE);
             // The tick at 2 s still found the gate open and sampled.
             EXPECT_NE(seen.lastSample, 0);
             EXPECT_EQ(l.machine.faults.Count("UnregisterPowerSettingNotification"), 0u);
             EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
         }},
        // No tick ever runs; the agent waits in its loop until its window is closed.
        {"the timer is not set",
         [](Laptop& l, Seen&) {
             l.machine.faults.Fail("SetTimer");
             l.CloseAgentAt(10'000);
         },
         [](Laptop& l, const sim::ProgramResult& r, const Seen&) {
             EXPECT_EQ(l.machine.Now(), 10'000u);
             EXPECT_EQ(l.machine.faults.Count("WTSGetActiveConsoleSessionId"), 0u);
             EXPECT_EQ(l.machine.faults.Count("CreateToolhelp32Snapshot"), 0u);
             EXPECT_TRUE(l.machine.journal.OfKind("backlight").empty());
             EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
         }},
        // The battery flag is read again; the scheme flag waits for a notification.
        {"resume from sleep",
         [](Laptop& l, Seen& seen) {
             l.machine.At(1'500, [&l] {
                 l.power.active = test::kBalanced;  // changed while asleep, unannounced
                 l.supply.acLineStatus = AC_LINE_ONLINE;
                 l.supply.Resume();
             });
             AtAgent(l, 1'600, [&seen](CKORVAApp& app) {
                 seen.ownScheme = app.m_OwnSchemeActive;
                 seen.onBattery = app.m_OnBattery;
             });
             l.CloseAgentAt(1'700);
         },
         [](Laptop&, const sim::ProgramResult&, const Seen& seen) {
             EXPECT_EQ(seen.onBattery, FALSE);
             EXPECT_EQ(seen.ownScheme, TRUE);
         }},
        // The tick at 3 s finds the gate open and the console gone when it re-arms: it
        // posts WM_CLOSE and leaves the actuators as they are for the next start.
        {"the console session changes inside an open tick",
         [](Laptop& l, Seen&) {
             KeepTheAgentBusy(l);
             l.machine.faults.FailWhen([&l](const sim::CallInfo& c) {
                 if (c.name == "CreateToolhelp32Snapshot" && l.machine.Now() == 3'000) {
                     l.machine.consoleSessionId = 2;
                 }
                 return false;
             });
         },
         [](Laptop& l, const sim::ProgramResult&, const Seen&) {
             EXPECT_EQ(l.machine.Now(), 3'000u);
             EXPECT_EQ(l.machine.faults.Count("PostMessageW"), 1u);
             EXPECT_TRUE(SchemeHolds(l, test::kBalancedDc));
             EXPECT_EQ(l.display.record.Level, 5u);
             EXPECT_TRUE(CopyKept(l));
             ExpectTheNextStartRestores(l);
         }},
        // Shutdown touches no actuator; the next start resets both.
        {"the window is closed from outside",
         [](Laptop& l, Seen&) {
             KeepTheAgentBusy(l);
             l.CloseAgentAt(2'500);
         },
         [](Laptop& l, const sim::ProgramResult&, const Seen&) {
             EXPECT_TRUE(SchemeHolds(l, test::kBalancedDc));
             EXPECT_EQ(l.display.record.Level, 5u);
             EXPECT_TRUE(CopyKept(l));
             ExpectTheNextStartRestores(l);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        Seen seen;
        c.arrange(laptop, seen);
        laptop.machine.At(60'000, [] { FAIL() << "the agent did not end"; });
        sim::ProgramResult r = laptop.RunAgent();
        ASSERT_TRUE(r.Ended());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(laptop.machine.misuse.empty());
        c.check(laptop, r, seen);
    }
}

TEST(AgentShell, SamplingIntervalZeroRunsAtThePlatformMinimum) {
    Laptop laptop;
    laptop.registry.SetDword(HKEY_LOCAL_MACHINE, test::kSettingsKey, L"SamplingInterval", 0);
    laptop.CloseAgentAt(105);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    // Ten ticks of 10 ms in the first 105 ms.
    EXPECT_EQ(laptop.machine.faults.Count("KillTimer"), 10u + 1u);
}

}  // namespace
