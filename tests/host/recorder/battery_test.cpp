// korva-record's readings of the battery and of what the agent applied: read on the
// simulated laptop without changing it, written to the file and read back, and taken
// while the agent runs there.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/actuate/backlight.h"
#include "journal.h"
#include "probe.h"
#include "laptop/record_run.h"
#include "recording.h"
#include "scenario/scenario.h"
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

std::string File(const std::vector<korvarec::Reading>& readings) {
    korvarec::Machine machine;
    machine.adapters = {{"GPU", 1}};
    std::string text = korvarec::HeaderLine("battery", 1000, machine);
    korvarec::ReadingLines lines;
    for (const korvarec::Reading& r : readings) {
        text += lines.Line(r);
    }
    return text + korvarec::EndLine(readings.size());
}

// The file keeps each reading's battery and actuator states (writing only what changed)
// and korva-sim reads them back as the scenario's battery readings; a recording made
// before the recorder read the battery reads as one with none.
TEST(RecordingFile, BatteryReadingsReadBackAndOlderRecordingsStillRead) {
    std::vector<korvarec::Reading> readings(4);
    for (size_t i = 0; i < readings.size(); ++i) {
        korvarec::Reading& r = readings[i];
        r.time = static_cast<double>(i);
        r.activeScheme = i == 3 ? "balanced" : "agent";
        r.batteryRead = i != 1;  // the query failed once
        r.batteryPresent = true;
        r.batteryRateW = i == 2 ? std::nullopt : std::optional<double>(6.123);
        r.batteryRemainingWh = 40 - 0.001 * static_cast<double>(i);
        r.batteryFullWh = 48.5;
        r.profile = i < 2 ? "power_saver" : "balanced";
        r.saving = i == 0 ? std::optional<bool>() : std::optional<bool>(i == 2);
    }
    const std::string text = File(readings);
    // A profile unchanged since the line before is not written again.
    const size_t second = text.find("{\"t\":1");
    EXPECT_EQ(text.find("\"profile\"", second), text.find("\"profile\"", text.find("{\"t\":2")))
        << text;

    korvasim::Scenario s = korvasim::ParseScenario(text, "battery.json");
    ASSERT_EQ(s.batteryReadings.size(), 4u) << text;
    const auto& b = s.batteryReadings;
    EXPECT_EQ(b[0].at, 0);
    EXPECT_EQ(b[0].rateW, 6.123);
    EXPECT_EQ(b[0].remainingWh, 40);
    EXPECT_EQ(b[0].fullWh, 48.5);
    EXPECT_EQ(b[0].profile, "power_saver");
    EXPECT_FALSE(b[0].saving);
    EXPECT_EQ(b[0].agentActive, true);
    // Not read: present as far as anyone knows, every figure unknown.
    EXPECT_TRUE(b[1].present);
    EXPECT_FALSE(b[1].rateW || b[1].remainingWh || b[1].fullWh);
    EXPECT_FALSE(b[2].rateW);
    EXPECT_EQ(b[2].remainingWh, 39.998);
    EXPECT_EQ(b[2].saving, true);
    EXPECT_EQ(b[3].rateW, 6.123);
    EXPECT_EQ(b[3].profile, "balanced");
    EXPECT_EQ(b[3].saving, false);
    EXPECT_EQ(b[3].agentActive, false);

    // Before the battery was read a line had none of its keys.
    std::string older;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        for (const char* key : {"battery", "profile", "saving"}) {
            const std::string k = std::string(",\"") + key + "\":";
            const size_t from = line.find(k);
            if (from != std::string::npos) {
                // Each value is an object, a string, true, false or null without commas.
                size_t to = line[from + k.size()] == '{' ? line.find('}', from) + 1
                                                         : line.find_first_of(",}", from + 1);
                line.erase(from, to - from);
            }
        }
        older += line + "\n";
        at = end + 1;
    }
    ASSERT_EQ(older.find("rate_w"), std::string::npos) << older;
    korvasim::Scenario old = korvasim::ParseScenario(older, "older.json");
    EXPECT_TRUE(old.batteryReadings.empty());
    EXPECT_FALSE(old.battery);
}

// korva-record on the laptop while the agent runs there: the recording holds the
// battery's rates and capacities as the laptop answered them, and the agent's profile
// and saving as they stood between its ticks; replayed, the laptop answers the same.
TEST(RecordWhileAgentRuns, HoldsTheBatteryAndTheAgentsStatesOfTheRun) {
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
    korvasim::BatterySpec truth;
    truth.startWh = 45;
    truth.gpuW = 9;
    truth.balancedW = 2.5;
    truth.savingW = -0.7;
    truth.noiseW = 0.2;
    truth.updateSeconds = 3;
    truth.seed = 11;
    s.battery = truth;
    korvasim::RecordedRun recorded = korvasim::RecordWhileAgentRuns(s, 1000);
    ASSERT_TRUE(recorded.run.summary.ended);
    korvasim::Scenario r = korvasim::ParseScenario(recorded.recording, "recorded.json");
    ASSERT_FALSE(r.battery);
    ASSERT_EQ(r.batteryReadings.size(), 120u) << recorded.recording;

    // A reading at t comes before the agent's tick at t: it sees the tick before's
    // actuators, and the battery's latest refresh, which that tick reads too.
    const auto& ticks = recorded.run.ticks;
    bool boosted = false, saving = false;
    for (const korvasim::BatteryReading& b : r.batteryReadings) {
        SCOPED_TRACE("reading at " + std::to_string(b.at));
        if (b.at < 2) {
            continue;
        }
        const korvasim::TickRecord* before = nullptr;
        const korvasim::TickRecord* at = nullptr;
        for (const auto& t : ticks) {
            if (t.time < b.at) {
                before = &t;
            } else if (t.time == b.at) {
                at = &t;
            }
        }
        ASSERT_TRUE(before && at);
        EXPECT_EQ(b.rateW, at->batteryRateW);
        EXPECT_EQ(b.remainingWh, at->batteryRemainingWh);
        EXPECT_EQ(b.fullWh, 50);
        EXPECT_EQ(b.profile, before->profile == korvasim::Profile::kOther
                                 ? "neither"
                                 : korvasim::ProfileName(before->profile));
        EXPECT_EQ(b.saving, before->backlightSaving);
        EXPECT_EQ(b.agentActive, before->active == korvasim::Scheme::kAgent);
        boosted = boosted || b.profile == "balanced";
        saving = saving || b.saving == true;
    }
    EXPECT_TRUE(boosted && saving);

    // The replay's battery answers with the readings: recorded again, the same figures.
    korvasim::Scenario again =
        korvasim::ParseScenario(korvasim::RecordWhileAgentRuns(r, 1000).recording, "again.json");
    // The replay ends at the last reading, which it therefore does not take again.
    ASSERT_EQ(again.batteryReadings.size(), r.batteryReadings.size() - 1);
    for (size_t i = 0; i < again.batteryReadings.size(); ++i) {
        EXPECT_EQ(again.batteryReadings[i].rateW, r.batteryReadings[i].rateW) << i;
        EXPECT_EQ(again.batteryReadings[i].remainingWh, r.batteryReadings[i].remainingWh) << i;
    }
}

}  // namespace
