// Scenario files read, and refused with a useful message.
#include <gtest/gtest.h>

#include <string>

#include "scenario/scenario.h"

namespace {

// Bad input: the message names the file, the place and what is wrong.
TEST(ScenarioReader, RefusesBadInputSayingWhereAndWhat) {
    // Each case breaks one rule. Broken JSON is placed by line and column: in the first case
    // column 17 is the brace after the stray comma. Everything else is placed by a path of keys
    // and indexes from 0, so /processes/1/pid is the second process's id. A missing or unknown key
    // is reported at the object that should or does hold it, which for the top level is just "/".
    struct Case {
        // Some limits come from other keys in the same text. A start_wh of 60 is refused because
        // capacity_wh is 50, and a taskbar may be 1080 thick at the default bottom edge but 1920
        // at the left one, the screen's height and width. The draw cases are sums: 2 - 1.5 - 1 and
        // 2 - 2.5 both come to -0.5 W. A window opening at 4 in a process that ends at 4 is
        // refused too, since the end itself is already too late.
        const char* text;
        // Only the beginning of the message. Several entries stop before its end, for example
        // before the list of known calls or the upper limit of a seed, so those parts can grow
        // without touching the case.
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
        // A drift that could take the base below nothing is refused the same way.
        {R"({"duration": 10, "battery": {"base_w": 2, "drift_w": 2.5}})",
         "s.json: /battery: base_w 2 less drift_w with balanced_w and saving_w gives a draw of "
         "-0.5 W"},
        {R"({"duration": 10, "battery": {"nodes": [{"node": 4, "w": 5}]}})",
         "s.json: /battery/nodes/0/node: adapter 0 has 4 nodes"},
        {R"({"duration": 10, "battery": {"nodes": [{"w": 5}, {"node": 0, "w": 2}]}})",
         "s.json: /battery/nodes/1: adapter 0 node 0 has a cost already"},
        {R"({"duration": 10, "battery": {"nodes": [{"w": 5, "exponent": 0}]}})",
         "s.json: /battery/nodes/0/exponent: expected a number from 0.1 to 10"},
        {R"({"duration": 10, "battery": {"parts": [{"process": "", "w": 1}]}})",
         "s.json: /battery/parts/0/process: expected a process's image name"},
        {R"({"duration": 10, "battery": {"gpu_wobble": 0.6}})",
         "s.json: /battery/gpu_wobble: expected a number from 0 to 0.5"},
        {R"({"duration": 10, "processes": [{"pid": 7, "cpu": [{"cores": 65}]}]})",
         "s.json: /processes/0/cpu/0/cores: expected a number from 0 to 64"},
        {R"({"duration": 10, "processes": [{"pid": 7, "cpu": [{"at": 1}]}]})",
         "s.json: /processes/0/cpu/0: missing \"cores\""},
        {R"({"duration": 10, "processors": {"count": 0}})",
         "s.json: /processors/count: expected a whole number from 1 to 64"},
        {R"({"duration": 10, "processors": {"max_mhz": 500}})",
         "s.json: /processors/max_mhz: below the idle clock's default 800 MHz; give idle_mhz too"},
        {R"({"duration": 10, "processors": {"max_mhz": 1000, "idle_mhz": 1200}})",
         "s.json: /processors/idle_mhz: expected a whole number from 1 to 1000"},
        {R"({"duration": 10, "call_costs": {"snapshot": {"user_us": 5}}})",
         "s.json: /call_costs: unknown key \"snapshot\" (expected one of: snapshots, entries, "
         "opens, queries, window_lookups, registry, power, device, other)"},
        {R"({"duration": 10, "call_costs": {"opens": {"user_us": -5}}})",
         "s.json: /call_costs/opens/user_us: expected a number from 0 to 1000000"},
        {R"({"duration": 10, "battery_readings": [{"at": 5, "profile": "boost"}]})",
         "s.json: /battery_readings/0/profile: expected one of balanced, power_saver, neither, "
         "no_scheme"},
        {R"({"duration": 10, "battery_readings": [{"at": 5}, {"at": 4}]})",
         "s.json: /battery_readings/1/at: battery readings must be in time order"},
    };
    // The cases do not depend on each other, and the checks inside do not stop the loop, so one
    // run lists every case whose message is wrong.
    for (const Case& c : cases) {
        try {
            // The text is parsed directly and "s.json" only names it in messages, so no such file
            // has to exist. The returned scenario is dropped, because the exception is what
            // counts.
            korvasim::ParseScenario(c.text, "s.json");
            // Reached only when the parser returned normally. It records a failure without
            // throwing, so the handler below does not run for it and the next case follows. An
            // exception of another type is not caught here and would end the test with the
            // remaining cases untried.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const korvasim::ScenarioError& e) {
            // Searching backwards from position 0 can match only at the very start, so the result
            // is 0 when the message begins with the expected text and npos otherwise. A plain find
            // would also accept the text further in, behind a wrong file name or place. The input
            // is printed with the message because the cases have no names.
            EXPECT_EQ(std::string(e.what()).rfind(c.expected, 0), 0u)
                << "input " << c.text << "\n got " << e.what();
        }
    }
    // A file that cannot be opened gives the same exception type as bad content, so a caller needs
    // one handler for both.
    EXPECT_THROW(korvasim::LoadScenario("/nonexistent/scenario.json"), korvasim::ScenarioError);
}

// An id may come back once its earlier owner has ended, and the end and the next start may fall on
// the same moment: the first process 7 ends at 4 and the second starts at 4. This is the permitted
// side of the case above, where two processes 7 without times overlap and the second is refused.
TEST(ScenarioReader, ReadsAReusedIdAfterTheFirstProcessEnded) {
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 10, "processes": [{"pid": 7, "end": 4}, {"pid": 7, "start": 4}]})",
        "s.json");
    // Both entries stay separate processes although they share an id, so the id alone does not
    // identify one in a scenario. The check also guards the index below.
    ASSERT_EQ(s.processes.size(), 2u);
    // The start time shows that the entry at index 1 is the later process, as in the file's order.
    EXPECT_EQ(s.processes[1].start, 4.0);
}

}  // namespace
