// The backlight saving's plan: which steps an engage or a release takes from what it
// read, and what it leaves when every step succeeds, checked against the agent carrying
// it out on the simulated laptop.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "agent/actuate/backlight.h"
#include "agent/actuate/backlight_plan.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

constexpr DWORD kMarker = 0xFFFFFFFF;

TEST(BacklightPlan, StepsFollowWhatWasRead) {
    const StoredValue U = StoredValue::Usable, M = StoredValue::Missing,
                      X = StoredValue::Unreadable;
    struct Case {
        const char* name;
        BOOL release, saving;
        BacklightFound found;
        DWORD steps;
        DWORD writeEnabled, writeLevel;
        BOOL after;
    } cases[] = {
        {"engage keeps the record's values, then writes the saving's",
         FALSE,
         FALSE,
         {TRUE, 7, 40, M, M, 0, 0},
         BacklightStoreCopy | BacklightWriteRecord,
         1,
         5,
         TRUE},
        {"engage over an unread record does nothing",
         FALSE,
         FALSE,
         {FALSE, 7, 40, M, M, 0, 0},
         0,
         0,
         0,
         FALSE},
        {"engage over the marker in Enabled does nothing",
         FALSE,
         FALSE,
         {TRUE, kMarker, 40, M, M, 0, 0},
         0,
         0,
         0,
         FALSE},
        {"engage over the marker in Level does nothing",
         FALSE,
         FALSE,
         {TRUE, 1, kMarker, M, M, 0, 0},
         0,
         0,
         0,
         FALSE},
        {"a plan without steps leaves the flag as it was",
         FALSE,
         TRUE,
         {FALSE, 0, 0, M, M, 0, 0},
         0,
         0,
         0,
         TRUE},
        {"release puts Enabled back as 1",
         TRUE,
         TRUE,
         {FALSE, 0, 0, U, U, 7, 40},
         BacklightWriteRecord | BacklightDiscardCopy,
         1,
         40,
         FALSE},
        {"release puts Enabled back as 0",
         TRUE,
         TRUE,
         {FALSE, 0, 0, U, U, 0, 40},
         BacklightWriteRecord | BacklightDiscardCopy,
         0,
         40,
         FALSE},
        {"release with a missing value only drops the copy",
         TRUE,
         TRUE,
         {FALSE, 0, 0, U, M, 1, 0},
         BacklightDiscardCopy,
         0,
         0,
         FALSE},
        {"a missing value wins over an unreadable one",
         TRUE,
         TRUE,
         {FALSE, 0, 0, X, M, 0, 0},
         BacklightDiscardCopy,
         0,
         0,
         FALSE},
        {"release that cannot read the copy keeps it, engaged",
         TRUE,
         FALSE,
         {FALSE, 0, 0, U, X, 1, 0},
         0,
         0,
         0,
         TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BacklightPlan plan = PlanBacklightSaving(c.release, c.saving, c.found);
        EXPECT_EQ(plan.steps, c.steps);
        EXPECT_EQ(plan.saving, c.after);
        if (plan.steps & BacklightWriteRecord) {
            EXPECT_EQ(plan.writeEnabled, c.writeEnabled);
            EXPECT_EQ(plan.writeLevel, c.writeLevel);
        }
        if (plan.steps & BacklightStoreCopy) {
            EXPECT_EQ(plan.copyEnabled, c.found.enabled);  // as read, 7 stays 7
            EXPECT_EQ(plan.copyLevel, c.found.level);
        }
    }
}

// What the replay of a sweep relies on: on a laptop where every call succeeds, the
// record, the copy and the flag end as AfterBacklightPlan says, from every start.
TEST(BacklightPlan, IsWhatTheAgentLeavesWhenEveryCallSucceeds) {
    struct Start {
        const char* name;
        DWORD enabled, level;
        std::optional<std::pair<DWORD, DWORD>> copy;
        BOOL saving;
    } starts[] = {
        {"the user's record, no copy", 1, 3, std::nullopt, FALSE},
        {"Enabled 7", 7, 3, std::nullopt, FALSE},
        {"the marker in the record", kMarker, 3, std::nullopt, FALSE},
        {"engaged with a copy", 1, 5, std::make_pair(0u, 60u), TRUE},
        {"a copy holding the marker", 1, 5, std::make_pair(1u, kMarker), TRUE},
        {"a copy left while counted off", 1, 5, std::make_pair(7u, 60u), FALSE},
    };
    for (const Start& s : starts) {
        for (BOOL release : {FALSE, TRUE}) {
            SCOPED_TRACE(std::string(s.name) + (release ? ", release" : ", engage"));
            Laptop laptop;
            laptop.display.record.Enabled = s.enabled;
            laptop.display.record.Level = s.level;
            if (s.copy) {
                laptop.registry.SetDword(HKEY_CURRENT_USER, test::kSettingsKey, L"BacklightValue1",
                                         s.copy->first);
                laptop.registry.SetDword(HKEY_CURRENT_USER, test::kSettingsKey, L"BacklightValue2",
                                         s.copy->second);
            }
            const BacklightState before = {s.enabled,
                                           s.level,
                                           s.copy ? TRUE : FALSE,
                                           s.copy ? s.copy->first : 0,
                                           s.copy ? s.copy->second : 0,
                                           s.saving};
            const BacklightState expected = AfterBacklightPlan(
                before, PlanBacklightSaving(release, s.saving, FindBacklight(before)));
            BOOL saving = -1;
            laptop.RunOnApp([&](CKORVAApp& app) {
                app.m_BacklightSaving = s.saving;
                app.SetBacklightSaving(release);
                saving = app.m_BacklightSaving;
            });
            EXPECT_EQ(saving, expected.saving);
            EXPECT_EQ(laptop.display.record.Enabled, expected.enabled);
            EXPECT_EQ(laptop.display.record.Level, expected.level);
            auto v1 =
                laptop.registry.GetDword(HKEY_CURRENT_USER, test::kSettingsKey, L"BacklightValue1");
            auto v2 =
                laptop.registry.GetDword(HKEY_CURRENT_USER, test::kSettingsKey, L"BacklightValue2");
            EXPECT_EQ(v1.has_value() && v2.has_value(), expected.copied == TRUE);
            if (expected.copied) {
                EXPECT_EQ(v1, expected.value1);
                EXPECT_EQ(v2, expected.value2);
            }
        }
    }
}

}  // namespace
