// Backlight power saving: the component operations, engage and release with the user's
// values kept in the per-user registry, and what survives failures and crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/actuate/backlight.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

const std::wstring kKey = L"SOFTWARE\\Velmar\\Tarnis";
const BacklightRecord kSavingRecord = {1, 0x44, 0x88, 5, 0x1616};

std::optional<DWORD> Stored(Laptop& laptop, const wchar_t* name) {
    return laptop.registry.GetDword(HKEY_CURRENT_USER, kKey, name);
}

// The laptop as an engaged run leaves it: the user's values saved, the record saving.
void LeaveEngaged(Laptop& laptop, DWORD enabled, DWORD level) {
    laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue1", enabled);
    laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2", level);
    laptop.display.record = kSavingRecord;
}

// Nothing of the component is left held, and nothing was used the wrong way.
void ExpectBalanced(Laptop& laptop) {
    EXPECT_EQ(laptop.display.References(), 0u);
    EXPECT_EQ(laptop.display.OpenSessions(), 0);
    EXPECT_TRUE(laptop.machine.misuse.empty()) << laptop.machine.misuse.front();
}

// Enabled goes back as 0 or 1; Level and the fields the agent does not know as they were.
void ExpectUserRecord(const BacklightRecord& r, DWORD enabled, DWORD level) {
    EXPECT_EQ(r.Enabled, enabled ? 1u : 0u);
    EXPECT_EQ(r.Level, level);
    EXPECT_EQ(r.Field4, 0x44u);
    EXPECT_EQ(r.Field8, 0x88u);
    EXPECT_EQ(r.Field16, 0x1616u);
}

TEST(BacklightSaving, EngageThenReleasePutsTheUsersValuesBack) {
    for (DWORD enabled : {0u, 1u, 7u}) {
        SCOPED_TRACE(enabled);
        Laptop laptop;
        laptop.display.record.Enabled = enabled;
        laptop.display.record.Level = 9;
        BOOL afterEngage = -1;
        BOOL afterRelease = -1;
        std::optional<DWORD> stored1, stored2;
        BacklightRecord engaged{};
        sim::ProgramResult r = laptop.RunOnApp([&](CKORVAApp& app) {
            app.SetBacklightSaving(FALSE);
            afterEngage = app.m_BacklightSaving;
            stored1 = Stored(laptop, L"BacklightValue1");
            stored2 = Stored(laptop, L"BacklightValue2");
            engaged = laptop.display.record;
            app.SetBacklightSaving(TRUE);
            afterRelease = app.m_BacklightSaving;
        });
        ASSERT_TRUE(r.Ended());
        EXPECT_EQ(afterEngage, TRUE);
        // Stored as read, not as it will be restored.
        EXPECT_EQ(stored1, enabled);
        EXPECT_EQ(stored2, 9u);
        EXPECT_EQ(engaged.Enabled, 1u);
        EXPECT_EQ(engaged.Level, 5u);
        EXPECT_EQ(engaged.Field8, 0x88u);
        EXPECT_EQ(afterRelease, FALSE);
        ExpectUserRecord(laptop.display.record, enabled, 9);
        EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
        EXPECT_TRUE(laptop.registry.KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Velmar"));
        EXPECT_TRUE(r.handlesAtExit.empty());
        // An engage reads and writes through two objects, a release through one.
        EXPECT_EQ(laptop.display.created, 3);
        ExpectBalanced(laptop);
    }
}

TEST(BacklightSaving, ReleaseWithoutAUsableCopyRestoresNothingAndDeletesTheKey) {
    struct Case {
        const char* name;
        std::optional<DWORD> value1, value2;
    };
    const Case cases[] = {
        {"no copy", std::nullopt, std::nullopt},    {"only the first value", 1, std::nullopt},
        {"only the second value", std::nullopt, 4}, {"first value all ones", 0xFFFFFFFF, 4},
        {"second value all ones", 1, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Laptop laptop;
        laptop.display.record = kSavingRecord;
        if (c.value1) {
            laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue1", *c.value1);
        }
        if (c.value2) {
            laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2", *c.value2);
        }
        BOOL saving = -1;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.m_BacklightSaving = TRUE;
            app.SetBacklightSaving(TRUE);
            saving = app.m_BacklightSaving;
        });
        EXPECT_EQ(saving, FALSE);
        EXPECT_EQ(laptop.display.created, 0);
        EXPECT_EQ(laptop.display.record.Level, 5u);
        EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
        // The key above, created on the way, stays.
        EXPECT_TRUE(laptop.registry.KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Velmar"));
    }
}

TEST(BacklightSaving, EngageThatCannotReadOrWriteTheRecordLeavesTheSavingOff) {
    struct Case {
        const char* name;
        const char* failing;  // empty: the component is not installed
    };
    const Case cases[] = {
        {"component missing", ""},
        {"creation refused", "CoCreateInstance"},
        {"session refused", "IDisplayControl::OpenSession"},
        {"get refused", "IDisplayControl::GetDataBlock"},
        // The record read back still holds the user's values: the copy goes again.
        {"set refused", "IDisplayControl::SetDataBlock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Laptop laptop;
        if (*c.failing) {
            laptop.machine.faults.Fail(c.failing);
        } else {
            laptop.display.Uninstall();
        }
        BOOL saving = -1;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.SetBacklightSaving(FALSE);
            saving = app.m_BacklightSaving;
        });
        EXPECT_EQ(saving, FALSE);
        ExpectUserRecord(laptop.display.record, 1, 3);
        EXPECT_FALSE(Stored(laptop, L"BacklightValue1").has_value());
        EXPECT_FALSE(Stored(laptop, L"BacklightValue2").has_value());
        ExpectBalanced(laptop);
    }
}

TEST(BacklightSaving, EngageWhoseCopyCannotBeStoredDoesNotEngage) {
    for (uint64_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        Laptop laptop;
        laptop.machine.faults.FailNth("RegSetValueExW", nth);
        BOOL saving = -1;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.SetBacklightSaving(FALSE);
            saving = app.m_BacklightSaving;
        });
        EXPECT_EQ(saving, FALSE);
        ExpectUserRecord(laptop.display.record, 1, 3);
        EXPECT_EQ(laptop.machine.faults.Count("IDisplayControl::SetDataBlock"), 0u);
    }
}

// A value of the user's record that reads as the missing-value marker could not be told
// from a missing one in the copy, and the release would leave the saving's values in the
// record. No tick engages over it; once the record holds values that can be kept, the
// next tick engages and the release puts them back.
TEST(BacklightSaving, NoEngageOverARecordHoldingTheMissingValueMarker) {
    struct Case {
        const char* name;
        DWORD enabled, level;
    };
    for (const Case& c : {Case{"Enabled", 0xFFFFFFFF, 7}, Case{"Level", 1, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.name);
        Laptop laptop;
        laptop.display.record.Enabled = c.enabled;
        laptop.display.record.Level = c.level;
        BOOL savingWhileMarked = -1;
        std::optional<DWORD> storedWhileMarked;
        BacklightRecord whileMarked{};
        laptop.machine.At(3'500, [&] {
            savingWhileMarked = g_pApp->m_BacklightSaving;
            storedWhileMarked = Stored(laptop, L"BacklightValue2");
            whileMarked = laptop.display.record;
            // The user picks values that can be kept.
            laptop.display.record.Enabled = 0;
            laptop.display.record.Level = 6;
        });
        BacklightRecord afterwards{};
        laptop.machine.At(5'500, [&] { afterwards = laptop.display.record; });
        laptop.SetAcLineAt(6'500, 1);
        laptop.CloseAgentAt(8'500);
        ASSERT_TRUE(laptop.RunAgent().Ended());
        EXPECT_EQ(savingWhileMarked, FALSE);
        EXPECT_FALSE(storedWhileMarked.has_value());
        EXPECT_EQ(whileMarked.Enabled, c.enabled);
        EXPECT_EQ(whileMarked.Level, c.level);
        EXPECT_EQ(afterwards.Level, kSavingLevel);
        ExpectUserRecord(laptop.display.record, 0, 6);
        EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
        ExpectBalanced(laptop);
    }
}

TEST(BacklightSaving, KeyThatCannotBeCreatedSkipsEverything) {
    Laptop laptop;
    LeaveEngaged(laptop, 1, 8);
    laptop.machine.faults.Fail("RegCreateKeyW");
    BOOL afterRelease = -1;
    BOOL afterEngage = -1;
    laptop.RunOnApp([&](CKORVAApp& app) {
        app.m_BacklightSaving = TRUE;
        app.SetBacklightSaving(TRUE);
        afterRelease = app.m_BacklightSaving;
        app.m_BacklightSaving = FALSE;
        app.SetBacklightSaving(FALSE);
        afterEngage = app.m_BacklightSaving;
    });
    EXPECT_EQ(afterRelease, TRUE);
    EXPECT_EQ(afterEngage, FALSE);
    EXPECT_EQ(laptop.display.created, 0);
    EXPECT_EQ(Stored(laptop, L"BacklightValue2"), 8u);
}

// A restore that does not happen keeps the copy and the saving counted as engaged, so
// no engage can store the saving values over the user's; a later release restores.
TEST(BacklightSaving, FailedRestoreKeepsTheCopyUntilARestoreSucceeds) {
    for (const char* failing : {"", "CoCreateInstance", "IDisplayControl::OpenSession",
                                "IDisplayControl::GetDataBlock", "IDisplayControl::SetDataBlock"}) {
        SCOPED_TRACE(failing);
        Laptop laptop;
        LeaveEngaged(laptop, 7, 8);
        if (*failing) {
            laptop.machine.faults.Fail(failing);
        } else {
            laptop.display.Uninstall();
        }
        BOOL afterFailed = -1;
        BOOL afterRetry = -1;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.m_BacklightSaving = TRUE;
            app.SetBacklightSaving(TRUE);
            afterFailed = app.m_BacklightSaving;
            EXPECT_EQ(laptop.display.record.Level, 5u);
            EXPECT_EQ(Stored(laptop, L"BacklightValue1"), 7u);
            EXPECT_EQ(Stored(laptop, L"BacklightValue2"), 8u);

            laptop.machine.faults.Clear();
            laptop.display.Install();
            app.SetBacklightSaving(TRUE);
            afterRetry = app.m_BacklightSaving;
        });
        EXPECT_EQ(afterFailed, TRUE);
        EXPECT_EQ(afterRetry, FALSE);
        ExpectUserRecord(laptop.display.record, 7, 8);
        EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
        ExpectBalanced(laptop);
    }
}

// Whatever step fails: no set after a failed get, a session closed exactly when it was
// opened, an object released exactly when it was created.
TEST(BacklightComponent, EveryFailureLeavesSessionsAndReferencesBalanced) {
    struct Case {
        const char* failing;
        uint64_t creations, closes, releases, sets;
        BOOL result;
    };
    const Case cases[] = {
        {"", 1, 1, 1, 1, TRUE},
        {"CoCreateInstance", 0, 0, 0, 0, FALSE},
        {"IDisplayControl::OpenSession", 1, 0, 1, 0, FALSE},
        {"IDisplayControl::GetDataBlock", 1, 1, 1, 0, FALSE},
        {"IDisplayControl::SetDataBlock", 1, 1, 1, 1, FALSE},
        // Its result is not what the operation reports.
        {"IDisplayControl::CloseSession", 1, 1, 1, 1, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Laptop laptop;
        if (*c.failing) {
            laptop.machine.faults.Fail(c.failing);
        }
        BOOL wrote = -1;
        BOOL read = -1;
        DWORD enabled = 0xAAAA, level = 0xBBBB;
        laptop.RunOnApp([&](CKORVAApp&) {
            wrote = WriteBacklightSetting(0, 2);
            read = ReadBacklightSetting(&enabled, &level);
        });
        const auto& f = laptop.machine.faults;
        EXPECT_EQ(wrote, c.result);
        EXPECT_EQ(laptop.display.created, static_cast<int>(2 * c.creations));
        EXPECT_EQ(f.Count("IDisplayControl::CloseSession"), 2 * c.closes);
        EXPECT_EQ(f.Count("IDisplayControl::Release"), 2 * c.releases);
        EXPECT_EQ(f.Count("IDisplayControl::SetDataBlock"), c.sets);
        if (read) {
            EXPECT_EQ(enabled, laptop.display.record.Enabled);
            EXPECT_EQ(level, laptop.display.record.Level);
        } else {
            // Outputs are written only on success.
            EXPECT_EQ(enabled, 0xAAAAu);
            EXPECT_EQ(level, 0xBBBBu);
        }
        EXPECT_EQ(laptop.display.record.Level, c.result ? 2u : test::kUserRecord.Level);
        ExpectBalanced(laptop);
    }
}

TEST(BacklightComponent, IsCalledBySlotWithItsIdentifiersKindAndSize) {
    Laptop laptop;
    laptop.RunOnApp([&](CKORVAApp&) {
        IDisplayControl* control = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_DisplayControlServer, nullptr, CLSCTX_SERVER,
                                   IID_IDisplayControl, reinterpret_cast<void**>(&control)),
                  S_OK);
        // A client that knows only the slot numbers reaches the same methods.
        void** slots = *reinterpret_cast<void***>(control);
        using Open = HRESULT (*)(IDisplayControl*, DWORD*, DWORD*);
        using Get = HRESULT (*)(IDisplayControl*, DWORD, DWORD, const GUID*, DWORD, void*, DWORD*);
        using Close = HRESULT (*)(IDisplayControl*, DWORD, DWORD*);
        using Release = ULONG (*)(IDisplayControl*);
        DWORD session = 0, detail = 0;
        ASSERT_EQ(reinterpret_cast<Open>(slots[20])(control, &session, &detail), S_OK);
        BacklightRecord record{};
        EXPECT_EQ(reinterpret_cast<Get>(slots[23])(control, session, 2, &kBacklightDataId, 20,
                                                   &record, &detail),
                  S_OK);
        EXPECT_EQ(record.Level, test::kUserRecord.Level);
        // A wrong kind, size or identifier is refused, as a real component refuses it.
        EXPECT_LT(control->GetDataBlock(session, 3, &kBacklightDataId, 20, &record, &detail), 0);
        EXPECT_LT(control->SetDataBlock(session, 2, &kBacklightDataId, 16, &record, &detail), 0);
        EXPECT_LT(
            control->GetDataBlock(session, 2, &CLSID_DisplayControlServer, 20, &record, &detail),
            0);
        EXPECT_EQ(reinterpret_cast<Close>(slots[21])(control, session, &detail), S_OK);
        EXPECT_LT(control->GetDataBlock(session, 2, &kBacklightDataId, 20, &record, &detail), 0);
        EXPECT_EQ(reinterpret_cast<Release>(slots[2])(control), 0u);
    });
    ExpectBalanced(laptop);
}

TEST(BacklightStartup, ReleasesWhatAnEarlierRunLeftEngaged) {
    Laptop laptop;
    LeaveEngaged(laptop, 7, 8);
    // Closed before the first tick, whose policy would engage the saving again.
    laptop.CloseAgentAt(500);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    ExpectUserRecord(laptop.display.record, 7, 8);
    EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
    ExpectBalanced(laptop);
}

// The start-up release finds the component gone: the copy stays and the saving counts as
// engaged, so once the component is back, the first closed tick restores the values.
TEST(BacklightStartup, FailedStartupReleaseIsRetriedByTheClosedGate) {
    Laptop laptop;
    LeaveEngaged(laptop, 1, 8);
    laptop.display.Uninstall();
    BOOL savingAtStart = -1;
    laptop.machine.At(500, [&] { savingAtStart = g_pApp->m_BacklightSaving; });
    laptop.machine.At(2'500, [&] { laptop.display.Install(); });
    laptop.SetAcLineAt(3'500, 1);
    std::optional<DWORD> storedBeforePlug;
    laptop.machine.At(3'400, [&] { storedBeforePlug = Stored(laptop, L"BacklightValue2"); });
    laptop.CloseAgentAt(6'500);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_EQ(savingAtStart, TRUE);
    // The gate stayed open while the component was back: nothing retried it yet.
    EXPECT_EQ(storedBeforePlug, 8u);
    ExpectUserRecord(laptop.display.record, 1, 8);
    EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
    ExpectBalanced(laptop);
}

// Runs fn on a fresh application object and answers the global numbers of the first
// and last platform call that fn made.
std::pair<uint64_t, uint64_t> CallRange(Laptop& laptop, const std::function<void(CKORVAApp&)>& fn) {
    std::pair<uint64_t, uint64_t> range;
    laptop.RunOnApp([&](CKORVAApp& app) {
        range.first = laptop.machine.faults.GlobalCount() + 1;
        fn(app);
        range.second = laptop.machine.faults.GlobalCount();
    });
    return range;
}

// The agent's process ends before each platform call of an engage or a release in turn;
// the machine keeps its state and the next agent's start-up puts the user's values back.
TEST(BacklightCrash, UsersValuesSurviveAnEndAtEveryCallOfEngageAndRelease) {
    struct Case {
        const char* name;
        bool startEngaged;
        BOOL release;
    };
    for (const Case& c : {Case{"engage", false, FALSE}, Case{"release", true, TRUE}}) {
        SCOPED_TRACE(c.name);
        auto prepare = [&](Laptop& laptop) {
            laptop.display.record.Enabled = 7;
            laptop.display.record.Level = 9;
            if (c.startEngaged) {
                LeaveEngaged(laptop, 7, 9);
            }
        };
        auto operation = [&](CKORVAApp& app) {
            app.m_BacklightSaving = c.startEngaged;
            app.SetBacklightSaving(c.release);
        };
        std::pair<uint64_t, uint64_t> range;
        {
            Laptop dry;
            prepare(dry);
            range = CallRange(dry, operation);
        }
        ASSERT_GT(range.second, range.first);
        for (uint64_t kill = range.first; kill <= range.second + 1; ++kill) {
            SCOPED_TRACE(kill);
            Laptop laptop;
            prepare(laptop);
            laptop.machine.faults.KillBeforeCall(kill);
            // The last kill point falls after the operation, as the process goes on.
            EXPECT_TRUE(laptop.RunOnApp(operation).killed);
            laptop.machine.faults.Clear();
            // On mains the gate stays shut, so only the start-up release acts.
            laptop.supply.acLineStatus = 1;
            laptop.CloseAgentAt(laptop.machine.Now() + 1'500);
            ASSERT_TRUE(laptop.RunAgent().Ended());
            // Untouched, or restored as 0 or 1.
            EXPECT_TRUE(laptop.display.record.Enabled == 7 || laptop.display.record.Enabled == 1)
                << laptop.display.record.Enabled;
            EXPECT_EQ(laptop.display.record.Level, 9u);
            EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
            ExpectBalanced(laptop);
        }
    }
}

}  // namespace
