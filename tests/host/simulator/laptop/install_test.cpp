// The simulated laptop as a scenario installs it: the session's shell and its taskbar.
#include <gtest/gtest.h>

#include <string>

#include "laptop/run.h"
#include "scenario/scenario.h"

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
