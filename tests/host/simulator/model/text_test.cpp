// Text from a scenario as every output writes it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "laptop/run.h"
#include "model/summary.h"
#include "model/text.h"
#include "report/outputs.h"
#include "support/quiet_laptop.h"

namespace {

using quietlaptop::Laptop;

// Text from a scenario reaches every output: readable, and never as control characters
// that a terminal acts on or that make the SVG not well-formed.
TEST(SimulatorReports, ScenarioTextIsEscapedInEveryOutput) {
    // The literal is split before "end" because a hex escape takes in every hex digit that
    // follows, the e included. The bytes c2 9b are U+009B in UTF-8, a control character beyond
    // ASCII.
    const std::string hostile =
        "a\x1b[2J,\"b\"\n<&>\x07\xc2\x9b"
        "end";
    EXPECT_EQ(korvasim::Printable(hostile), "a\\x1B[2J,\"b\"\\x0A<&>\\x07\\u{009B}end");
    // Valid UTF-8 passes unchanged; 0xff, which no UTF-8 character contains, is escaped.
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
    // Summarized again so that the load holders carry the planted name, not the one the run gave.
    run.summary = korvasim::Summarize(run.ticks, 20);
    ASSERT_FALSE(run.summary.loadHolders.empty());
    auto noControls = [](const std::string& out) {
        for (char c : out) {
            // Where char is signed, bytes from 0x80 up would be negative without the cast and
            // count as controls.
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
    // Inside the quoted field, controls and the line break stay raw and each quote is doubled.
    EXPECT_NE(csv.str().find(",\"a\x1b[2J,\"\"b\"\"\n<&>"), std::string::npos);
    ASSERT_NO_THROW(korvasim::WriteJsonLines(jsonl, run));
    std::istringstream lines(jsonl.str());
    std::string line;
    bool named = false;
    while (std::getline(lines, line)) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (j["type"] == "tick" && j["load_set_by"].is_object()) {
            // JSON text must be valid Unicode, so the 0xff byte comes back as U+FFFD (ef bf bd).
            EXPECT_EQ(j["load_set_by"]["name"], hostile + "\xef\xbf\xbd");
            named = true;
        }
    }
    // Without a tick that names a process, the comparison above would never have run.
    EXPECT_TRUE(named);
}

}  // namespace
