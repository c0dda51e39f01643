// The user's backlight values under registry failures: a copy that cannot be read is not
// a missing copy, a start-up release that cannot reach the copy leaves the saving counted
// as engaged, so that no engage stores the saving values over the user's, and a copy that
// was put back, only half stored, or stored by an engage whose write changed nothing, is
// never put back over what the user chose since.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/actuate/backlight.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

const std::wstring kKey = L"SOFTWARE\\Velmar\\Tarnis";
const BacklightRecord kSavingRecord = {1, 0x44, 0x88, 5, 0x1616};

void LeaveEngaged(Laptop& laptop, DWORD enabled, DWORD level) {
    laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue1", enabled);
    laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2", level);
    laptop.display.record = kSavingRecord;
}

// Another program's settings under the per-user key: the key can no longer be deleted.
void KeepKey(Laptop& laptop) {
    laptop.registry.SetDword(HKEY_CURRENT_USER, kKey + L"\\Display", L"Other", 1);
}

// The user picks other values through the display settings.
void UserPicks(Laptop& laptop, DWORD enabled, DWORD level) {
    laptop.display.record.Enabled = enabled;
    laptop.display.record.Level = level;
}

// Both values present and neither the missing-value sentinel: a release would put it back.
bool UsableCopy(Laptop& laptop) {
    auto v1 = laptop.registry.GetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue1");
    auto v2 = laptop.registry.GetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2");
    return v1 && v2 && *v1 != kMissingBacklightValue && *v2 != kMissingBacklightValue;
}

// Access refused, or the system short of resources: the copy may be the only record of
// the user's values. It stays, nothing is restored, the saving counts as engaged, and
// the next release that reads it puts the values back.
TEST(BacklightCopy, AValueThatCannotBeReadKeepsTheCopyAndTheSavingEngaged) {
    for (const wchar_t* unreadable : {L"BacklightValue1", L"BacklightValue2"}) {
        SCOPED_TRACE(sim::Narrow(unreadable));
        Laptop laptop;
        LeaveEngaged(laptop, 1, 8);
        std::wstring name = unreadable;
        laptop.machine.faults.FailWhen([name](const sim::CallInfo& c) {
            return c.name == "RegQueryValueExW" && c.detail == name;
        });
        BOOL afterFailed = -1, afterRetry = -1;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.m_BacklightSaving = TRUE;
            app.SetBacklightSaving(TRUE);
            afterFailed = app.m_BacklightSaving;
            EXPECT_EQ(laptop.display.record.Level, 5u);
            EXPECT_EQ(laptop.registry.GetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2"), 8u);
            // The next release reads the copy and restores.
            laptop.machine.faults.Clear();
            app.SetBacklightSaving(TRUE);
            afterRetry = app.m_BacklightSaving;
        });
        EXPECT_EQ(afterFailed, TRUE);
        EXPECT_EQ(afterRetry, FALSE);
        EXPECT_EQ(laptop.display.record.Enabled, 1u);
        EXPECT_EQ(laptop.display.record.Level, 8u);
        EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
    }
}

// A value stored as a longer type is no usable copy, as an absent one is: the key goes.
TEST(BacklightCopy, AValueTooLongForItIsMissing) {
    Laptop laptop;
    LeaveEngaged(laptop, 1, 8);
    laptop.registry.SetValue(HKEY_CURRENT_USER, kKey, L"BacklightValue2", REG_QWORD,
                             {8, 0, 0, 0, 0, 0, 0, 0});
    BOOL saving = -1;
    laptop.RunOnApp([&](CKORVAApp& app) {
        app.m_BacklightSaving = TRUE;
        app.SetBacklightSaving(TRUE);
        saving = app.m_BacklightSaving;
    });
    EXPECT_EQ(saving, FALSE);
    EXPECT_EQ(laptop.display.created, 0);
    EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
}

// An earlier run ended while engaged, and this start cannot open the per-user key. The
// first ticks have no load, so the policy would engage: it must not read the saving
// values from the record and store them over the user's copy. Once the gate closes the
// release is tried again and puts the user's values back.
TEST(BacklightCopy, AStartupReleaseThatCannotReachTheCopyLeavesTheSavingEngaged) {
    Laptop laptop;
    LeaveEngaged(laptop, 1, 8);
    laptop.machine.faults.FailNth("RegCreateKeyW", 1);
    std::optional<DWORD> storedWhileOpen;
    BOOL savingWhileOpen = -1;
    laptop.machine.At(3'500, [&] {
        storedWhileOpen = laptop.registry.GetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2");
        savingWhileOpen = g_pApp->m_BacklightSaving;
    });
    laptop.SetAcLineAt(4'500, 1);
    laptop.CloseAgentAt(6'500);
    sim::ProgramResult r = laptop.RunAgent();
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(savingWhileOpen, TRUE);
    EXPECT_EQ(storedWhileOpen, 8u);
    EXPECT_EQ(laptop.display.record.Enabled, 1u);
    EXPECT_EQ(laptop.display.record.Level, 8u);
    EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
    EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
}

// A release that puts the user's values back, or finds no usable copy, and cannot delete
// the key leaves no usable value in it: otherwise every later start would put the old
// values back over the ones the user chose since, and an engage that ends between its
// two writes would pair a stray old value with a new one.
TEST(BacklightCopy, AKeyThatCannotBeDeletedKeepsNoOldValueForALaterRelease) {
    struct Case {
        const char* what;
        std::optional<DWORD> value1, value2;  // what an earlier run left in the key
    };
    const Case cases[] = {
        {"a copy put back", 0, 3},
        {"a stray second value", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        KeepKey(laptop);
        if (c.value1) {
            laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue1", *c.value1);
        }
        if (c.value2) {
            laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2", *c.value2);
        }
        laptop.display.record = kSavingRecord;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.m_BacklightSaving = TRUE;
            app.SetBacklightSaving(TRUE);
        });
        EXPECT_FALSE(UsableCopy(laptop));
        // The user picks 1/7. An engage ends between its two writes; the next start
        // releases with the gate shut.
        UserPicks(laptop, 1, 7);
        laptop.machine.faults.KillBefore("RegSetValueExW",
                                         laptop.machine.faults.Count("RegSetValueExW") + 2);
        EXPECT_TRUE(laptop.RunOnApp([](CKORVAApp& app) { app.SetBacklightSaving(FALSE); }).killed);
        laptop.machine.faults.Clear();
        laptop.supply.acLineStatus = 1;
        laptop.CloseAgentAt(laptop.machine.Now() + 1'500);
        ASSERT_TRUE(laptop.RunAgent().Ended());
        EXPECT_EQ(laptop.display.record.Enabled, 1u);
        EXPECT_EQ(laptop.display.record.Level, 7u);
        EXPECT_FALSE(UsableCopy(laptop));
    }
}

// The next start after a copy was put back and could not be deleted: the user's later
// choice stays.
TEST(BacklightCopy, TheNextStartDoesNotPutARestoredCopyBackAgain) {
    Laptop laptop;
    KeepKey(laptop);
    laptop.display.record.Enabled = 1;
    laptop.display.record.Level = 3;
    laptop.RunOnApp([&](CKORVAApp& app) {
        app.SetBacklightSaving(FALSE);
        ASSERT_TRUE(app.m_BacklightSaving);
        app.SetBacklightSaving(TRUE);
    });
    ASSERT_EQ(laptop.display.record.Level, 3u);
    UserPicks(laptop, 1, 7);
    laptop.supply.acLineStatus = 1;  // the gate stays shut: only the start-up acts
    laptop.CloseAgentAt(laptop.machine.Now() + 1'500);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_EQ(laptop.display.record.Level, 7u);
    EXPECT_TRUE(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey));
}

// An engage whose copy is not stored whole does not engage and leaves no usable copy:
// with an older copy still in the key, the one value that was written would make a copy
// of two moments, and the next start would put it back.
TEST(BacklightCopy, AStoreThatDoesNotCompleteLeavesNoUsableCopy) {
    for (bool keptKey : {false, true}) {
        for (uint64_t failing : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << (keptKey ? "key kept" : "key deletable")
                                            << ", write " << failing << " fails");
            Laptop laptop;
            if (keptKey) {
                KeepKey(laptop);
            }
            // An older copy (an engage that ended before its write left it), and the user's record.
            laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue1", 0);
            laptop.registry.SetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2", 2);
            UserPicks(laptop, 1, 9);
            BOOL saving = -1;
            laptop.RunOnApp([&](CKORVAApp& app) {
                laptop.machine.faults.FailNth("RegSetValueExW", failing);
                app.SetBacklightSaving(FALSE);
                saving = app.m_BacklightSaving;
                laptop.machine.faults.Clear();
            });
            EXPECT_EQ(saving, FALSE);
            EXPECT_EQ(laptop.display.record.Level, 9u);
            EXPECT_FALSE(UsableCopy(laptop));
            EXPECT_EQ(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey), keptKey);

            laptop.supply.acLineStatus = 1;
            laptop.CloseAgentAt(laptop.machine.Now() + 1'500);
            ASSERT_TRUE(laptop.RunAgent().Ended());
            EXPECT_EQ(laptop.display.record.Enabled, 1u);
            EXPECT_EQ(laptop.display.record.Level, 9u);
        }
    }
}

}  // namespace

// An engage whose write fails reads the record back. Still the user's values: the write
// did not take effect, and the copy goes, for the next start would put it back over what
// the user picks meanwhile. Anything else, or no answer: the write may have taken effect,
// so the copy stays and the saving counts as engaged; the next evaluation then does not
// store the saving's values over the copy, and the release puts the user's values back.
TEST(BacklightCopy, AFailedWriteKeepsTheCopyOnlyWhenItMayHaveTakenEffect) {
    struct Case {
        const char* name;
        bool writeTakesEffect;
        bool readBackFails;
        bool keptKey;
        bool copyStays;
    };
    const Case cases[] = {
        {"without effect", false, false, false, false},
        {"without effect, key kept", false, false, true, false},
        {"with effect", true, false, false, true},
        {"read back refused", false, true, false, true},
        {"with effect, read back refused", true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Laptop laptop;
        if (c.keptKey) {
            KeepKey(laptop);
        }
        bool writeFailed = false;
        laptop.machine.faults.FailWhen([&](const sim::CallInfo& call) {
            if (call.name == "IDisplayControl::SetDataBlock") {
                if (c.writeTakesEffect) {
                    laptop.display.record.Enabled = kSavingEnabled;
                    laptop.display.record.Level = kSavingLevel;
                }
                writeFailed = true;
                return true;
            }
            return c.readBackFails && writeFailed && call.name == "IDisplayControl::GetDataBlock";
        });
        BOOL afterFailed = -1;
        bool copyAfterFailed = false;
        std::optional<DWORD> storedLevel;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.SetBacklightSaving(FALSE);
            afterFailed = app.m_BacklightSaving;
            copyAfterFailed = UsableCopy(laptop);
            storedLevel = laptop.registry.GetDword(HKEY_CURRENT_USER, kKey, L"BacklightValue2");
            laptop.machine.faults.Clear();
            // The policy's next evaluations: the load stays low, then rises.
            if (!app.m_BacklightSaving) {
                app.SetBacklightSaving(FALSE);
            }
            if (app.m_BacklightSaving) {
                app.SetBacklightSaving(TRUE);
            }
        });
        EXPECT_EQ(afterFailed, c.copyStays ? TRUE : FALSE);
        EXPECT_EQ(copyAfterFailed, c.copyStays);
        if (c.copyStays) {
            EXPECT_EQ(storedLevel, 3u);
        }
        EXPECT_EQ(laptop.display.record.Enabled, 1u);
        EXPECT_EQ(laptop.display.record.Level, 3u);
        EXPECT_EQ(laptop.display.record.Field8, test::kUserRecord.Field8);
        EXPECT_FALSE(UsableCopy(laptop));
        EXPECT_EQ(laptop.registry.KeyExists(HKEY_CURRENT_USER, kKey), c.keptKey);
    }
}

// An engage whose write changed nothing, then the user picks 0/9: the next start keeps
// 0/9, also when a later engage ended between its two stores (which, beside a copy left
// from the failed engage, would have made a copy of two moments, 0 new and 3 old).
TEST(BacklightCopy, AFailedEngageIsNeverPutBackOverALaterChoice) {
    for (bool keptKey : {false, true}) {
        for (bool laterEngageEnds : {false, true}) {
            SCOPED_TRACE(testing::Message() << (keptKey ? "key kept" : "key deletable")
                                            << (laterEngageEnds ? ", a later engage ends" : ""));
            Laptop laptop;
            if (keptKey) {
                KeepKey(laptop);
            }
            laptop.machine.faults.Fail("IDisplayControl::SetDataBlock");
            laptop.RunOnApp([](CKORVAApp& app) { app.SetBacklightSaving(FALSE); });
            laptop.machine.faults.Clear();
            ASSERT_EQ(laptop.display.record.Level, 3u);
            UserPicks(laptop, 0, 9);
            if (laterEngageEnds) {
                laptop.machine.faults.KillBefore("RegSetValueExW",
                                                 laptop.machine.faults.Count("RegSetValueExW") + 2);
                EXPECT_TRUE(
                    laptop.RunOnApp([](CKORVAApp& app) { app.SetBacklightSaving(FALSE); }).killed);
                laptop.machine.faults.Clear();
            }
            laptop.supply.acLineStatus = 1;  // the gate stays shut: only the start-up acts
            laptop.CloseAgentAt(laptop.machine.Now() + 1'500);
            ASSERT_TRUE(laptop.RunAgent().Ended());
            EXPECT_EQ(laptop.display.record.Enabled, 0u);
            EXPECT_EQ(laptop.display.record.Level, 9u);
            EXPECT_FALSE(UsableCopy(laptop));
        }
    }
}
