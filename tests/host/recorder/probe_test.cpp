// korva-record's readings of the battery and of what the agent applied, read on the
// simulated laptop without changing it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/actuate/backlight.h"
#include "probe.h"
#include "recording.h"
#include "sim/battery_model.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

korvarec::Reading ReadOnce(Laptop& laptop) {
    korvarec::Reading r;
    laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
        korvarec::Probe probe;
        std::vector<std::string> notes;
        probe.Start(notes);
        r = probe.Read(notes);
        return 0;
    });
    return r;
}

void SetAgentDc(Laptop& laptop, const DWORD (&values)[test::kProcessorSettingCount]) {
    sim::PowerScheme& agent = *laptop.power.Find(test::kAgentSchemeId);
    for (int i = 0; i < test::kProcessorSettingCount; ++i) {
        agent.dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[i]}] = values[i];
    }
}

// The profile the agent's scheme holds for battery, each of its four states, and the
// backlight saving engaged or not as the per-user key tells; nothing is written.
TEST(RecorderReading, ReadsWhatTheAgentAppliedWithoutChangingIt) {
    const std::wstring key = kBacklightKey;
    struct Case {
        const char* what;
        std::function<void(Laptop&)> set;
        const char* profile;
        std::optional<bool> saving;
    } cases[] = {
        {"Balanced's defaults, a usable copy",
         [&](Laptop& l) {
             SetAgentDc(l, test::kBalancedDc);
             l.registry.SetDword(HKEY_CURRENT_USER, key, kBacklightValue1, 1);
             l.registry.SetDword(HKEY_CURRENT_USER, key, kBacklightValue2, 80);
         },
         "balanced", true},
        {"Power saver's defaults, no key", [&](Laptop& l) { SetAgentDc(l, test::kPowerSaverDc); },
         "power_saver", false},
        // One setting off either personality: neither.
        {"one value off, a copy made unusable",
         [&](Laptop& l) {
             SetAgentDc(l, test::kBalancedDc);
             l.power.Find(test::kAgentSchemeId)
                 ->dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[17]}] = 7;
             l.registry.SetDword(HKEY_CURRENT_USER, key, kBacklightValue1, kMissingBacklightValue);
             l.registry.SetDword(HKEY_CURRENT_USER, key, kBacklightValue2, kMissingBacklightValue);
         },
         "neither", false},
        {"the installation's values, half a copy",
         [&](Laptop& l) { l.registry.SetDword(HKEY_CURRENT_USER, key, kBacklightValue1, 1); },
         "neither", false},
        {"no scheme of the agent's",
         [&](Laptop& l) {
             l.power.schemes.erase(l.power.schemes.begin() + 1);
             l.power.Boot(test::kBalanced);
         },
         "no_scheme", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        c.set(laptop);
        laptop.machine.journal.Clear();
        korvarec::Reading r = ReadOnce(laptop);
        EXPECT_EQ(r.profile, c.profile);
        EXPECT_EQ(r.saving, c.saving);
        for (const sim::JournalEntry& e : laptop.machine.journal.Entries()) {
            ADD_FAILURE() << "the recorder changed the machine: " << e.kind << " " << e.text;
        }
    }
}

// The adapters as the agent lists them, named where one could not be measured: every
// adapter the agent would measure is recorded (one with an empty description too), and
// a listing that found no device set says so once.
TEST(RecorderReading, RecordsTheAdaptersTheAgentListsAndNamesTheOthers) {
    for (bool deviceSet : {true, false}) {
        SCOPED_TRACE(deviceSet);
        Laptop laptop;
        laptop.gpu.adapters[laptop.gpu.AddAdapter(L"Refuses", 1)].failOpen = true;
        laptop.gpu.adapters[laptop.gpu.AddAdapter(L"No statistics", 1)].failAdapterQuery = true;
        laptop.gpu.AddAdapter(L"", 2);
        if (!deviceSet) {
            laptop.machine.faults.Fail("SetupDiGetClassDevsW");
        }
        korvarec::Machine machine;
        std::vector<std::string> notes;
        laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
            korvarec::Probe probe;
            machine = probe.Start(notes);
            return 0;
        });
        std::vector<std::pair<std::string, uint32_t>> adapters;
        for (const korvarec::Adapter& a : machine.adapters) {
            adapters.emplace_back(a.description, a.nodes);
        }
        if (deviceSet) {
            EXPECT_EQ(adapters,
                      (std::vector<std::pair<std::string, uint32_t>>{
                          {"Velmar Integrated Graphics", test::kHardwareNodes}, {"", 2}}));
            EXPECT_EQ(notes,
                      (std::vector<std::string>{
                          "the adapter \"Refuses\" could not be opened",
                          "the statistics of the adapter \"No statistics\" could not be read"}));
        } else {
            EXPECT_TRUE(adapters.empty());
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].rfind("the display adapters could not be listed (error ", 0), 0u)
                << notes[0];
        }
    }
}

// The tuning values as the agent would read them, raw bytes of any length included: a
// short value replaces only the low-order bytes of the value read before it, and one
// longer than four bytes is not recorded, for the agent ignores it.
TEST(RecorderReading, RecordsTheTuningValuesTheAgentWouldRead) {
    Laptop laptop;
    auto set = [&](const wchar_t* name, DWORD type, std::vector<BYTE> bytes) {
        laptop.registry.SetValue(HKEY_LOCAL_MACHINE, test::kSettingsKey, name, type, bytes);
    };
    set(L"SamplingInterval", REG_DWORD, {0x44, 0x33, 0x22, 0x11});
    set(L"RefSamplingCount", REG_BINARY, {0x05});
    set(L"PromoteThreshold", REG_BINARY, {0x00, 0x01});
    set(L"DemoteThreshold", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    set(L"BacklightThreshold", REG_SZ, {'7', 0});
    korvarec::Machine machine;
    DWORD interval = 0;
    laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
        korvarec::Probe probe;
        std::vector<std::string> notes;
        machine = probe.Start(notes);
        interval = probe.AgentInterval();
        return 0;
    });
    EXPECT_EQ(machine.tuning,
              (std::vector<std::pair<std::string, uint32_t>>{{"SamplingInterval", 0x11223344u},
                                                             {"RefSamplingCount", 0x11223305u},
                                                             {"PromoteThreshold", 0x11220100u},
                                                             {"BacklightThreshold", 0x11220037u}}));
    EXPECT_EQ(interval, 0x11223344u);
}

// The battery as the query tells it: a rate and capacities, an unknown rate noted and
// not read as 0 W, no battery at all.
TEST(RecorderReading, ReadsTheBatteryAndNotesWhatItCannotTell) {
    Laptop laptop;
    sim::Battery& battery = laptop.machine.Model<sim::Battery>();
    battery.Replay({{0, true, 7.5, 41.25, 50.0},
                    {2000, true, std::nullopt, 41.0, 50.0},
                    {4000, false, std::nullopt, std::nullopt, std::nullopt}});
    std::vector<korvarec::Reading> readings;
    std::vector<std::string> notes;
    laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
        korvarec::Probe probe;
        probe.Start(notes);
        for (uint64_t t : {1000, 3000, 5000}) {
            laptop.machine.AdvanceTo(t);
            readings.push_back(probe.Read(notes));
        }
        return 0;
    });
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_TRUE(readings[0].batteryRead && readings[0].batteryPresent);
    EXPECT_EQ(readings[0].batteryRateW, 7.5);
    EXPECT_EQ(readings[0].batteryRemainingWh, 41.25);
    EXPECT_EQ(readings[0].batteryFullWh, 50);
    EXPECT_FALSE(readings[1].batteryRateW);
    EXPECT_EQ(readings[1].batteryRemainingWh, 41);
    EXPECT_TRUE(readings[2].batteryRead);
    EXPECT_FALSE(readings[2].batteryPresent);
    EXPECT_FALSE(readings[2].batteryRemainingWh);
    std::string all;
    for (const std::string& n : notes) {
        all += n + "\n";
    }
    EXPECT_NE(all.find("did not tell its rate"), std::string::npos) << all;
    EXPECT_NE(all.find("no battery was present"), std::string::npos) << all;
}

}  // namespace
