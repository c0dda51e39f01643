// The simulator: bundled scenarios against the actuator timelines kept beside them, and
// scenario files that must be refused with a useful message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/core/app.h"
#include "energy/power_model.h"
#include "laptop/run.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "sim/power_model.h"
#include "report/outputs.h"
#include "model/text.h"
#include "report/plot_series.h"
#include "report/sweep.h"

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
    EXPECT_EQ(run.summary.profileSwitches, 1);  // the start-up's only
}

// A saving that is off at the first tick while the load is under its threshold: an
// engage that wrote nothing (the record held a value that cannot be kept, or the write
// was refused) gets no reason, for nothing changed; it is never that the load reached
// the threshold.
TEST(SimulatorRun, ExplainsAnEngageThatDidNotTake) {
    struct Case {
        const char* name;
        bool markedRecord;
        bool refusedWrites;
        bool saving;
        int writes;
        const char* cause;
    };
    const Case cases[] = {
        {"engaged", false, false, true, 1, "load 0.0 below backlight 20"},
        {"marked record", true, false, false, 0, ""},
        {"writes refused", false, true, false, 0, ""},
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
        const korvasim::TickRecord& first = run.ticks.front();
        EXPECT_LT(first.load, run.thresholds.backlight);
        EXPECT_EQ(first.backlightSaving, c.saving);
        EXPECT_EQ(first.backlightWrites, c.writes);
        EXPECT_EQ(first.backlightCause, c.cause);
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
            EXPECT_EQ(korvasim::SchemeName(t.active), t.time < 5.5 ? first : "none") << t.time;
        }
        EXPECT_FALSE(activeAtEnd);
    }
}

TEST(SimulatorRun, AnEndedAgentLeavesNoPointerToItsObject) {
    bool ended = false;
    const CKORVAApp* left = nullptr;
    korvasim::Hooks hooks;
    hooks.inspect = [&](sim::Machine&, const sim::ProgramResult&) {
        ended = true;
        left = g_pApp;
    };
    korvasim::RunScenario(korvasim::ParseScenario(R"({"duration": 5})", "s.json"), {}, hooks);
    ASSERT_TRUE(ended);
    EXPECT_EQ(left, nullptr) << "the agent's global still points at its ended object";
}

TEST(SimulatorReports, SummaryCountsTimeBetweenTicks) {
    std::vector<korvasim::TickRecord> ticks(3);
    ticks[0].time = 1;
    ticks[0].gate = true;
    ticks[0].profile = korvasim::Profile::kPowerSaver;
    ticks[1].time = 2;
    ticks[1].gate = true;
    ticks[1].profile = korvasim::Profile::kBalanced;
    ticks[1].backlightSaving = true;
    ticks[2].time = 5;
    ticks[2].onMains = true;
    ticks[2].profile = korvasim::Profile::kPowerSaver;
    ticks[1].profileSwitches = 1;
    ticks[2].profileSwitches = 1;
    korvasim::Summary s = korvasim::Summarize(ticks, 10);
    EXPECT_EQ(s.onBatteryGateOpen, 4.0);
    EXPECT_EQ(s.boosted, 3.0);
    EXPECT_EQ(s.backlightEngaged, 3.0);
    EXPECT_EQ(s.profileSwitches, 2);
}

// A laptop on battery with the agent's scheme active, a quiet editor on screen and what
// `extra` adds at the top level of the scenario.
korvasim::Scenario Laptop(const std::string& extra, const std::string& processes = "") {
    return korvasim::ParseScenario(
        R"({"duration": 20, "adapters": [{"nodes": 1}], "driver": {"scale": 200},
            "backlight": {"enabled": 1, "level": 60}, "processes": [
            {"pid": 5300, "parent": 3120, "name": "editor.exe",
             "windows": [{"rect": [0, 0, 900, 700]}], "gpu": [{"at": 0, "node": 0, "busy": 0.01}]})" +
            processes + "]" + extra + "}",
        "s.json");
}

// Profile changes and backlight writes as the machine's journal shows them: the moments
// at which the agent's scheme was written, and each write of the backlight record.
struct JournalCounts {
    int profileMoments = 0;
    int backlightWrites = 0;
};

korvasim::Run RunCounting(const korvasim::Scenario& s, JournalCounts& counts,
                          korvasim::Hooks hooks = {}) {
    hooks.inspect = [&counts](sim::Machine& m, const sim::ProgramResult&) {
        std::set<uint64_t> moments;
        for (const sim::JournalEntry& e : m.journal.OfKind("power.write.dc")) {
            moments.insert(e.time);
        }
        counts.profileMoments = static_cast<int>(moments.size());
        counts.backlightWrites = static_cast<int>(m.journal.OfKind("backlight.write").size());
    };
    return korvasim::RunScenario(s, {}, hooks);
}

std::string Timeline(const korvasim::Run& run) {
    std::ostringstream out;
    korvasim::WriteTimeline(out, run, false);
    return out.str();
}

// Every cause names something that happened: a backlight cause only where the record was
// written, and the summary's counts are the journal's, the start-up's included.
TEST(SimulatorExplains, CausesOnlyWhereTheJournalShowsAWrite) {
    struct Case {
        const char* name;
        korvasim::Scenario scenario;
    } cases[] = {
        {"no display component", Laptop(R"(, "backlight": {"component": false})")},
        {"on mains", Laptop(R"(, "power": {"mains": [{"at": 0, "plugged": true}]})")},
        {"bundled default",
         korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json")},
        {"bundled user switch",
         korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/user_switch.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalCounts journal;
        korvasim::Run run = RunCounting(c.scenario, journal);
        EXPECT_EQ(run.summary.profileSwitches, journal.profileMoments);
        EXPECT_EQ(run.summary.backlightWrites, journal.backlightWrites);
        int explained = 0;
        for (const korvasim::TickRecord& t : run.ticks) {
            EXPECT_EQ(t.backlightCause.empty(), t.backlightWrites == 0) << t.time;
            EXPECT_EQ(t.profileCause.empty(), t.profileSwitches == 0) << t.time;
            explained += t.backlightWrites;
        }
        EXPECT_EQ(explained, journal.backlightWrites);
    }
    JournalCounts journal;
    korvasim::Run run = RunCounting(Laptop(R"(, "backlight": {"component": false})"), journal);
    EXPECT_EQ(Timeline(run).find("why: backlight"), std::string::npos) << Timeline(run);
}

// A boost at the very first tick (here from a record planted before it, as an earlier
// figure would leave one): the start-up's change and the boost are both told and counted,
// and the boost's delay is there.
TEST(SimulatorExplains, FirstTickBoostAfterTheStartUpsChange) {
    korvasim::Hooks hooks;
    hooks.prepare = [](sim::Machine& m) {
        m.At(999, [] {
            ProcessRecord r;
            r.ProcessId = 5300;
            r.AdapterNodes.push_back({NodeSample{kNoRunningTime, 2.5f, 500.0f}});
            g_pApp->m_Processes.push_back(r);
        });
    };
    JournalCounts journal;
    korvasim::Run run = RunCounting(Laptop(""), journal, hooks);
    ASSERT_FALSE(run.ticks.empty());
    const korvasim::TickRecord& first = run.ticks.front();
    EXPECT_EQ(first.profile, korvasim::Profile::kBalanced);
    EXPECT_EQ(first.profileSwitches, 2);
    EXPECT_EQ(first.profileCause,
              "start-up puts Power saver's profile in the agent's scheme; then load 500.0 "
              "reached promote 180 (editor.exe 5300)");
    EXPECT_EQ(run.summary.profileSwitches, journal.profileMoments);
    EXPECT_EQ(run.summary.boostDelays, std::vector<double>{0.0});
}

// The gate's reason is said when it shuts or its reason changes, and demand at the need
// without a boost says what holds the boost back.
TEST(SimulatorExplains, SaysWhyTheGateShutsAndWhyNoBoost) {
    struct Case {
        const char* name;
        korvasim::Scenario scenario;
        const char* expected;
    } cases[] = {
        {"mains",
         Laptop(
             R"(, "power": {"mains": [{"at": 0, "plugged": false}, {"at": 8, "plugged": true}]})"),
         "why: gate shut: on mains\n"},
        {"scheme",
         Laptop(
             R"(, "power": {"active": [{"at": 0, "scheme": "agent"}, {"at": 8, "scheme": "balanced"}]})"),
         "why: gate shut: the balanced scheme is active, not the agent's\n"},
        {"session", Laptop(R"(, "console": [{"at": 0, "session": 1}, {"at": 8.5, "session": 2}])"),
         "why: gate shut: the session left the console (session 2 is at the console)\n"},
        {"demand", Laptop("", R"(, {"pid": 4200, "parent": 3120, "name": "game.exe", "start": 5,
             "windows": [{"rect": [0, 0, 1900, 1000]}], "gpu": [{"at": 5, "node": 0, "busy": 0.95}]})"),
         "why: no boost: demand 190.0 at or above the need 180, but the smoothed load"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvasim::Run run = korvasim::RunScenario(c.scenario);
        std::string timeline = Timeline(run);
        EXPECT_NE(timeline.find(c.expected), std::string::npos) << timeline;
        EXPECT_NE(timeline.find("demand"), std::string::npos);
    }
}

// After a process id is reused while the agent keeps its record, the figure is the
// record's: credited to the process it was made for, and the plot tells the two apart.
TEST(SimulatorExplains, ReusedIdIsCreditedToTheRecordsProcess) {
    korvasim::Scenario s =
        Laptop("", R"(, {"pid": 5000, "parent": 3120, "name": "old.exe", "end": 10.2,
             "windows": [{"rect": [0, 0, 1900, 1000]}], "gpu": [{"at": 0, "node": 0, "busy": 1}]},
            {"pid": 5000, "parent": 3120, "name": "new.exe", "start": 10.5,
             "windows": [{"rect": [0, 0, 1900, 1000]}], "gpu": [{"at": 10.5, "node": 0, "busy": 0.2}]})");
    korvasim::Run run = korvasim::RunScenario(s);
    bool reused = false;
    for (const korvasim::TickRecord& t : run.ticks) {
        if (t.time > 10.5 && t.loadPid == 5000) {
            reused = true;
            EXPECT_EQ(t.loadProcess, "old.exe, id since reused by new.exe") << t.time;
        }
    }
    EXPECT_TRUE(reused);

    // With a gap between the two, the agent drops the record and makes a new one.
    s = Laptop("", R"(, {"pid": 5000, "parent": 3120, "name": "old.exe", "end": 8,
             "windows": [{"rect": [0, 0, 1900, 1000]}], "gpu": [{"at": 0, "node": 0, "busy": 1}]},
            {"pid": 5000, "parent": 3120, "name": "new.exe", "start": 12,
             "windows": [{"rect": [0, 0, 1900, 1000]}], "gpu": [{"at": 12, "node": 0, "busy": 1}]})");
    run = korvasim::RunScenario(s);
    std::ostringstream svg;
    korvasim::WriteSvg(svg, run);
    std::map<std::string, std::set<std::string>> fills;
    std::regex band(R"re(fill="(#[0-9a-f]+)"><title>(\w+\.exe) 5000</title>)re");
    const std::string text = svg.str();
    for (std::sregex_iterator it(text.begin(), text.end(), band), end; it != end; ++it) {
        fills[(*it)[2]].insert((*it)[1]);
    }
    ASSERT_EQ(fills["old.exe"].size(), 1u);
    ASSERT_EQ(fills["new.exe"].size(), 1u);
    EXPECT_NE(*fills["old.exe"].begin(), *fills["new.exe"].begin());
}

// Text from a scenario reaches every output: readable, and never as control characters
// that a terminal acts on or that make the SVG not well-formed.
TEST(SimulatorReports, ScenarioTextIsEscapedInEveryOutput) {
    const std::string hostile =
        "a\x1b[2J,\"b\"\n<&>\x07\xc2\x9b"
        "end";
    EXPECT_EQ(korvasim::Printable(hostile), "a\\x1B[2J,\"b\"\\x0A<&>\\x07\\u{009B}end");
    EXPECT_EQ(korvasim::Printable("caf\xc3\xa9 \xff"), "caf\xc3\xa9 \\xFF");
    EXPECT_EQ(korvasim::Escaped(hostile),
              "a\\x1B[2J,&quot;b&quot;\\x0A&lt;&amp;&gt;\\x07\\u{009B}end");

    korvasim::Run run = korvasim::RunScenario(Laptop(""));
    run.scenario = hostile;
    run.events.push_back({1, "scenario", hostile + " (5300) starts"});
    for (korvasim::TickRecord& t : run.ticks) {
        if (t.loadPid) {
            t.loadProcess = hostile + "\xff";
        }
    }
    run.summary = korvasim::Summarize(run.ticks, 20);
    ASSERT_FALSE(run.summary.loadHolders.empty());
    auto noControls = [](const std::string& out) {
        for (char c : out) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
                return false;
            }
        }
        return out.find("\xc2\x9b") == std::string::npos && out.find('\xff') == std::string::npos;
    };
    std::ostringstream timeline, summary, svg, csv, jsonl;
    korvasim::WriteTimeline(timeline, run, true);
    korvasim::WriteSummary(summary, run);
    korvasim::WriteSvg(svg, run);
    EXPECT_TRUE(noControls(timeline.str())) << timeline.str();
    EXPECT_TRUE(noControls(summary.str())) << summary.str();
    EXPECT_TRUE(noControls(svg.str()));
    EXPECT_NE(svg.str().find("a\\x1B[2J,&quot;b&quot;"), std::string::npos);

    // The CSV's and the JSON lines' fields read back as they were.
    korvasim::WriteCsv(csv, run);
    EXPECT_NE(csv.str().find(",\"a\x1b[2J,\"\"b\"\"\n<&>"), std::string::npos);
    ASSERT_NO_THROW(korvasim::WriteJsonLines(jsonl, run));
    std::istringstream lines(jsonl.str());
    std::string line;
    bool named = false;
    while (std::getline(lines, line)) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "tick" && j["load_set_by"].is_object()) {
            EXPECT_EQ(j["load_set_by"]["name"], hostile + "\xef\xbf\xbd");
            named = true;
        }
    }
    EXPECT_TRUE(named);
}

struct SvgText {
    double x, y;
    std::string anchor, body;
};

std::vector<SvgText> Texts(const std::string& svg) {
    std::vector<SvgText> out;
    std::regex text(
        R"re(<text x="([-0-9.e]+)" y="([-0-9.e]+)" text-anchor="(\w+)"[^>]*>([^<]*)</text>)re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it) {
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3], (*it)[4]});
    }
    return out;
}

// The plot stays readable: thresholds close together get labels apart, markers of one
// moment stack without covering each other, text stays on the canvas, a short run
// gets milliseconds and the load scale round values.
TEST(SimulatorReports, PlotStaysReadable) {
    struct Case {
        const char* name;
        korvasim::Scenario scenario;
        const char* axisUnit;
    } cases[] = {
        {"close thresholds",
         Laptop(
             R"(, "tuning": {"PromoteThreshold": 92, "DemoteThreshold": 90, "BacklightThreshold": 26})",
             R"(, {"pid": 4200, "parent": 3120, "name": "a-game-with-a-rather-long-name-that-goes-on-and-on.exe",
                     "start": 3, "end": 12, "windows": [{"rect": [0, 0, 1900, 1000]}],
                     "gpu": [{"at": 3, "node": 0, "busy": 0.9}]})"),
         " s"},
        {"short run",
         korvasim::ParseScenario(R"({"duration": 0.5, "tuning": {"SamplingInterval": 50}})",
                                 "s.json"),
         " ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvasim::Run run = korvasim::RunScenario(c.scenario);
        std::ostringstream out;
        korvasim::WriteSvg(out, run);
        const std::string svg = out.str();
        std::vector<SvgText> texts = Texts(svg);
        std::vector<const SvgText*> thresholds, yLabels, xLabels;
        for (const SvgText& t : texts) {
            const std::string& b = t.body;
            if (std::regex_match(
                    b, std::regex(R"((promote|demote|backlight|floor)( and \w+)* [0-9.]+)"))) {
                thresholds.push_back(&t);
            } else if (t.anchor == "end" && std::regex_match(b, std::regex(R"([0-9.]+)"))) {
                yLabels.push_back(&t);
            } else if (t.anchor == "middle" &&
                       std::regex_match(b, std::regex(R"([0-9.]+ (s|ms|h))"))) {
                xLabels.push_back(&t);
            }
            // The canvas is 1000 wide; no glyph of the font is wider than 7 on average.
            double w = 7.0 * static_cast<double>(b.size());
            double from = t.anchor == "start" ? t.x : t.anchor == "end" ? t.x - w : t.x - w / 2;
            EXPECT_GE(from, 0) << b;
            EXPECT_LE(from + w, 1000 + 1e-6) << b;
        }
        ASSERT_GE(thresholds.size(), 3u);
        for (size_t i = 0; i < thresholds.size(); ++i) {
            for (size_t j = i + 1; j < thresholds.size(); ++j) {
                EXPECT_GE(std::abs(thresholds[i]->y - thresholds[j]->y), 12)
                    << thresholds[i]->body << " / " << thresholds[j]->body;
            }
        }
        ASSERT_GE(yLabels.size(), 3u);
        double step = std::stod(yLabels[1]->body) - std::stod(yLabels[0]->body);
        double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 5) < 1e-9)
            << step;
        for (const SvgText* l : yLabels) {
            double v = std::stod(l->body) / step;
            EXPECT_NEAR(v, std::round(v), 1e-9) << l->body;
        }
        ASSERT_GE(xLabels.size(), 2u);
        for (const SvgText* l : xLabels) {
            EXPECT_NE(l->body.find(c.axisUnit), std::string::npos) << l->body;
        }
        std::set<std::string> distinct;
        for (const SvgText* l : xLabels) {
            distinct.insert(l->body);
        }
        EXPECT_EQ(distinct.size(), xLabels.size());

        // Markers never cover one another, and those of one moment read in order downwards.
        std::regex circle(R"re(<circle cx="([-0-9.e]+)" cy="([-0-9.e]+)")re");
        std::vector<std::pair<double, double>> markers;
        for (std::sregex_iterator it(svg.begin(), svg.end(), circle), end; it != end; ++it) {
            markers.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
        }
        // The short run's two changes come at its first tick: one moment, one place.
        if (std::string(c.name) == "short run") {
            ASSERT_EQ(markers.size(), 2u);
            EXPECT_EQ(markers[0].first, markers[1].first);
        }
        for (size_t i = 0; i < markers.size(); ++i) {
            for (size_t j = i + 1; j < markers.size(); ++j) {
                EXPECT_TRUE(std::abs(markers[i].first - markers[j].first) >= 12 ||
                            std::abs(markers[i].second - markers[j].second) >= 12)
                    << i + 1 << " and " << j + 1;
                if (markers[i].first == markers[j].first) {
                    EXPECT_LT(markers[i].second, markers[j].second) << i + 1 << " and " << j + 1;
                }
            }
        }
    }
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
         "D3DKMTQueryStatistics?) (known calls: CallNtPowerInformation, CloseHandle, "},
        {R"({"duration": 10, "faults": [{"call": "Sleep"}]})",
         "s.json: /faults/0/call: no platform call \"Sleep\" (known calls: "},
        // The session's own processes keep their ids.
        {R"({"duration": 10, "processes": [{"pid": 3120, "name": "game.exe"}]})",
         "s.json: /processes/0/pid: process id 3120 is the simulated session's own explorer.exe"},
        {R"({"duration": 10, "processes": [{"pid": 9}, {"pid": 4}]})",
         "s.json: /processes/1/pid: process id 4 is the simulated session's own System"},
        {R"({"duration": 10, "processes": [{"pid": 610}]})",
         "s.json: /processes/0/pid: process id 610 is the simulated session's own csrss.exe"},
        {R"({"duration": 10, "battery": {"capacity_wh": 50, "base_wh": 6}})",
         "s.json: /battery: unknown key \"base_wh\""},
        {R"({"duration": 10, "battery": {"capacity_wh": 50, "start_wh": 60}})",
         "s.json: /battery/start_wh: expected a number from 0 to 50 Wh (the capacity), got 60"},
        {R"({"duration": 10, "battery": {"capacity_wh": 0}})",
         "s.json: /battery/capacity_wh: expected a number from 0.001 to 10000"},
        {R"({"duration": 10, "battery": {"update_s": 0}})",
         "s.json: /battery/update_s: expected a number from 0.001 to 3600"},
        {R"({"duration": 10, "battery": {"noise_w": -1}})",
         "s.json: /battery/noise_w: expected a number from 0 to 1000"},
        {R"({"duration": 10, "battery": {"seed": -3}})",
         "s.json: /battery/seed: expected a whole number from 0 to"},
        // A draw below nothing would be a charge that no term stands for.
        {R"({"duration": 10, "battery": {"base_w": 2, "saving_w": -1.5, "balanced_w": -1}})",
         "s.json: /battery: base_w 2 with balanced_w and saving_w gives a draw of -0.5 W"},
        {R"({"duration": 10, "battery_readings": [{"at": 5, "profile": "boost"}]})",
         "s.json: /battery_readings/0/profile: expected one of balanced, power_saver, neither, "
         "no_scheme"},
        {R"({"duration": 10, "battery_readings": [{"at": 5}, {"at": 4}]})",
         "s.json: /battery_readings/1/at: battery readings must be in time order"},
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

TEST(ScenarioReader, ReadsTheBatteryAndItsDefaults) {
    korvasim::Scenario full = korvasim::ParseScenario(
        R"({"duration": 10, "battery": {"capacity_wh": 40, "start_wh": 30, "base_w": 5,
            "gpu_w": 8, "balanced_w": 1.5, "saving_w": -0.8, "noise_w": 0.3,
            "rate_step_w": 0.05, "update_s": 2, "seed": 7}})",
        "s.json");
    ASSERT_TRUE(full.battery);
    const korvasim::BatterySpec& b = *full.battery;
    EXPECT_EQ(b.capacityWh, 40);
    EXPECT_EQ(b.startWh, 30);
    EXPECT_EQ(b.baseW, 5);
    EXPECT_EQ(b.gpuW, 8);
    EXPECT_EQ(b.balancedW, 1.5);
    EXPECT_EQ(b.savingW, -0.8);
    EXPECT_EQ(b.noiseW, 0.3);
    EXPECT_EQ(b.rateStepW, 0.05);
    EXPECT_EQ(b.updateSeconds, 2);
    EXPECT_EQ(b.seed, 7u);

    korvasim::Scenario plain =
        korvasim::ParseScenario(R"({"duration": 10, "battery": {}})", "s.json");
    ASSERT_TRUE(plain.battery);
    EXPECT_FALSE(plain.battery->startWh);  // full
    EXPECT_EQ(plain.battery->capacityWh, 50);
    EXPECT_FALSE(korvasim::ParseScenario(R"({"duration": 10})", "s.json").battery);

    korvasim::Scenario read = korvasim::ParseScenario(
        R"({"duration": 10, "battery_readings": [
            {"at": 1, "rate_w": 7.25, "remaining_wh": 41.5, "full_wh": 50, "profile": "neither",
             "saving": true, "agent_active": false},
            {"at": 2, "rate_w": null, "remaining_wh": 41.5, "full_wh": 50},
            {"at": 3, "present": false}]})",
        "s.json");
    ASSERT_EQ(read.batteryReadings.size(), 3u);
    EXPECT_EQ(read.batteryReadings[0].rateW, 7.25);
    EXPECT_EQ(read.batteryReadings[0].profile, "neither");
    EXPECT_EQ(read.batteryReadings[0].saving, true);
    EXPECT_EQ(read.batteryReadings[0].agentActive, false);
    EXPECT_FALSE(read.batteryReadings[1].rateW);
    EXPECT_EQ(read.batteryReadings[1].remainingWh, 41.5);
    EXPECT_FALSE(read.batteryReadings[1].saving);  // not read
    EXPECT_TRUE(read.batteryReadings[1].profile.empty());
    EXPECT_FALSE(read.batteryReadings[2].present);
}

TEST(ScenarioReader, GpuBusySumsEveryRunningProcessesNodes) {
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 60, "adapters": [{"nodes": 2}, {"nodes": 1}], "processes": [
            {"pid": 8, "end": 30, "gpu": [{"at": 0, "busy": 0.5}, {"at": 10, "node": 1, "busy": 0.25},
                                          {"at": 20, "busy": 0}]},
            {"pid": 12, "start": 5, "gpu": [{"at": 0, "adapter": 1, "busy": 1}]},
            {"pid": 8, "start": 40, "gpu": [{"at": 45, "busy": 0.125}]}]})",
        "s.json");
    std::vector<std::pair<double, double>> got;
    for (const auto& c : korvasim::GpuBusyChanges(s)) {
        got.emplace_back(c.at, c.value);
    }
    // Work before a start counts from the start; an end takes the process's work away;
    // the same id's next start begins with none.
    const std::vector<std::pair<double, double>> want = {{0, 0.5},   {5, 1.5}, {10, 1.75},
                                                         {20, 1.25}, {30, 1},  {45, 1.125}};
    EXPECT_EQ(got, want);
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
    korvasim::RunWriters all;
    all.Add(korvasim::TimelineWriter(timeline, false));
    all.Add(korvasim::CsvWriter(csv));
    all.Add(korvasim::JsonLinesWriter(jsonl));
    all.Add(korvasim::SvgWriter(svg));
    all.Add(korvasim::ActuatorsWriter(actuators));
    korvasim::Hooks hooks;
    hooks.ticks = korvasim::TickMemory::kStreamed;
    hooks.journal = korvasim::JournalMemory::kEmptied;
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
    hooks.ticks = korvasim::TickMemory::kStreamed;
    hooks.journal = korvasim::JournalMemory::kEmptied;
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

// The plot of a day whose bands change at every tick stays the size of its buckets, and
// a demand peak at a tick the buckets leave out still sets the scale.
TEST(SimulatorReports, PlotOfALongRunIsBoundedAndScalesToEveryPeak) {
    korvasim::Run run;
    run.scenario = "day";
    run.thresholds = {180, 160, 20};
    run.summary.duration = 24 * 3600.0;
    std::ostringstream svg;
    std::unique_ptr<korvasim::RunWriter> writer = korvasim::SvgWriter(svg);
    writer->Start(run);
    const size_t n = 864000;  // a day at 100 ms
    for (size_t i = 0; i < n; ++i) {
        korvasim::TickRecord t;
        t.time = 0.1 * static_cast<double>(i);
        t.gate = i % 2 == 0;
        t.onMains = i % 3 == 0;
        t.active = i % 2 == 0 ? korvasim::Scheme::kAgent : korvasim::Scheme::kBalanced;
        t.profile = korvasim::Profile::kPowerSaver;
        t.load = 50;
        t.demand = i == 500001 ? 2400.0f : 60.0f;
        t.loadPid = t.gate ? 4000 + static_cast<uint32_t>(i % 5) : 0;
        t.loadInstance = t.loadPid ? i % 5 + 1 : 0;
        t.loadProcess = "p.exe";
        t.profileCause = i % 1000 == 0 ? "cause" : "";
        writer->OnTick(t);
    }
    writer->Finish(run);
    const std::string out = svg.str();
    size_t rects = 0;
    for (size_t at = out.find("<rect"); at != std::string::npos; at = out.find("<rect", at + 1)) {
        ++rects;
    }
    EXPECT_LE(rects, 6 * 2 * korvasim::PlotSeries::kBuckets + 100);
    EXPECT_LT(out.size(), 4u << 20);
    EXPECT_NE(out.find(">3000</text>"), std::string::npos);  // the top gridline
}

// A model with base 6 W, 8 W per unit of GPU work, the saving -0.8 W and the Balanced term
// unknown.
korvasim::PowerModel DrawModel() {
    korvasim::PowerModel m;
    m.value << 6, 8, 0, -0.8;
    m.unknown = {"", "", "never boosted", ""};
    m.source = "given";
    return m;
}

// The draw over time, in the CSV and the plot: the battery's reported rate where there is
// one, the model's draw elsewhere on battery, nothing off battery, and where the model
// lacks a term the tick needs, no figure in the CSV and a shaded span in the plot that
// says which term and why.
TEST(SimulatorReports, DrawIsReportedWhereRecordedAndModelledElsewhere) {
    korvasim::Run run;
    run.scenario = "draw";
    run.thresholds = {180, 160, 20};
    run.summary.duration = 50;
    struct Case {
        bool onMains;
        std::optional<double> rate;
        double gpu;
        bool boosted, saving;
        const char* csvRate;
        const char* csvModelled;  // with the model
    } cases[] = {
        {false, 9.5, 0.5, false, false, "9.500", "10.000"},   // reported and modelled
        {false, std::nullopt, 1, false, true, "", "13.200"},  // modelled only
        {true, std::nullopt, 1, false, false, "", ""},        // on mains: nothing drawn
        {false, std::nullopt, 0, true, false, "", ""},        // the Balanced term unknown
        {false, 7.25, 0, true, false, "7.250", ""},           // reported, model unknown
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        korvasim::TickRecord t;
        t.time = 10.0 * static_cast<double>(i);
        t.onMains = c.onMains;
        t.batteryRateW = c.rate;
        t.gpuBusy = c.gpu;
        t.active = korvasim::Scheme::kAgent;
        t.profile = c.boosted ? korvasim::Profile::kBalanced : korvasim::Profile::kPowerSaver;
        t.backlightSaving = c.saving;
        run.ticks.push_back(t);
    }
    const korvasim::PowerModel model = DrawModel();
    for (bool withModel : {true, false}) {
        std::ostringstream csv;
        korvasim::WriteCsv(csv, run, withModel ? &model : nullptr);
        std::istringstream lines(csv.str());
        std::string line;
        std::getline(lines, line);
        EXPECT_NE(line.find(",battery_rate_w,modelled_draw_w"), std::string::npos) << line;
        for (const Case& c : cases) {
            ASSERT_TRUE(std::getline(lines, line));
            const std::string want =
                std::string(",") + c.csvRate + "," + (withModel ? c.csvModelled : "");
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), want.size())), want) << line;
        }
    }

    std::ostringstream svg;
    korvasim::WriteSvg(svg, run, [&](const korvasim::Run&) {
        return korvasim::DrawPanel{&model, {"energy drawn (model): 1.00 Wh (0.90 to 1.10)"}};
    });
    const std::string plot = svg.str();
    for (const char* shown :
         {"draw the battery reported", "draw by the power model (no reported rate)", "draw unknown",
          "balanced term: never boosted", "energy drawn (model): 1.00 Wh"}) {
        EXPECT_NE(plot.find(shown), std::string::npos) << shown;
    }
    EXPECT_NE(plot.find("stroke=\"#e91e63\""), std::string::npos);  // the modelled path

    std::ostringstream bare;
    korvasim::WriteSvg(bare, run);
    EXPECT_NE(bare.str().find("no power model"), std::string::npos);
    EXPECT_EQ(bare.str().find("draw by the power model"), std::string::npos);

    korvasim::Run mains = run;
    for (korvasim::TickRecord& t : mains.ticks) {
        t.onMains = true;
        t.batteryRateW.reset();
    }
    std::ostringstream never;
    korvasim::WriteSvg(never, mains);
    EXPECT_NE(never.str().find("never on battery"), std::string::npos);
}

// The draw panel's scale holds the highest draw of any tick, reported or modelled, also
// at ticks the plot's buckets leave out.
TEST(SimulatorReports, DrawScaleReachesEveryTicksDraw) {
    const double day = 24 * 3600.0;
    korvasim::PlotSeries plot(day);
    const size_t n = 864000;
    const size_t rateSpike = 123457, gpuSpike = 654321;
    for (size_t i = 0; i < n; ++i) {
        korvasim::TickRecord t;
        t.time = 0.1 * static_cast<double>(i);
        t.load = 50;
        t.active = korvasim::Scheme::kAgent;
        t.profile = korvasim::Profile::kPowerSaver;
        t.batteryRateW = i == rateSpike ? 45.0 : 7.0;
        t.gpuBusy = i == gpuSpike ? 5 : 0.2;
        if (i == gpuSpike + 1) {
            t.onMains = true;
            t.gpuBusy = 9;  // on mains: draws nothing from the battery
        }
        plot.Add(t);
    }
    for (const korvasim::TickRecord& t : plot.Ticks()) {
        ASSERT_NE(t.time, 0.1 * rateSpike) << "the spike should be one a bucket leaves out";
        ASSERT_NE(t.time, 0.1 * gpuSpike);
    }
    EXPECT_EQ(plot.MaxReportedW(), 45.0);
    EXPECT_DOUBLE_EQ(plot.MaxModelledW(DrawModel()), 6 + 8 * 5);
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
