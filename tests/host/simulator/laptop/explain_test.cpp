// The causes a run gives for what the agent did: only where the machine shows a change,
// and naming what made it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "agent/core/app.h"
#include "laptop/run.h"
#include "report/outputs.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "support/quiet_laptop.h"

namespace {

using quietlaptop::Laptop;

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

// The causes tell what the agent saw and decided, not what the outputs suggest: every
// comparison a cause states holds for the tick's figure. A user whose own backlight values
// are the saving's has the release told as the load reaching the threshold; while the
// game's process refuses the agent, the figure is the agent's 0, not the average its
// record kept; and a tick whose look at the console failed is shut for that reason.
TEST(SimulatorExplains, CausesStateTheAgentsOwnComparisons) {
    auto bundled = [](const std::function<void(korvasim::Scenario&)>& change) {
        korvasim::Scenario s =
            korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/default.json");
        change(s);
        return s;
    };
    auto failing = [](const char* call, uint64_t nth, double from, double until) {
        korvasim::FaultSpec f;
        f.call = call;
        f.nth = nth;
        f.from = from;
        f.until = until;
        return f;
    };
    struct Case {
        const char* name;
        korvasim::Scenario scenario;
        double at;  // the tick told
        std::string korvasim::TickRecord::*field;
        const char* expected;
    } cases[] = {
        {"the user's values are the saving's", bundled([](korvasim::Scenario& s) {
             s.backlightEnabled = 1;
             s.backlightLevel = 5;
         }),
         6, &korvasim::TickRecord::backlightCause,
         "load 38.0 reached backlight 20 (game.exe 4200)"},
        {"the game refuses the agent", bundled([&](korvasim::Scenario& s) {
             s.faults.push_back(failing("OpenProcess", 0, 18, 60));
         }),
         18, &korvasim::TickRecord::backlightCause, "load 0.0 below backlight 20"},
        {"the console's session unknown", bundled([&](korvasim::Scenario& s) {
             s.faults.push_back(failing("WTSGetActiveConsoleSessionId", 5, 0, korvasim::kForever));
         }),
         3, &korvasim::TickRecord::gateReason, "the agent did not find its session at the console"},
    };
    const std::regex comparison(
        R"((below|reached) (?:backlight|promote|demote|the floor) ([^ ;,]+))");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvasim::Run run = korvasim::RunScenario(c.scenario);
        auto told = std::find_if(run.ticks.begin(), run.ticks.end(),
                                 [&c](const korvasim::TickRecord& t) { return t.time == c.at; });
        ASSERT_NE(told, run.ticks.end());
        EXPECT_EQ((*told).*c.field, c.expected) << Timeline(run);
        for (const korvasim::TickRecord& t : run.ticks) {
            for (const std::string& cause : {t.profileCause, t.backlightCause}) {
                for (std::sregex_iterator it(cause.begin(), cause.end(), comparison), end;
                     it != end; ++it) {
                    const float threshold = std::stof((*it)[2]);
                    EXPECT_EQ(t.load >= threshold, (*it)[1] == "reached")
                        << t.time << " s: " << cause;
                }
            }
        }
    }
}

}  // namespace
