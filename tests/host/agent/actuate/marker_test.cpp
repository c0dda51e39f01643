// The scheme marker: written into every scheme, and the notifications through which
// the agent follows which scheme is active.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "agent/actuate/marker.h"
#include "support/laptop.h"

namespace {

using test::kAgentSchemeId;
using test::kBalanced;
using test::kMarker;
using test::kNoSubgroupId;
using test::kPowerSaver;
using test::Laptop;

const GUID kOther = test::Guid(L"{0B1D4E22-6A4F-4C8E-9D0B-51F0E2A7C3D9}");

struct Marks {
    std::optional<DWORD> dc, ac;
    bool operator==(const Marks& o) const { return dc == o.dc && ac == o.ac; }
};

std::ostream& operator<<(std::ostream& os, const Marks& m) {
    return os << "dc " << (m.dc ? std::to_string(*m.dc) : "-") << " ac "
              << (m.ac ? std::to_string(*m.ac) : "-");
}

Marks MarksOf(Laptop& laptop, const GUID& scheme) {
    return {laptop.power.DcValue(scheme, kNoSubgroupId, kMarker),
            laptop.power.AcValue(scheme, kNoSubgroupId, kMarker)};
}

// Every scheme holds 7 for the marker, as no run of the agent would leave it.
void Scramble(Laptop& laptop) {
    for (auto& s : laptop.power.schemes) {
        s.dc[{kNoSubgroupId, kMarker}] = 7;
        s.ac[{kNoSubgroupId, kMarker}] = 7;
    }
}

TEST(SchemeMarker, Writes1043IntoTheAgentsSchemeAnd0IntoEveryOther) {
    Laptop laptop;
    Scramble(laptop);
    laptop.RunOnApp([](CKORVAApp&) { MarkSchemes(); });
    EXPECT_EQ(MarksOf(laptop, kBalanced), (Marks{0, 0}));
    EXPECT_EQ(MarksOf(laptop, kAgentSchemeId), (Marks{1043, 1043}));
    EXPECT_EQ(MarksOf(laptop, kPowerSaver), (Marks{0, 0}));
    // Marking activates nothing.
    EXPECT_TRUE(laptop.machine.journal.OfKind("power.activate").empty());
}

TEST(SchemeMarker, FirstFailureEndsTheEnumeration) {
    struct Case {
        const char* failing;
        Marks first;
    };
    const Case cases[] = {
        {"PowerEnumerate", {7, 7}},
        {"PowerWriteDCValueIndex", {7, 7}},
        // The battery value written before the mains write failed stays.
        {"PowerWriteACValueIndex", {0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        Laptop laptop;
        Scramble(laptop);
        laptop.machine.faults.FailNth(c.failing, 1);
        laptop.RunOnApp([](CKORVAApp&) { MarkSchemes(); });
        EXPECT_EQ(MarksOf(laptop, kBalanced), c.first);
        EXPECT_EQ(MarksOf(laptop, kAgentSchemeId), (Marks{7, 7}));
        EXPECT_EQ(MarksOf(laptop, kPowerSaver), (Marks{7, 7}));
    }
}

TEST(SchemeMarker, WithoutTheAgentsSchemeEverySchemeGets0) {
    Laptop laptop;
    laptop.power.schemes.erase(laptop.power.schemes.begin() + 1);
    laptop.power.AddScheme(kOther);
    laptop.power.Boot(kOther);
    BOOL own = -1;
    laptop.RunOnApp([&](CKORVAApp&) {
        MarkSchemes();
        own = IsOwnSchemeActive();
    });
    for (const GUID& g : {kBalanced, kPowerSaver, kOther}) {
        EXPECT_EQ(MarksOf(laptop, g), (Marks{0, 0}));
    }
    EXPECT_EQ(own, FALSE);
}

TEST(SchemeMarker, OwnSchemeTestFreesWhatItGotAndAnswers0WithoutAnActiveScheme) {
    struct Case {
        const char* name;
        std::optional<GUID> active;
        bool fail;
        BOOL expected;
    };
    const Case cases[] = {
        {"agent's scheme", kAgentSchemeId, false, TRUE},
        {"Balanced", kBalanced, false, FALSE},
        {"query fails", kAgentSchemeId, true, FALSE},
        {"no active scheme", std::nullopt, false, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Laptop laptop;
        laptop.power.active = c.active;
        if (c.fail) {
            laptop.machine.faults.Fail("PowerGetActiveScheme");
        }
        BOOL own = -1;
        sim::ProgramResult r = laptop.RunOnApp([&](CKORVAApp&) { own = IsOwnSchemeActive(); });
        EXPECT_EQ(own, c.expected);
        EXPECT_EQ(r.localAllocsAtExit, 0u);
        EXPECT_TRUE(laptop.machine.misuse.empty());
    }
}

TEST(SchemeMarker, EnumerationStopsWhenTheCallbackSaysSo) {
    Laptop laptop;
    std::vector<UINT> seen;
    laptop.RunOnApp([&](CKORVAApp&) {
        static std::vector<UINT>* out;
        out = &seen;
        EXPECT_TRUE(EnumPwrSchemes(
            [](UINT index, DWORD, LPWSTR, DWORD, LPWSTR, PPOWER_POLICY, LPARAM context) {
                out->push_back(index);
                return static_cast<BOOLEAN>(index + 1 < static_cast<UINT>(context));
            },
            2));
    });
    EXPECT_EQ(seen, (std::vector<UINT>{0, 1}));
}

// On start-up the agent marks every scheme and puts the Power saver profile into its
// own, whichever scheme is active, and leaves that scheme active.
TEST(SchemeMarkerAgent, StartupMarksTheSchemesAndAppliesPowerSaver) {
    for (const GUID& active : {kAgentSchemeId, kBalanced}) {
        Laptop laptop;
        Scramble(laptop);
        laptop.power.Boot(active);
        BOOL own = -1;
        laptop.machine.At(500, [&] { own = g_pApp->m_OwnSchemeActive; });
        laptop.CloseAgentAt(1'500);
        ASSERT_TRUE(laptop.RunAgent().Ended());
        EXPECT_EQ(MarksOf(laptop, kBalanced), (Marks{0, 0}));
        EXPECT_EQ(MarksOf(laptop, kAgentSchemeId), (Marks{1043, 1043}));
        EXPECT_EQ(MarksOf(laptop, kPowerSaver), (Marks{0, 0}));
        for (int i = 0; i < test::kProcessorSettingCount; ++i) {
            EXPECT_EQ(laptop.power.DcValue(kAgentSchemeId, test::kProcessorSubgroupId,
                                           test::kProcessorSettingIds[i]),
                      test::kPowerSaverDc[i]);
        }
        EXPECT_TRUE(sim::SameGuid(*laptop.power.active, active));
        EXPECT_EQ(own, sim::SameGuid(active, kAgentSchemeId) ? TRUE : FALSE);
        EXPECT_TRUE(laptop.machine.misuse.empty());
    }
}

// Another program switches schemes; the agent hears of it only through the marker's
// notifications. Its gate closes (a boosted profile is relaxed and an engaged saving
// released on the next tick) and opens again when the agent's scheme comes back.
TEST(SchemeMarkerAgent, SchemeSwitchesByAnotherProgramCloseAndOpenTheGate) {
    Laptop laptop;
    std::vector<std::pair<uint64_t, BOOL>> own;
    auto sample = [&](uint64_t t) {
        laptop.machine.At(t, [&, t] { own.emplace_back(t, g_pApp->m_OwnSchemeActive); });
    };
    // With no load the policy engages the saving on the first open tick; the boost is
    // played here, as the policy would on a high load.
    laptop.machine.At(1'500, [&] { g_pApp->ApplyProcessorProfile(TRUE); });
    BacklightRecord engaged{};
    laptop.machine.At(2'900, [&] { engaged = laptop.display.record; });
    sample(2'900);
    laptop.SwitchSchemeAt(3'000, kBalanced);
    sample(3'100);
    BOOL boostedAfterSwitch = -1, savingAfterSwitch = -1;
    laptop.machine.At(4'500, [&] {
        boostedAfterSwitch = g_pApp->m_Boosted;
        savingAfterSwitch = g_pApp->m_BacklightSaving;
    });
    laptop.SwitchSchemeAt(6'000, kAgentSchemeId);
    sample(6'100);
    laptop.SwitchSchemeAt(8'000, kPowerSaver);
    sample(8'100);
    laptop.CloseAgentAt(9'500);
    ASSERT_TRUE(laptop.RunAgent().Ended());

    EXPECT_EQ(engaged.Level, 5u);
    EXPECT_EQ(own, (std::vector<std::pair<uint64_t, BOOL>>{
                       {2'900, TRUE}, {3'100, FALSE}, {6'100, TRUE}, {8'100, FALSE}}));
    EXPECT_EQ(boostedAfterSwitch, FALSE);
    EXPECT_EQ(savingAfterSwitch, FALSE);
    EXPECT_EQ(laptop.display.record.Level, test::kUserRecord.Level);
    EXPECT_EQ(laptop.display.record.Enabled, test::kUserRecord.Enabled);
    EXPECT_EQ(laptop.power.DcValue(kAgentSchemeId, test::kProcessorSubgroupId,
                                   test::kProcessorSettingIds[0]),
              test::kPowerSaverDc[0]);
    // Relaxing re-applied the agent's scheme for a moment; the user's choice stands.
    EXPECT_TRUE(sim::SameGuid(*laptop.power.active, kPowerSaver));
}

// The notification's value is not looked at: the active scheme decides.
TEST(SchemeMarkerAgent, NotificationsRetestTheActiveSchemeWhateverTheyCarry) {
    Laptop laptop;
    auto notify = [&](uint64_t t, const GUID& setting, DWORD value) {
        laptop.machine.At(t, [&, setting, value] {
            std::vector<unsigned char> record(sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD));
            auto* s = reinterpret_cast<POWERBROADCAST_SETTING*>(record.data());
            s->PowerSetting = setting;
            s->DataLength = sizeof(DWORD);
            std::memcpy(s->Data, &value, sizeof value);
            laptop.windows.Send(laptop.AgentWindow(), WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                                reinterpret_cast<LPARAM>(s));
        });
    };
    std::vector<BOOL> own;
    auto sample = [&](uint64_t t) {
        laptop.machine.At(t, [&] { own.push_back(g_pApp->m_OwnSchemeActive); });
    };
    // The active scheme changes behind the agent's back, without a notification.
    laptop.machine.At(1'000, [&] { laptop.power.Boot(kBalanced); });
    sample(1'100);
    // Another setting's notification changes nothing.
    notify(1'200, kNoSubgroupId, 0);
    sample(1'300);
    // The marker's, carrying the agent's own value, still makes it look.
    notify(1'400, kMarker, 1043);
    sample(1'500);
    laptop.machine.At(2'000, [&] { laptop.power.Boot(kAgentSchemeId); });
    notify(2'100, kMarker, 0);
    sample(2'200);
    laptop.CloseAgentAt(2'500);
    ASSERT_TRUE(laptop.RunAgent().Ended());
    EXPECT_EQ(own, (std::vector<BOOL>{TRUE, TRUE, FALSE, TRUE}));
}

}  // namespace
