// The outputs of a run, written as the ticks come or from the kept run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "laptop/run.h"
#include "report/outputs.h"
#include "scenario/scenario.h"

namespace {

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

}  // namespace
