// The simulator: bundled scenarios against the actuator timelines kept beside them, and
// scenario files that must be refused with a useful message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "runner.h"
#include "sim/machine.h"
#include "sim/power_model.h"
#include "scenario.h"
#include "timeline.h"

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class BundledScenario : public ::testing::TestWithParam<const char*> {};

// Each bundled scenario's actuator changes (processor profile in the agent's scheme,
// backlight record) match the timeline reviewed and kept beside it.
TEST_P(BundledScenario, ActuatorsFollowTheKeptTimeline) {
    std::string base = std::string(KORVA_SCENARIO_DIR) + "/" + GetParam();
    korvasim::Scenario s = korvasim::LoadScenario(base + ".json");
    korvasim::Run run = korvasim::RunScenario(s);
    EXPECT_TRUE(run.summary.ended);
    EXPECT_EQ(run.summary.exitCode, 0);
    std::ostringstream actuators;
    korvasim::WriteActuators(actuators, run);
    EXPECT_EQ(actuators.str(), Read(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BundledScenario,
                         ::testing::Values("default", "browsing_video", "ac_plugged_mid_game",
                                           "scheme_switch", "user_switch", "taskbar_row"));

TEST(SimulatorRun, OverridesReplaceTheScenariosTuning) {
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
    korvasim::Overrides o;
    o.promoteThreshold = 500;  // out of the game's reach
    korvasim::Run run = korvasim::RunScenario(s, o);
    EXPECT_EQ(run.thresholds.promote, 500.0f);
    EXPECT_EQ(run.summary.boosted, 0.0);
    EXPECT_EQ(run.summary.profileSwitches, 0);
}

// The first tick's reason for a saving that is off while the load is under its
// threshold: the engage was tried and did not take, never that the load reached it.
TEST(SimulatorRun, ExplainsAnEngageThatDidNotTake) {
    struct Case {
        const char* name;
        bool markedRecord;
        bool refusedWrites;
        const char* cause;
    };
    const Case cases[] = {
        {"engaged", false, false, "load 0.0 below backlight 20"},
        {"marked record", true, false, "load 0.0 below backlight 20, but the engage did not take"},
        {"writes refused", false, true, "load 0.0 below backlight 20, but the engage did not take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvasim::Scenario s =
            korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
        if (c.markedRecord) {
            s.backlightEnabled = 0xFFFFFFFF;
        }
        if (c.refusedWrites) {
            korvasim::FaultSpec refused;
            refused.call = "IDisplayControl::SetDataBlock";
            s.faults.push_back(refused);
        }
        korvasim::Run run = korvasim::RunScenario(s);
        ASSERT_FALSE(run.ticks.empty());
        EXPECT_EQ(run.ticks.front().backlightCause, c.cause);
    }
}

// "none" leaves no scheme active, on a laptop with the agent's scheme and on one
// without; no label activates the agent's scheme where the laptop does not have it.
TEST(SimulatorRun, NoneLeavesNoSchemeActive) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "agent's scheme installed" : "no agent's scheme");
        std::string first = installed ? "agent" : "balanced";
        korvasim::Scenario s =
            korvasim::ParseScenario(R"({"duration": 12, "power": {"agent_scheme": )" +
                                        std::string(installed ? "true" : "false") +
                                        R"(, "active": [{"at": 0, "scheme": ")" + first +
                                        R"("}, {"at": 5.5, "scheme": "none"}]}})",
                                    "s.json");
        bool activeAtEnd = true;
        korvasim::Hooks hooks;
        hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            activeAtEnd = m.Model<sim::Power>().active.has_value();
        };
        korvasim::Run run = korvasim::RunScenario(s, {}, hooks);
        EXPECT_TRUE(run.summary.ended);
        ASSERT_GE(run.ticks.size(), 10u);
        for (const korvasim::TickRecord& t : run.ticks) {
            EXPECT_EQ(t.active, t.time < 5.5 ? first : "none") << t.time;
        }
        EXPECT_FALSE(activeAtEnd);
    }
}

TEST(SimulatorReports, SummaryCountsTimeBetweenTicks) {
    std::vector<korvasim::TickRecord> ticks(3);
    ticks[0].time = 1;
    ticks[0].gate = true;
    ticks[0].profile = "power_saver";
    ticks[1].time = 2;
    ticks[1].gate = true;
    ticks[1].profile = "balanced";
    ticks[1].backlightSaving = true;
    ticks[2].time = 5;
    ticks[2].onMains = true;
    ticks[2].profile = "power_saver";
    korvasim::Summary s = korvasim::Summarize(ticks, 10);
    EXPECT_EQ(s.onBatteryGateOpen, 4.0);
    EXPECT_EQ(s.boosted, 3.0);
    EXPECT_EQ(s.backlightEngaged, 3.0);
    EXPECT_EQ(s.profileSwitches, 2);
}

// Bad input: the message names the file, the place and what is wrong.
TEST(ScenarioReader, RefusesBadInputSayingWhereAndWhat) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"duration": 10,})", "s.json:1:17: not valid JSON"},
        {R"({})", "s.json: /: missing \"duration\""},
        {R"({"duration": 10, "screne": {}})", "s.json: /: unknown key \"screne\""},
        {R"({"duration": -1})", "s.json: /duration: expected a number from"},
        {R"({"duration": 10, "screen": {"width": 0, "height": 5}})",
         "s.json: /screen/width: expected a whole number from 1 to 16384"},
        {R"({"duration": 10, "processes": [{"pid": 7, "gpu": [{"busy": 1.5}]}]})",
         "s.json: /processes/0/gpu/0/busy: expected a number from 0 to 1"},
        {R"({"duration": 10, "processes": [{"pid": 7, "gpu": [{"adapter": 3, "busy": 1}]}]})",
         "s.json: /processes/0/gpu/0/adapter: no adapter 3"},
        {R"({"duration": 10, "processes": [{"pid": 7, "windows": [{"rect": [5, 5, 5, 9]}]}]})",
         "s.json: /processes/0/windows/0/rect: the rectangle is empty"},
        {R"({"duration": 10, "processes": [{"pid": 7}, {"pid": 7}]})",
         "s.json: /processes/1/pid: process id 7 is in use"},
        {R"({"duration": 10, "power": {"active": [{"at": 5, "scheme": "x"}]}})",
         "s.json: /power/active/0/scheme: expected one of agent, balanced"},
        {R"({"duration": 10, "power": {"mains": [{"at": 5, "plugged": true}, {"at": 1, "plugged": false}]}})",
         "s.json: /power/mains/1/at: changes must be in time order"},
        {R"({"duration": 10, "power": {"agent_scheme": false}})",
         "s.json: /power: the agent's scheme cannot be active"},
        {R"({"duration": 10, "driver": {"scale": 4294967296}})",
         "s.json: /driver/scale: expected a whole number from 0 to 4294967295"},
        // Windows has no window of a process that has ended.
        {R"({"duration": 10, "processes": [{"pid": 7, "end": 4, "windows": [{"rect": [0, 0, 9, 9], "open": 5}]}]})",
         "s.json: /processes/0/windows/0/open: a window must open before its process ends"},
        {R"({"duration": 10, "processes": [{"pid": 7, "start": 1, "end": 4, "windows": [{"rect": [0, 0, 9, 9], "open": 4}]}]})",
         "s.json: /processes/0/windows/0/open: a window must open before its process ends"},
        {R"({"duration": 10, "screen": {"width": 1920, "height": 1080, "scale": 50}})",
         "s.json: /screen/scale: expected a whole number from 100 to 500"},
        {R"({"duration": 10, "shell": 3})", "s.json: /shell: expected an object"},
        {R"({"duration": 10, "shell": {"taskbar": {"edge": "middle"}}})",
         "s.json: /shell/taskbar/edge: expected one of bottom, top, left, right"},
        {R"({"duration": 10, "shell": {"taskbar": {"thickness": 1081}}})",
         "s.json: /shell/taskbar/thickness: expected a whole number from 1 to 1080"},
        {R"({"duration": 10, "shell": {"taskbar": {"edge": "left", "thickness": 1921}}})",
         "s.json: /shell/taskbar/thickness: expected a whole number from 1 to 1920"},
        {R"({"duration": 10, "shell": {"pid": 9}, "processes": [{"pid": 7}]})",
         "s.json: /shell/pid: no process 9 in \"processes\""},
        {R"({"duration": 10, "shell": {"pid": 7, "taskbar": {}}, "processes": [{"pid": 7}]})",
         "s.json: /shell/taskbar: a recorded shell's taskbar is one of its windows"},
        // The limit as a person writes it.
        {R"({"duration": 3000000})",
         "s.json: /duration: expected a number from 0.001 to 2592000 s (30 days), got 3000000"},
        // A misspelt call would never fail: refused, with the name meant.
        {R"({"duration": 10, "faults": [{"call": "D3DKMTQueryStatistic"}]})",
         "s.json: /faults/0/call: no platform call \"D3DKMTQueryStatistic\" (did you mean "
         "D3DKMTQueryStatistics?) (known calls: CloseHandle, "},
        {R"({"duration": 10, "faults": [{"call": "Sleep"}]})",
         "s.json: /faults/0/call: no platform call \"Sleep\" (known calls: "},
        // The session's own processes keep their ids.
        {R"({"duration": 10, "processes": [{"pid": 3120, "name": "game.exe"}]})",
         "s.json: /processes/0/pid: process id 3120 is the simulated session's own explorer.exe"},
        {R"({"duration": 10, "processes": [{"pid": 9}, {"pid": 4}]})",
         "s.json: /processes/1/pid: process id 4 is the simulated session's own System"},
        {R"({"duration": 10, "processes": [{"pid": 610}]})",
         "s.json: /processes/0/pid: process id 610 is the simulated session's own csrss.exe"},
    };
    for (const Case& c : cases) {
        try {
            korvasim::ParseScenario(c.text, "s.json");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const korvasim::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u)
                << "input " << c.text << "\n got " << e.what();
        }
    }
    EXPECT_THROW(korvasim::LoadScenario("/nonexistent/scenario.json"), korvasim::ScenarioError);
}

TEST(ScenarioReader, ReadsAReusedIdAfterTheFirstProcessEnded) {
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 10, "processes": [{"pid": 7, "end": 4}, {"pid": 7, "start": 4}]})",
        "s.json");
    ASSERT_EQ(s.processes.size(), 2u);
    EXPECT_EQ(s.processes[1].start, 4.0);
}

// A recording comes from another machine, where the session's ids were free: its
// process moves to a free id (its children follow) with a note, and runs as itself,
// not as the session's explorer.
TEST(ScenarioReader, MovesARecordedProcessOffTheSessionsIds) {
    korvasim::Scenario s = korvasim::ParseScenario(R"({"duration": 6, "notes": [],
        "processes": [
          {"pid": 3120, "name": "game.exe", "windows": [{"rect": [0, 0, 1920, 1040]}],
           "gpu": [{"node": 0, "busy": 0.9}]},
          {"pid": 7000, "parent": 3120, "name": "helper.exe"}]})",
                                                   "r.json");
    ASSERT_EQ(s.processes.size(), 2u);
    const uint32_t moved = s.processes[0].pid;
    EXPECT_NE(moved, 3120u);
    EXPECT_EQ(moved % 4, 0u);
    EXPECT_GT(moved, 7000u);
    EXPECT_EQ(s.processes[1].parent, moved);
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0],
              "process id 3120 (game.exe) is the simulated session's own "
              "explorer.exe's; the recorded process runs as " +
                  std::to_string(moved));
    korvasim::Run run = korvasim::RunScenario(s);
    ASSERT_FALSE(run.summary.loadHolders.empty());
    EXPECT_EQ(run.summary.loadHolders[0].pid, moved);
    EXPECT_EQ(run.summary.loadHolders[0].name, "game.exe");
}

// Every call the simulated platform knows can be named in a fault: the names the agent's
// calls carry on a whole run are all among the known ones.
TEST(ScenarioReader, KnowsTheCallsOfARun) {
    for (const char* name : {"default", "scheme_switch", "user_switch"}) {
        korvasim::Scenario s =
            korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + name + ".json");
        std::set<std::string> unknown;
        korvasim::Hooks hooks;
        hooks.prepare = [](sim::Machine& m) { m.faults.record = true; };
        hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            const std::vector<std::string>& known = korvasim::KnownCalls();
            for (const sim::CallInfo& c : m.faults.calls) {
                if (!std::binary_search(known.begin(), known.end(), c.name)) {
                    unknown.insert(c.name);
                }
            }
        };
        korvasim::RunScenario(s, {}, hooks);
        EXPECT_TRUE(unknown.empty()) << name << ": " << ::testing::PrintToString(unknown);
    }
}

struct Written {
    std::string timeline, csv, jsonl, svg, actuators;
};

// Every report of a run, written as the ticks come (nothing kept) or from the kept run.
Written Reports(const korvasim::Scenario& s, bool streamed) {
    std::ostringstream timeline, csv, jsonl, svg, actuators;
    if (!streamed) {
        korvasim::Run run = korvasim::RunScenario(s);
        korvasim::WriteTimeline(timeline, run, false);
        korvasim::WriteCsv(csv, run);
        korvasim::WriteJsonLines(jsonl, run);
        korvasim::WriteSvg(svg, run);
        korvasim::WriteActuators(actuators, run);
        return {timeline.str(), csv.str(), jsonl.str(), svg.str(), actuators.str()};
    }
    struct All : korvasim::RunWriter {
        std::vector<std::unique_ptr<korvasim::RunWriter>> w;
        void Start(const korvasim::Run& r) override {
            for (auto& x : w) x->Start(r);
        }
        void OnEvent(const korvasim::Event& e) override {
            for (auto& x : w) x->OnEvent(e);
        }
        void OnTick(const korvasim::TickRecord& t) override {
            for (auto& x : w) x->OnTick(t);
        }
        void Finish(const korvasim::Run& r) override {
            for (auto& x : w) x->Finish(r);
        }
    } all;
    all.w.push_back(korvasim::TimelineWriter(timeline, false));
    all.w.push_back(korvasim::CsvWriter(csv));
    all.w.push_back(korvasim::JsonLinesWriter(jsonl));
    all.w.push_back(korvasim::SvgWriter(svg));
    all.w.push_back(korvasim::ActuatorsWriter(actuators));
    korvasim::Hooks hooks;
    hooks.keepTicks = false;
    hooks.writer = &all;
    korvasim::Run run = korvasim::RunScenario(s, {}, hooks);
    EXPECT_TRUE(run.ticks.empty());
    EXPECT_TRUE(run.events.empty());
    return {timeline.str(), csv.str(), jsonl.str(), svg.str(), actuators.str()};
}

// Streamed as they are made, the reports are those of the whole run: the events of a
// moment come before its tick, and the writes of one moment stay one event.
TEST(SimulatorReports, StreamedReportsEqualThoseOfTheKeptRun) {
    for (const char* name :
         {"default", "browsing_video", "ac_plugged_mid_game", "scheme_switch", "user_switch"}) {
        SCOPED_TRACE(name);
        korvasim::Scenario s =
            korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + name + ".json");
        Written kept = Reports(s, false), streamed = Reports(s, true);
        EXPECT_EQ(streamed.timeline, kept.timeline);
        EXPECT_EQ(streamed.csv, kept.csv);
        EXPECT_EQ(streamed.jsonl, kept.jsonl);
        EXPECT_EQ(streamed.svg, kept.svg);
        EXPECT_EQ(streamed.actuators, kept.actuators);
        EXPECT_NE(kept.timeline.find("scheme values written"), std::string::npos);
    }
}

// A game that starts and stops every 20 s for 20 minutes: a boost and its release each
// time, with the profile's writes in the machine's journal. Streamed, the run holds no
// tick, and the journal only what one moment wrote: nothing grows with the duration.
TEST(SimulatorRun, AStreamedRunKeepsNothingPerTick) {
    std::string processes;
    for (int i = 0; i < 30; ++i) {
        processes +=
            std::string(i ? "," : "") + R"({"pid": )" + std::to_string(5000 + 4 * i) +
            R"(, "name": "game.exe", "start": )" + std::to_string(40 * i + 1) + R"(, "end": )" +
            std::to_string(40 * i + 21) +
            R"(, "windows": [{"rect": [0, 0, 1920, 1040]}], "gpu": [{"node": 0, "busy": 0.95}]})";
    }
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 1200, "driver": {"scale": 200}, "processes": [)" + processes + "]}",
        "s.json");
    size_t mostJournal = 0, ticks = 0;
    struct Count : korvasim::RunWriter {
        size_t events = 0;
        void OnEvent(const korvasim::Event&) override { ++events; }
    } counted;
    korvasim::Hooks hooks;
    hooks.keepTicks = false;
    hooks.writer = &counted;
    hooks.tick = [&](const korvasim::TickRecord&) {
        ++ticks;
        mostJournal = std::max(mostJournal, sim::Machine::Current().journal.Entries().size());
    };
    korvasim::Run run = korvasim::RunScenario(s, {}, hooks);
    EXPECT_GE(run.summary.profileSwitches, 40);
    EXPECT_GT(ticks, 1000u);
    EXPECT_TRUE(run.ticks.empty());
    EXPECT_TRUE(run.events.empty());
    EXPECT_GT(counted.events, 100u);  // the events went to the writer
    EXPECT_LT(mostJournal, 60u);
}

// The plot of a run of any length holds a bounded series that keeps every peak and dip
// (the extremes of each bucket) and lists the first changes, counting the rest; a run
// with fewer ticks than buckets is drawn from its ticks as they are.
TEST(SimulatorReports, PlotSeriesIsBoundedAndKeepsExtremes) {
    const double day = 24 * 3600.0;
    korvasim::PlotSeries plot(day);
    const size_t n = 864000;  // a day at 100 ms
    for (size_t i = 0; i < n; ++i) {
        korvasim::TickRecord t;
        t.time = 0.1 * static_cast<double>(i);
        t.load = 50;
        if (i == 123457) {
            t.load = 900;  // one tick's spike
        }
        if (i == 654321) {
            t.load = 0;  // one tick's dip
        }
        if (i % 1000 == 0) {
            t.profileCause = "cause";
        }
        plot.Add(t);
    }
    std::vector<korvasim::TickRecord> kept = plot.Ticks();
    EXPECT_LE(kept.size(), 2 * korvasim::PlotSeries::kBuckets);
    EXPECT_EQ(plot.MaxLoad(), 900.0f);
    auto at = [&](double time) {
        return std::find_if(kept.begin(), kept.end(),
                            [&](const korvasim::TickRecord& t) { return t.time == time; });
    };
    ASSERT_NE(at(0.1 * 123457), kept.end());
    EXPECT_EQ(at(0.1 * 123457)->load, 900.0f);
    ASSERT_NE(at(0.1 * 654321), kept.end());
    EXPECT_EQ(at(0.1 * 654321)->load, 0.0f);
    for (size_t i = 1; i < kept.size(); ++i) {
        EXPECT_LT(kept[i - 1].time, kept[i].time);
    }
    EXPECT_EQ(plot.Changes().size(), korvasim::PlotSeries::kListed);
    EXPECT_EQ(plot.ChangeCount(), n / 1000);

    korvasim::PlotSeries few(60);
    for (int i = 0; i < 60; ++i) {
        korvasim::TickRecord t;
        t.time = i;
        t.load = static_cast<float>(i % 7);
        few.Add(t);
    }
    std::vector<korvasim::TickRecord> all = few.Ticks();
    ASSERT_EQ(all.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(all[i].time, i);
        EXPECT_EQ(all[i].load, static_cast<float>(i % 7));
    }
}

}  // namespace

// Where no application window lies the shell is on screen, and with it everything it
// started: a helper of the shell that works the GPU with no window of its own sets the
// load whenever 4 grid points find the shell. Behind a full-screen game that is the
// taskbar, topmost, when the last grid row or column runs through it.
TEST(SimulatedSession, TheShellsTaskbarOnTheGridCountsEverythingItStarted) {
    struct Case {
        const char* what;
        int width, height, scale;
        const char* shell;  // the scenario's "shell" value, or null for none given
        bool shellSeen;
    };
    const Case cases[] = {
        {"1920 x 1080: row 1000 is above the bar", 1920, 1080, 100, nullptr, false},
        {"2560 x 1440: row 1400 runs through the bar", 2560, 1440, 100, nullptr, true},
        {"3840 x 2160 at 150 %: row 2100 runs through the bar", 3840, 2160, 150, nullptr, true},
        {"3840 x 2160 at 100 %: the bar is below row 2100", 3840, 2160, 100, nullptr, false},
        {"1920 x 1080 at 200 %: row 1000 runs through the bar", 1920, 1080, 200, nullptr, true},
        {"a bar at the top, above row 100", 1920, 1080, 100, R"({"taskbar": {"edge": "top"}})",
         false},
        {"a wide bar on the left, over column 100", 1920, 1080, 100,
         R"({"taskbar": {"edge": "left", "thickness": 120}})", true},
        {"a thin bar on the right, beside column 1900", 1920, 1080, 100,
         R"({"taskbar": {"edge": "right", "thickness": 19}})", false},
        {"a bar on the right over column 1900", 1920, 1080, 100,
         R"({"taskbar": {"edge": "right", "thickness": 20}})", true},
        {"no shell: the base desktop shows nowhere under the game", 2560, 1440, 100, "null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string w = std::to_string(c.width), h = std::to_string(c.height);
        std::string text = R"({"duration": 30, "driver": {"scale": 200},
            "screen": {"width": )" +
                           w + R"(, "height": )" + h + R"(, "scale": )" + std::to_string(c.scale) +
                           "}," + (c.shell ? std::string(R"("shell": )") + c.shell + "," : "") +
                           R"("processes": [
              {"pid": 4200, "name": "game.exe",
               "windows": [{"rect": [0, 0, )" +
                           w + ", " + h + R"(]}],
               "gpu": [{"node": 0, "busy": 0.02}]},
              {"pid": 4300, "parent": 3120, "name": "helper.exe",
               "gpu": [{"node": 0, "busy": 0.95}]}]})";
        korvasim::Run run = korvasim::RunScenario(korvasim::ParseScenario(text, "s.json"));
        ASSERT_FALSE(run.ticks.empty());
        const korvasim::TickRecord& last = run.ticks.back();
        EXPECT_EQ(last.loadProcess, c.shellSeen ? "helper.exe" : "game.exe");
        EXPECT_EQ(run.summary.boosted > 0, c.shellSeen);
    }
}

// The shell's id is the session's only while the session runs a shell of its own: a
// laptop recorded with its shell at that id, or a session without a shell, keeps it as it
// is, and the agent is not taken for a child of a shell that is not there.
TEST(ScenarioReader, TheShellsIdIsFreeWhereTheSessionRunsNoShell) {
    for (const char* shell : {R"({"pid": 3120})", "null"}) {
        SCOPED_TRACE(shell);
        for (const char* notes : {"", R"("notes": [],)"}) {
            korvasim::Scenario s = korvasim::ParseScenario(
                std::string(R"({"duration": 4, )") + notes + R"("shell": )" + shell +
                    R"(, "processes": [{"pid": 3120, "name": "explorer.exe"}]})",
                "s.json");
            ASSERT_EQ(s.processes.size(), 1u);
            EXPECT_EQ(s.processes[0].pid, 3120u);
            EXPECT_TRUE(s.notes.empty()) << s.notes[0];
        }
    }
}
