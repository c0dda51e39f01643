// The user's backlight values under registry failures: a copy that cannot be read is not
// a missing copy, and a start-up release that cannot reach the copy leaves the saving
// counted as engaged, so that no engage stores the saving values over the user's.
#include <gtest/gtest.h>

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

}  // namespace
