// The processor profile: battery defaults of a personality copied into the agent's
// scheme, the scheme re-applied, and the active scheme left as the user chose it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/actuate/profile.h"
#include "support/laptop.h"

namespace {

using test::kAgentSchemeId;
using test::kProcessorSettingCount;
using test::kProcessorSettingIds;
using test::kProcessorSubgroupId;
using test::Laptop;

// The values come out in the order of `kProcessorSettingIds`, so a result can be compared element
// by element with `Column`. A setting the scheme does not hold reads as 0, which makes it look the
// same as a stored 0.
std::vector<DWORD> AgentDc(Laptop& laptop) {
    std::vector<DWORD> out;
    for (const GUID& s : kProcessorSettingIds) {
        out.push_back(laptop.power.DcValue(kAgentSchemeId, kProcessorSubgroupId, s).value_or(0));
    }
    return out;
}

// The mains counterpart of `AgentDc`, used to show that a profile change leaves the mains side at
// its installed values.
std::vector<DWORD> AgentAc(Laptop& laptop) {
    std::vector<DWORD> out;
    for (const GUID& s : kProcessorSettingIds) {
        out.push_back(laptop.power.AcValue(kAgentSchemeId, kProcessorSubgroupId, s).value_or(0));
    }
    return out;
}

// The array must hold at least `kProcessorSettingCount` values; a bare pointer carries no length
// to check against.
std::vector<DWORD> Column(const DWORD* values) {
    return std::vector<DWORD>(values, values + kProcessorSettingCount);
}

// Only activations that succeed appear here: a failed one leaves no journal entry, and neither
// does `Boot`, so tests can set the active scheme first without disturbing the list.
std::vector<std::string> Activations(Laptop& laptop) {
    std::vector<std::string> out;
    for (auto& e : laptop.machine.journal.OfKind("power.activate")) {
        out.push_back(e.text);
    }
    return out;
}

// Journal texts are narrow while `GuidText` gives a wide string, so the GUID is narrowed to be
// comparable with `Activations`.
std::string Text(const GUID& g) {
    return sim::Narrow(sim::GuidText(g));
}

TEST(ProcessorProfile, CopiesThePersonalitysBatteryDefaultsInTableOrder) {
    struct Case {
        BOOL boost;
        const DWORD* expected;
    };
    for (const Case& c : {Case{TRUE, test::kBalancedDc}, Case{FALSE, test::kPowerSaverDc}}) {
        SCOPED_TRACE(c.boost);
        Laptop laptop;
        // The user's own Balanced and Power saver schemes hold other values; only the
        // defaults Windows defines count.
        laptop.power.Find(test::kBalanced)->dc[{kProcessorSubgroupId, kProcessorSettingIds[0]}] = 1;
        // Recording has to be on before the run, because the order of the writes is read from the
        // recorded calls afterwards.
        laptop.machine.faults.record = true;
        // -1 is neither TRUE nor FALSE, so the flag check also fails if the lambda never ran.
        BOOL boosted = -1;
        sim::ProgramResult r = laptop.RunOnApp([&](CKORVAApp& app) {
            // Starting from the opposite value means the flag can match `c.boost` only if the call
            // set it.
            app.m_Boosted = !c.boost;
            app.ApplyProcessorProfile(c.boost);
            boosted = app.m_Boosted;
        });
        EXPECT_EQ(boosted, c.boost);
        EXPECT_EQ(AgentDc(laptop), Column(c.expected));
        EXPECT_EQ(AgentAc(laptop), Column(test::kInstalledAc));
        std::vector<std::wstring> written;
        for (auto& call : laptop.machine.faults.calls) {
            if (call.name == "PowerWriteDCValueIndex") {
                written.push_back(call.detail);
            }
        }
        std::vector<std::wstring> table;
        for (const GUID& s : kProcessorSettingIds) {
            table.push_back(sim::GuidText(s));
        }
        // Comparing whole lists catches a skipped, doubled or swapped write, which the final
        // values alone could hide.
        EXPECT_EQ(written, table);
        EXPECT_EQ(laptop.machine.journal.OfKind("power.write.ac").size(), 0u);
        EXPECT_EQ(r.localAllocsAtExit, 0u);
    }
}

TEST(ProcessorProfile, SettingWithoutADefaultKeepsItsValueAndTheWalkGoesOn) {
    // A missing default and a failing read must end the same way: that setting is left alone and
    // the later ones are still written.
    for (bool failRead : {false, true}) {
        SCOPED_TRACE(failRead);
        Laptop laptop;
        // The first and a middle setting have no default here, or their read fails.
        for (int i : {0, 7}) {
            if (failRead) {
                // Both predicates, for settings 0 and 7, stay in force together. `i` is captured
                // by value because they run after the loop has ended.
                laptop.machine.faults.FailWhen([i](const sim::CallInfo& call) {
                    return call.name == "PowerReadDCDefaultIndex" &&
                           call.detail == sim::GuidText(kProcessorSettingIds[i]);
                });
            } else {
                // The default is removed under Power saver because the call below passes FALSE,
                // which selects that personality.
                laptop.power.dcDefaults.erase(
                    {test::kPowerSaver, {kProcessorSubgroupId, kProcessorSettingIds[i]}});
            }
        }
        laptop.RunOnApp([](CKORVAApp& app) { app.ApplyProcessorProfile(FALSE); });
        std::vector<DWORD> expected = Column(test::kPowerSaverDc);
        expected[0] = test::kInstalledDc[0];
        expected[7] = test::kInstalledDc[7];
        EXPECT_EQ(AgentDc(laptop), expected);
        // Skipped settings do not hold back the re-apply. One activation is enough, as the agent's
        // scheme is the active one here.
        EXPECT_EQ(Activations(laptop).size(), 1u);
    }
}

TEST(ProcessorProfile, ReappliesTheAgentsSchemeAndLeavesTheActiveOneActive) {
    struct Case {
        const char* name;
        GUID active;
        std::vector<std::string> activations;
    };
    const Case cases[] = {
        {"agent's scheme active", kAgentSchemeId, {Text(kAgentSchemeId)}},
        {"Balanced active", test::kBalanced, {Text(kAgentSchemeId), Text(test::kBalanced)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Laptop laptop;
        laptop.power.Boot(c.active);
        sim::ProgramResult r =
            laptop.RunOnApp([](CKORVAApp& app) { app.ApplyProcessorProfile(TRUE); });
        EXPECT_EQ(Activations(laptop), c.activations);
        // With Balanced active, applying the agent's scheme displaces it for a moment; the second
        // activation brings it back.
        EXPECT_TRUE(sim::SameGuid(*laptop.power.active, c.active));
        // `PowerGetActiveScheme` allocates the GUID it returns, and the caller has to release it
        // with `LocalFree`.
        EXPECT_EQ(r.localAllocsAtExit, 0u);
        EXPECT_TRUE(laptop.machine.misuse.empty());
    }
}

// The plan the replay of a sweep takes the profile from: the personality's battery
// defaults in every setting, and the activations the active scheme asks for.
TEST(ProcessorProfile, ThePlanIsWhatTheAgentDoes) {
    struct Case {
        const char* name;
        std::optional<GUID> active;  // none: the active scheme cannot be obtained
    };
    const Case cases[] = {
        {"agent's scheme active", kAgentSchemeId},
        {"Power saver active", test::kPowerSaver},
        {"active scheme unknown", std::nullopt},
    };
    for (const Case& c : cases) {
        for (BOOL boost : {TRUE, FALSE}) {
            SCOPED_TRACE(std::string(c.name) + (boost ? ", boost" : ", relax"));
            Laptop laptop;
            if (c.active) {
                laptop.power.Boot(*c.active);
            } else {
                laptop.machine.faults.Fail("PowerGetActiveScheme");
            }
            laptop.RunOnApp([&](CKORVAApp& app) { app.ApplyProcessorProfile(boost); });

            const ProfilePlan plan = PlanProcessorProfile(boost);
            EXPECT_EQ(plan.boosted, boost);
            std::vector<DWORD> defaults;
            for (const GUID& setting : kProcessorSettingIds) {
                // `at` throws when the personality has no default for a setting, so a plan naming
                // the wrong personality cannot pass unnoticed.
                defaults.push_back(laptop.power.dcDefaults.at(
                    {*plan.personality, {kProcessorSubgroupId, setting}}));
            }
            EXPECT_EQ(AgentDc(laptop), defaults);
            // The check above ties the agent to the plan; this one ties both to fixed values, so a
            // mistake they share still shows.
            EXPECT_EQ(AgentDc(laptop), Column(boost ? test::kBalancedDc : test::kPowerSaverDc));

            const GUID* active = c.active ? &*c.active : nullptr;
            const SchemeActivations a = PlanActivations(active);
            std::vector<std::string> planned;
            // With the agent's scheme active the count is 1, with Power saver active it is 2 (the
            // agent's, then Power saver), and with a null pointer it is 0.
            for (int i = 0; i < a.count; ++i) {
                planned.push_back(Text(*a.schemes[i]));
            }
            EXPECT_EQ(Activations(laptop), planned);
        }
    }
}

TEST(ProcessorProfile, WithoutTheActiveSchemeWritesButActivatesNothing) {
    Laptop laptop;
    laptop.machine.faults.Fail("PowerGetActiveScheme");
    BOOL boosted = -1;
    laptop.RunOnApp([&](CKORVAApp& app) {
        app.ApplyProcessorProfile(TRUE);
        boosted = app.m_Boosted;
    });
    EXPECT_EQ(AgentDc(laptop), Column(test::kBalancedDc));
    // Without knowing which scheme to return to, activating the agent's would replace the user's
    // choice, so the new values are only stored.
    EXPECT_TRUE(Activations(laptop).empty());
    EXPECT_EQ(boosted, TRUE);
}

TEST(ProcessorProfile, FlagTakesTheArgumentWhenEveryCallFails) {
    for (BOOL boost : {TRUE, FALSE}) {
        Laptop laptop;
        // `rfind` with position 0 can match only at the start of the name, so this fails each call
        // whose name begins with "Power".
        laptop.machine.faults.FailWhen(
            [](const sim::CallInfo& call) { return call.name.rfind("Power", 0) == 0; });
        BOOL boosted = -1;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.m_Boosted = !boost;
            app.ApplyProcessorProfile(boost);
            boosted = app.m_Boosted;
        });
        EXPECT_EQ(boosted, boost);
        EXPECT_EQ(AgentDc(laptop), Column(test::kInstalledDc));
    }
}

// Nothing creates the agent's scheme: the writes and its activation fail, and the scheme
// that was active is activated again.
TEST(ProcessorProfile, WithoutTheAgentsSchemeTheActiveSchemeStays) {
    Laptop laptop;
    // The agent's scheme is the second of three. It was the active one, so Balanced is booted next
    // to leave an existing scheme active.
    laptop.power.schemes.erase(laptop.power.schemes.begin() + 1);
    laptop.power.Boot(test::kBalanced);
    BOOL boosted = -1;
    laptop.RunOnApp([&](CKORVAApp& app) {
        app.ApplyProcessorProfile(TRUE);
        boosted = app.m_Boosted;
    });
    EXPECT_EQ(Activations(laptop), std::vector<std::string>{Text(test::kBalanced)});
    // Neither the failed writes nor the failed activation brought the erased scheme back.
    EXPECT_EQ(laptop.power.schemes.size(), 2u);
    EXPECT_EQ(boosted, TRUE);
}

TEST(ProcessorProfile, RepeatedCallsDoTheFullWorkEachTime) {
    Laptop laptop;
    laptop.RunOnApp([](CKORVAApp& app) {
        app.ApplyProcessorProfile(FALSE);
        app.ApplyProcessorProfile(FALSE);
    });
    // Two calls over 18 settings give 36 reads, and as many writes: the second call does not skip
    // values that are already in place.
    EXPECT_EQ(laptop.machine.faults.Count("PowerReadDCDefaultIndex"), 36u);
    EXPECT_EQ(laptop.machine.journal.OfKind("power.write.dc").size(), 36u);
    EXPECT_EQ(Activations(laptop).size(), 2u);
}

}  // namespace
