// korva-record's pieces that do not need a machine: its command line and the JSON text
// it writes, which korva-sim must read back to the same values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "options.h"
#include "recording.h"
#include "scenario/scenario.h"

namespace {

TEST(RecorderOptions, ReadsTheCommandLine) {
    korvarec::Options o;
    bool help = false;
    std::string error;
    ASSERT_TRUE(korvarec::ParseOptions({L"--interval", L"250", L"--seconds", L"60", L"out.json"}, o,
                                       help, error))
        << error;
    EXPECT_EQ(o.intervalMs, 250u);
    EXPECT_EQ(o.seconds, 60.0);
    EXPECT_EQ(o.output, L"out.json");
    ASSERT_TRUE(korvarec::ParseOptions({L"--help"}, o, help, error));
    EXPECT_TRUE(help);
}

TEST(RecorderOptions, RefusesBadInputNamingTheArgument) {
    struct Case {
        std::vector<std::wstring> args;
        const char* message;
    } cases[] = {
        {{}, "the output file is missing"},
        {{L"--interval", L"abc", L"o.json"}, "--interval abc: expected a whole number"},
        {{L"--interval", L"5", L"o.json"}, "--interval 5: expected a whole number of milliseconds"},
        {{L"--interval", L"-100", L"o.json"}, "--interval -100:"},
        {{L"--seconds", L"0", L"o.json"}, "--seconds 0: expected a whole number of seconds"},
        {{L"--seconds", L"99999999999999", L"o.json"}, "--seconds 99999999999999:"},
        {{L"o.json", L"--seconds"}, "--seconds: a value must follow"},
        {{L"--fast", L"o.json"}, "--fast: unknown option"},
        {{L"a.json", L"b.json"}, "b.json: only one output file may be given"},
    };
    for (const Case& c : cases) {
        korvarec::Options o;
        bool help = false;
        std::string error;
        EXPECT_FALSE(korvarec::ParseOptions(c.args, o, help, error)) << c.message;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

// Whatever a process may be called, the text reads back as the same string, and numbers
// read back as the same double.
TEST(RecorderJsonText, StringsAndNumbersReadBackUnchanged) {
    std::wstring names[] = {L"game.exe",         L"quote\"back\\slash", L"tab\tnew\nline\x01",
                            L"\u00e9diteur.exe", L"\u6e38\u620f.exe",   std::wstring(1, 0xD800)};
    for (const std::wstring& name : names) {
        std::string utf8 = korvarec::Utf8(name);
        auto parsed = nlohmann::json::parse(korvarec::Quoted(utf8));
        EXPECT_EQ(parsed.get<std::string>(), utf8);
    }
    EXPECT_EQ(korvarec::Utf8(std::wstring(1, 0xD800)), "\xEF\xBF\xBD");  // a lone surrogate
    for (double v : {0.0, 1.0, 0.95, 0.1 + 0.2, 9275000.0 / 1e7, 1.0 / 3, 123456.789e-10}) {
        EXPECT_EQ(std::stod(korvarec::Number(v)), v) << korvarec::Number(v);
    }
    EXPECT_EQ(korvarec::Number(0.95), "0.95");
    EXPECT_EQ(korvarec::Seconds(30.5), "30.5");
    EXPECT_EQ(korvarec::Seconds(12.0), "12");
    EXPECT_EQ(korvarec::Seconds(1.0156), "1.016");
}

}  // namespace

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

}  // namespace

namespace {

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
