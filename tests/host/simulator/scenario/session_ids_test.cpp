// The simulated session's own process ids, and a scenario's processes that use them.
#include <gtest/gtest.h>

#include <string>

#include "laptop/run.h"
#include "scenario/scenario.h"

namespace {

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

}  // namespace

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
