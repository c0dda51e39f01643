// The scenario a recording makes of what the recorder saw, read back by korva-sim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording.h"
#include "scenario/scenario.h"

namespace {

// Under Wine without a window manager a window's area for the lookup by point is not
// quite its rectangle: here the upper window is not found on its own left edge and the
// lower one not on its top and left rows. Taken as they stand the two rectangles would
// contradict every stacking; cut back to what the grid saw, they stack one way, and
// the same windows over several readings stay one window each.
TEST(RecordingWindows, RectanglesThatTheGridContradictsAreCutBackToWhatItSaw) {
    korvarec::Machine machine;
    machine.adapters = {{"Graphics", 1}};
    korvarec::Recording recording(machine);
    for (double t : {0.0, 0.5, 1.0}) {
        korvarec::Reading r;
        r.time = t;
        r.screenWidth = 1024;
        r.screenHeight = 768;
        r.processes[332] = {0, "showwindows.exe"};
        r.activeScheme = "agent";
        korvarec::SeenWindow first{0x30052, 332, {100, 100, 500, 400}, {}};
        for (int32_t x : {200, 300, 400}) {
            for (int32_t y : {200, 300}) {
                if (!(x == 400 && y == 300)) {
                    first.points.push_back({x, y});
                }
            }
        }
        korvarec::SeenWindow second{0x30046, 332, {300, 250, 800, 600}, {}};
        for (int32_t x : {400, 500, 600, 700}) {
            for (int32_t y : {300, 400, 500}) {
                second.points.push_back({x, y});
            }
        }
        r.windows = {first, second};
        recording.Add(r);
    }
    EXPECT_TRUE(recording.Notes().empty());
    auto scenario = nlohmann::json::parse(recording.Scenario("wine", ""));
    const auto& windows = scenario["processes"][0]["windows"];
    ASSERT_EQ(windows.size(), 2u) << scenario.dump(1);
    EXPECT_EQ(windows[0]["rect"], nlohmann::json({101, 101, 500, 400}));
    EXPECT_EQ(windows[1]["rect"], nlohmann::json({301, 250, 800, 600}));
    // The first lies below the second: opened first, or lower in the stacking.
    EXPECT_LT(windows[0].value("z", 0), windows[1].value("z", 1));
}

// Whatever a real machine answers, the file is one that korva-sim reads: odd names, a
// window far larger than the screen, a window of process 0, a share above 1, no screen
// size, and readings for a whole day.
TEST(RecordingFile, WhatARealMachineMayAnswerStillReadsBack) {
    korvarec::Machine machine;
    machine.adapters = {{"GPU \"X\" \u00e9", 2}};
    korvarec::Recording recording(machine);
    for (int i = 0; i <= 3; ++i) {
        korvarec::Reading r;
        r.time = i * 28800.0;
        r.processes[0] = {0, "System Idle Process"};
        r.processes[8] = {4, "na\"me\\with\ttab.exe"};
        r.tracked = {8};
        r.shares = {{8, 0, 1, i == 2 ? 1.7 : 0.25}};
        r.activeScheme = i == 1 ? "other" : "agent";
        r.console = i == 3 ? 0xFFFFFFFFu : 1;
        r.windows = {{1, 8, {-40000, -40000, 40000, 40000}, {{100, 100}}},
                     {2, 0, {0, 0, 10, 10}, {{100, 200}}}};
        recording.Add(r);
    }
    std::string text = recording.Scenario("odd \"machine\"", "line\nbreak");
    korvasim::Scenario s;
    ASSERT_NO_THROW(s = korvasim::ParseScenario(text, "odd.json")) << text;
    ASSERT_EQ(s.processes.size(), 1u);
    EXPECT_EQ(s.processes[0].name, "na\"me\\with\ttab.exe");
    ASSERT_EQ(s.processes[0].windows.size(), 1u);
    EXPECT_EQ(s.processes[0].windows[0].left, -16384);
    EXPECT_EQ(s.processes[0].gpu.back().busy, 0.25);
    EXPECT_EQ(s.duration, 86400.0);
    EXPECT_EQ(s.screenWidth, 1920);  // left to the replay
    bool clamped = false;
    for (const auto& g : s.processes[0].gpu) {
        clamped = clamped || g.busy == 1.0;
    }
    EXPECT_TRUE(clamped);
    EXPECT_GE(s.notes.size(), 2u);
}

}  // namespace
