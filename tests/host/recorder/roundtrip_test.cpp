// korva-record on the simulated laptop: it records a scenario while the scenario plays
// (the recorder runs there as a program, as the agent does), and the agent replayed on
// the recording must do exactly what it did on the original.
//
// What no observer of the laptop can see is taken from the original before the replay:
// the user's display settings and the component behind them (the agent reads them only
// when it engages the saving, and the recorder stays away from the component), and
// failures of platform calls. Everything else comes from the recording alone; times are
// those of the readings, which fall on the agent's ticks, so a change between two ticks
// is seen by both at the same tick.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "recorder.h"
#include "laptop/run.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "sim/screen_model.h"
#include "sim/user_model.h"
#include "report/outputs.h"

namespace {

using korvasim::Scenario;

std::string Record(const Scenario& s, const korvasim::Hooks& events = {}) {
    korvarec::Options options;
    options.seconds = s.duration;
    std::string text;
    korvasim::Hooks hooks;
    hooks.prepare = events.prepare;
    hooks.program = [&](sim::Machine& m) {
        return korvasim::StartProgram(m, L"korva-record.exe", [&] {
            korvarec::Callbacks file;
            file.write = [&text](const std::string& line) {
                text += line;
                return true;
            };
            korvarec::Record(options, "recording of " + s.name, file);
            return 0;
        });
    };
    korvasim::RunScenario(s, {}, hooks);
    return text;
}

Scenario WithWhatNoObserverSees(Scenario recorded, const Scenario& original) {
    recorded.componentInstalled = original.componentInstalled;
    recorded.backlightEnabled = original.backlightEnabled;
    recorded.backlightLevel = original.backlightLevel;
    recorded.savedBacklight = original.savedBacklight;
    recorded.faults = original.faults;
    return recorded;
}

std::string Actuators(const korvasim::Run& run) {
    std::ostringstream out;
    korvasim::WriteActuators(out, run);
    return out.str();
}

// Records the scenario, replays the recording and compares the agent's two runs: its
// actuators, and tick by tick its gate, load figure, level and tracked processes.
void ExpectRoundTrip(const Scenario& original, const korvasim::Hooks& events = {}) {
    std::string text = Record(original, events);
    Scenario recorded;
    try {
        recorded = korvasim::ParseScenario(text, "recorded.json");
    } catch (const korvasim::ScenarioError& e) {
        FAIL() << e.what() << "\n" << text;
    }
    korvasim::Run before = korvasim::RunScenario(original, {}, events);
    korvasim::Run after = korvasim::RunScenario(WithWhatNoObserverSees(recorded, original));
    ASSERT_TRUE(before.summary.ended && after.summary.ended);
    EXPECT_EQ(Actuators(after), Actuators(before)) << text;
    ASSERT_EQ(after.ticks.size(), before.ticks.size()) << text;
    for (size_t i = 0; i < before.ticks.size(); ++i) {
        const korvasim::TickRecord& b = before.ticks[i];
        const korvasim::TickRecord& a = after.ticks[i];
        SCOPED_TRACE("tick at " + std::to_string(b.time) + " s");
        EXPECT_EQ(a.time, b.time);
        EXPECT_EQ(a.gate, b.gate);
        EXPECT_EQ(a.load, b.load);
        EXPECT_EQ(a.level, b.level);
        EXPECT_EQ(a.tracked, b.tracked);
        if (a.load != b.load || a.tracked != b.tracked) {
            FAIL() << text;
        }
    }
}

class RecordedBundledScenario : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedBundledScenario, ReplaysToTheSameTimeline) {
    ExpectRoundTrip(
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + GetParam() + ".json"));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RecordedBundledScenario,
                         ::testing::Values("default", "browsing_video", "ac_plugged_mid_game",
                                           "scheme_switch", "user_switch", "taskbar_row"));

// Laptops that make the recorder's job hard, each for a reason of its own.
TEST(RecordedScenario, ReplaysHardCasesToTheSameTimeline) {
    struct Case {
        const char* why;
        const char* json;
    } cases[] = {
        {"a process tree that grows and shrinks, a child that does the GPU work, a window "
         "partly under another, changes between two ticks",
         R"({"duration": 60, "driver": {"scale": 250},
             "processes": [
               {"pid": 100, "parent": 3120, "name": "launcher.exe",
                "windows": [{"rect": [0, 0, 900, 700]}]},
               {"pid": 104, "parent": 100, "name": "worker.exe", "start": 3.4, "end": 41.7,
                "gpu": [{"at": 3.4, "node": 0, "busy": 0.8}, {"at": 20.25, "node": 0, "busy": 0.97},
                        {"at": 30, "node": 1, "busy": 0.5}]},
               {"pid": 108, "parent": 104, "name": "helper.exe", "start": 10.5,
                "gpu": [{"at": 10.5, "node": 0, "busy": 0.3}]},
               {"pid": 200, "parent": 3120, "name": "notes.exe",
                "windows": [{"rect": [600, 400, 1500, 1000], "open": 12.2, "close": 50.9}],
                "gpu": [{"at": 0, "node": 0, "busy": 0.6}]}
             ]})"},
        {"an id reused by the same program started again and then by another program, and a "
         "process the agent's user may not open",
         R"({"duration": 70, "driver": {"scale": 200},
             "processes": [
               {"pid": 300, "parent": 3120, "name": "game.exe", "end": 30.5,
                "windows": [{"rect": [0, 0, 1920, 1080]}],
                "gpu": [{"at": 0, "node": 0, "busy": 1.0}]},
               {"pid": 300, "parent": 3120, "name": "game.exe", "start": 30.5, "end": 40.2,
                "windows": [{"rect": [0, 0, 1920, 1080]}],
                "gpu": [{"at": 30.5, "node": 0, "busy": 0.6}]},
               {"pid": 300, "parent": 3120, "name": "video.exe", "start": 40.2,
                "windows": [{"rect": [0, 0, 1920, 1080]}],
                "gpu": [{"at": 40.2, "node": 0, "busy": 0.45}]},
               {"pid": 400, "parent": 3120, "name": "admin-tool.exe", "elevated": true,
                "start": 50, "windows": [{"rect": [100, 100, 800, 600]}],
                "gpu": [{"at": 50, "node": 0, "busy": 1.0}]}
             ]})"},
        {"no driver, two adapters, the agent's scheme left for a scheme of the user's own, "
         "mains and the console in between",
         R"({"duration": 80, "driver": null,
             "adapters": [{"description": "Velmar iGPU", "nodes": 2},
                          {"description": "Velmar dGPU", "nodes": 3}],
             "power": {"mains": [{"at": 0, "plugged": false}, {"at": 15.5, "plugged": true},
                                 {"at": 25, "plugged": false}],
                       "active": [{"at": 0, "scheme": "agent"}, {"at": 40.1, "scheme": "other"},
                                  {"at": 55, "scheme": "agent"}]},
             "backlight": {"enabled": 1, "level": 40},
             "processes": [
               {"pid": 500, "parent": 3120, "name": "game.exe",
                "windows": [{"rect": [0, 0, 1920, 1080]}],
                "gpu": [{"at": 0, "adapter": 1, "node": 2, "busy": 0.9},
                        {"at": 0, "adapter": 0, "node": 0, "busy": 0.02}]}
             ]})"},
        {"tuning from the machine-wide key: a faster interval and a lower promotion",
         R"({"duration": 40, "driver": {"scale": 200},
             "tuning": {"SamplingInterval": 250, "PromoteThreshold": 120, "RefSamplingCount": 3},
             "processes": [
               {"pid": 600, "parent": 3120, "name": "game.exe", "start": 2.1, "end": 30,
                "windows": [{"rect": [0, 0, 1920, 1080]}],
                "gpu": [{"at": 2.1, "node": 0, "busy": 0.7}]}
             ]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ExpectRoundTrip(korvasim::ParseScenario(c.json, "case.json"));
    }
}

// A window brought to the front decides which process is on screen: a small window
// under a large one has too few grid points to count until it is raised, and then its
// process's GPU work makes the load. The scenario file cannot raise a window; the
// machine does it here, and the recording must stack the replay's windows to match.
TEST(RecordedScenario, KeepsTheStackingOfWindowsThatChangesOrder) {
    Scenario s = korvasim::ParseScenario(
        R"({"duration": 50, "driver": {"scale": 200},
            "processes": [
              {"pid": 100, "parent": 3120, "name": "small.exe",
               "windows": [{"rect": [50, 50, 360, 260]}],
               "gpu": [{"at": 0, "node": 0, "busy": 0.95}]},
              {"pid": 200, "parent": 3120, "name": "large.exe", "start": 1,
               "windows": [{"rect": [150, 0, 1920, 1080]}],
               "gpu": [{"at": 1, "node": 0, "busy": 0.05}]}
            ]})",
        "stacking.json");
    korvasim::Hooks events;
    events.prepare = [](sim::Machine& m) {
        auto raise = [&m](DWORD pid) {
            sim::Windows& w = m.Model<sim::Windows>();
            for (auto& [handle, window] : w.windows) {
                if (window.pid == pid) {
                    w.BringToTop(handle);
                }
            }
        };
        m.At(10500, [raise] { raise(100); });
        m.At(30000, [raise] { raise(200); });
    };
    ExpectRoundTrip(s, events);
}

// On a laptop the shell's desktop and taskbar are windows of the shell's process, and the
// recording keeps them as such: the replay takes the recording's shell in place of the
// session's own, never both. On 2560 x 1440 the last grid row runs through the taskbar
// over a full-screen game, so the shell and a helper it started count at every tick;
// on a laptop without a shell nothing of the kind is on screen, and the replay has none.
TEST(RecordedScenario, TheRecordingsShellTakesThePlaceOfTheSessionsOwn) {
    struct Case {
        const char* what;
        const char* shell;  // the original's "shell", or null for none given
        bool shellRecorded;
    };
    const Case cases[] = {
        {"the session's shell", nullptr, true},
        {"a wide taskbar on the left, over column 100",
         R"({"taskbar": {"edge": "left", "thickness": 120}})", true},
        {"no shell", "null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scenario s = korvasim::ParseScenario(
            std::string(R"({"duration": 40, "driver": {"scale": 200},
                "screen": {"width": 2560, "height": 1440},)") +
                (c.shell ? std::string(R"("shell": )") + c.shell + "," : "") +
                R"("processes": [
                  {"pid": 4200, "name": "game.exe", "start": 5, "end": 30,
                   "windows": [{"rect": [0, 0, 2560, 1440]}],
                   "gpu": [{"at": 5, "node": 0, "busy": 0.3}]},
                  {"pid": 4300, "parent": 3120, "name": "helper.exe", "start": 2,
                   "gpu": [{"at": 2, "node": 0, "busy": 0.95}]}]})",
            "shell.json");
        ExpectRoundTrip(s);

        Scenario recorded = korvasim::ParseScenario(Record(s), "recorded.json");
        EXPECT_EQ(recorded.shell.kind,
                  c.shellRecorded ? korvasim::ShellSpec::Recorded : korvasim::ShellSpec::None);
        size_t explorers = 0, shellWindows = 0;
        bool sessionShell = true;
        korvasim::Hooks look;
        look.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            for (sim::Process* p : m.Processes()) {
                explorers += p->image == L"explorer.exe";
            }
            for (auto& [h, w] : m.Model<sim::Windows>().windows) {
                shellWindows += w.pid == 3120;
            }
            sessionShell =
                m.Model<sim::DesktopShell>().desktop || m.Model<sim::DesktopShell>().taskbar;
        };
        korvasim::RunScenario(recorded, {}, look);
        EXPECT_FALSE(sessionShell);
        EXPECT_EQ(explorers, c.shellRecorded ? 1u : 0u);
        // The recorded desktop window and the taskbar where the grid found it.
        EXPECT_EQ(shellWindows, c.shellRecorded ? 2u : 0u);
    }
}

TEST(RecordedScenario, NamesWhatItCouldNotRead) {
    Scenario s = korvasim::ParseScenario(
        R"({"duration": 5, "driver": null,
            "processes": [{"pid": 400, "parent": 3120, "name": "admin-tool.exe",
                           "elevated": true, "windows": [{"rect": [0, 0, 1920, 1080]}]}]})",
        "notes.json");
    Scenario recorded = korvasim::ParseScenario(Record(s), "recorded.json");
    std::string notes;
    for (const std::string& n : recorded.notes) {
        notes += n + "\n";
    }
    EXPECT_NE(notes.find("no driver"), std::string::npos) << notes;
    EXPECT_NE(notes.find("admin-tool.exe refuses"), std::string::npos) << notes;
    EXPECT_FALSE(recorded.driverScale.has_value());
    ASSERT_EQ(recorded.processes.size(), 1u);
    EXPECT_TRUE(recorded.processes[0].elevated);
}

}  // namespace
