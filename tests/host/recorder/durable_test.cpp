// A recording survives its recorder: each reading is in the file as soon as it is taken,
// a file cut anywhere reads back with every complete reading, and a stretch without
// readings (the laptop slept) replays as a sleep, not as one long tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recorder.h"
#include "scenario/recording_file.h"
#include "laptop/run.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "sim/user_model.h"
#include "support/scenario_text.h"

namespace {

using korvasim::Scenario;

// Records the scenario on the simulated laptop; `lines` gets the file's lines one by one,
// as they are handed to the system.
std::vector<std::string> RecordLines(const Scenario& s, const korvasim::Hooks& events = {},
                                     unsigned intervalMs = 0) {
    korvarec::Options options;
    options.seconds = s.duration;
    options.intervalMs = intervalMs;
    std::vector<std::string> lines;
    korvasim::Hooks hooks;
    hooks.prepare = events.prepare;
    hooks.program = [&](sim::Machine& m) {
        return korvasim::StartProgram(m, L"korva-record.exe", [&] {
            korvarec::Callbacks file;
            file.write = [&lines](const std::string& line) {
                lines.push_back(line);
                return true;
            };
            korvarec::Record(options, "recording of " + s.name, file);
            return 0;
        });
    };
    korvasim::RunScenario(s, {}, hooks);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += lines[i];
    }
    return out;
}

std::string Notes(const Scenario& s) {
    std::string out;
    for (const std::string& n : s.notes) {
        out += n + "\n";
    }
    return out;
}

const char kBusyLaptop[] = R"({"duration": 12, "driver": {"scale": 250}, "battery": {},
    "power": {"mains": [{"at": 0, "plugged": false}, {"at": 4.5, "plugged": true},
                        {"at": 7, "plugged": false}]},
    "processes": [
      {"pid": 100, "parent": 3120, "name": "launcher.exe",
       "windows": [{"rect": [0, 0, 900, 700]}]},
      {"pid": 104, "parent": 100, "name": "worker.exe", "start": 2.4, "end": 9.7,
       "gpu": [{"at": 2.4, "node": 0, "busy": 0.8}, {"at": 5.25, "node": 1, "busy": 0.5}]},
      {"pid": 200, "parent": 3120, "name": "notes.exe",
       "windows": [{"rect": [600, 400, 1500, 1000], "open": 3.2, "close": 8.9}],
       "gpu": [{"at": 0, "node": 0, "busy": 0.6}]}
    ]})";

// Every line ends where it is handed over, and the file at every byte reads back with
// the readings of its complete lines, saying what it is missing: the same scenario as
// the file cut at the end of its last complete line, and at that point the one a
// recording of that length gives.
TEST(RecordingCut, EveryByteOfTheFileReadsBackWithItsCompleteReadings) {
    const std::vector<std::string> lines =
        RecordLines(korvasim::ParseScenario(kBusyLaptop, "busy.json"));
    ASSERT_GE(lines.size(), 14u);  // the header, a reading a second, the end
    for (const std::string& l : lines) {
        ASSERT_TRUE(!l.empty() && l.back() == '\n' && l.find('\n') == l.size() - 1) << l;
    }
    const std::string whole = Joined(lines, lines.size());
    ASSERT_TRUE(korvasim::IsRecording(whole)) << whole;
    const Scenario full = korvasim::ParseScenario(whole, "whole.json");
    EXPECT_EQ(Notes(full), "");
    EXPECT_EQ(full.duration, 12.0);

    // The time of the last reading among the first n lines, if any.
    auto lastReading = [&](size_t n) {
        double t = -1;
        for (size_t i = 1; i < n; ++i) {
            size_t at = lines[i].find("{\"t\":");
            if (at == 0) {
                t = std::stod(lines[i].substr(5));
            }
        }
        return t;
    };
    std::string atLineEnd;  // the scenario of the file cut after its last complete line
    size_t complete = 0;
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        while (complete < lines.size() && Joined(lines, complete + 1).size() <= cut) {
            ++complete;
        }
        const std::string text = whole.substr(0, cut);
        SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(whole.size()) +
                     ", after " + std::to_string(complete) + " complete lines");
        const double last = lastReading(complete);
        if (last < 0) {
            try {
                korvasim::ParseScenario(text, "cut.json");
                ADD_FAILURE() << "read a file without a complete reading";
            } catch (const korvasim::ScenarioError& e) {
                EXPECT_NE(std::string(e.what()).find("no complete reading"), std::string::npos)
                    << e.what();
            }
            continue;
        }
        std::vector<std::string> repairs;
        std::string scenario;
        try {
            scenario = test::ScenarioText(korvasim::ScenarioOfRecording(text, "cut.json", repairs));
        } catch (const korvasim::ScenarioError& e) {
            FAIL() << e.what();
        }
        const bool midLine = text.back() != '\n';
        if (!midLine) {
            atLineEnd = scenario;
        }
        EXPECT_EQ(scenario, atLineEnd);
        ASSERT_EQ(repairs.size(), midLine ? 2u : 1u);
        if (midLine) {
            EXPECT_NE(repairs[0].find("cut short"), std::string::npos) << repairs[0];
        }
        EXPECT_NE(repairs.back().find("did not finish"), std::string::npos) << repairs.back();
        const Scenario s = korvasim::ParseScenario(text, "cut.json");
        EXPECT_EQ(s.duration, std::max(last, 0.001));
        EXPECT_EQ(s.notes, repairs);
    }
}

// The replay of a file cut after any reading is, up to that reading, the replay of the
// whole file: the processes, windows and GPU work up to a cut are all there.
TEST(RecordingCut, ACutFileReplaysLikeTheWholeUpToTheCut) {
    const std::vector<std::string> lines =
        RecordLines(korvasim::ParseScenario(kBusyLaptop, "busy.json"));
    const korvasim::Run whole =
        korvasim::RunScenario(korvasim::ParseScenario(Joined(lines, lines.size()), "w.json"));
    for (size_t n = 4; n + 1 < lines.size(); n += 2) {
        const Scenario cut = korvasim::ParseScenario(Joined(lines, n), "cut.json");
        SCOPED_TRACE("cut after " + std::to_string(n) + " lines, at " +
                     std::to_string(cut.duration) + " s");
        const korvasim::Run part = korvasim::RunScenario(cut);
        ASSERT_LE(part.ticks.size(), whole.ticks.size());
        double compared = -1;  // the last tick compared
        for (size_t i = 0; i < part.ticks.size(); ++i) {
            const korvasim::TickRecord& a = part.ticks[i];
            const korvasim::TickRecord& b = whole.ticks[i];
            if (a.time >= cut.duration) {
                break;  // the cut's own end: the agent's window is closed then
            }
            EXPECT_EQ(a.time, b.time);
            EXPECT_EQ(a.gate, b.gate);
            EXPECT_EQ(a.load, b.load) << "at " << a.time << " s";
            EXPECT_EQ(a.profile, b.profile) << "at " << a.time << " s";
            EXPECT_EQ(a.tracked, b.tracked) << "at " << a.time << " s";
            compared = a.time;
        }
        EXPECT_GE(compared, cut.duration - 1.0);
    }
}

// What cannot be a cut: a damaged line with readings after it, and lines out of place,
// are refused with the line's number; a recording is never silently shortened in its
// middle.
TEST(RecordingFile, RefusesWhatNoCutExplains) {
    const std::string header =
        R"({"korva_recording":1,"name":"n","interval_ms":1000,"adapters":[{"description":"G","nodes":1}],"tuning":{},"agent_scheme":true,"self":9})"
        "\n";
    const std::string reading0 = R"({"t":0,"mains":false,"scheme":"agent","console":1})"
                                 "\n";
    const std::string reading1 = R"({"t":1})"
                                 "\n";
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {header + reading0 + "{\"t\":0.5,\"wind\n" + reading1, "cut.json:3: not a recording"},
        {header + reading0 + std::string("\0\0\0\n", 4) + reading1, "cut.json:3: not a recording"},
        {header + reading1 + reading0, "cut.json:3: t: readings must be in time order"},
        {header + reading0 + "{\"end\":{\"readings\":1}}\n" + reading1,
         "cut.json:4: a line after the recording's end"},
        {header + reading0 + "{\"gap\":{\"from\":3,\"to\":2}}\n", "cut.json:3: gap"},
        {header + reading0 + "{\"shares\":[]}\n", "cut.json:3: expected a reading"},
        {header + reading0 + "{\"t\":1,\"shares\":[[5,3,0,0.5]]}\n",
         "cut.json:3: shares: adapter 3, node 0: not one the header lists"},
        {header + reading0 + "{\"t\":1,\"costs\":{\"lookups\":[1,2]}}\n",
         "cut.json:3: costs: no kind of call \"lookups\""},
        {std::string(R"({"korva_recording":2})") + "\n" + reading0,
         "cut.json:1: a recording of layout 2"},
        {header, "no complete reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            korvasim::ParseScenario(c.text, "cut.json");
            ADD_FAILURE() << "accepted";
        } catch (const korvasim::ScenarioError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

// The laptop sleeps from 20 s to 60 s while a game keeps the load high: the recorder's
// timer fires once on waking. The file says so; the replay sleeps through it, with no
// tick inside it and none of its time boosted, and what the first reading after it
// measured over the whole sleep is not spread over the sleep.
TEST(RecordingGap, ASleepIsAGapInTheFileAndASleepInTheReplay) {
    const Scenario game = korvasim::ParseScenario(
        R"({"duration": 80, "driver": {"scale": 250},
            "processes": [{"pid": 300, "parent": 3120, "name": "game.exe",
                           "windows": [{"rect": [0, 0, 1920, 1080]}],
                           "gpu": [{"at": 0, "node": 0, "busy": 0.95}]}]})",
        "game.json");
    korvasim::Hooks sleep;
    sleep.prepare = [](sim::Machine& m) {
        m.At(20500, [&m] {
            for (sim::Timer& t : m.Model<sim::Windows>().timers) {
                t.due = std::max<uint64_t>(t.due, 60000);
            }
        });
    };
    const std::vector<std::string> lines = RecordLines(game, sleep);
    const std::string text = Joined(lines, lines.size());
    EXPECT_NE(text.find("{\"gap\":{\"from\":20,\"to\":60}}\n"), std::string::npos) << text;

    const Scenario recorded = korvasim::ParseScenario(text, "slept.json");
    ASSERT_EQ(recorded.gaps.size(), 1u);
    EXPECT_EQ(recorded.gaps[0].from, 20.0);
    EXPECT_EQ(recorded.gaps[0].to, 60.0);
    ASSERT_EQ(recorded.processes.size(), 1u);
    for (const korvasim::GpuWork& g : recorded.processes[0].gpu) {
        EXPECT_TRUE(g.at <= 20 || g.at >= 60) << g.at;
        if (g.at >= 20 && g.at < 60) {
            EXPECT_EQ(g.busy, 0.0);  // nothing runs while the laptop sleeps
        }
    }

    const korvasim::Run run = korvasim::RunScenario(recorded);
    size_t asleep = 0;
    for (const korvasim::TickRecord& t : run.ticks) {
        if (t.asleep) {
            ++asleep;
            EXPECT_FALSE(t.gate);
            EXPECT_NE(t.gateReason.find("asleep until 60 s"), std::string::npos) << t.gateReason;
        } else {
            EXPECT_TRUE(t.time <= 20 || t.time >= 60) << "a tick while asleep at " << t.time;
        }
    }
    EXPECT_EQ(asleep, 1u);
    // Boosted from the first ticks to the sleep and again after it: never across it.
    EXPECT_GT(run.summary.boosted, 10.0);
    EXPECT_LT(run.summary.boosted, 80.0 - 40.0);
}

}  // namespace
