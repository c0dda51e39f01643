// The recording file as korva-record writes it, read back by korva-sim.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "journal.h"
#include "recording.h"
#include "scenario/scenario.h"

namespace {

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

}  // namespace
