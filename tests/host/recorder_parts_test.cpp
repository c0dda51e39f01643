// korva-record's pieces that do not need a machine: its command line and the JSON text
// it writes, which korva-sim must read back to the same values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "laptop_id.h"
#include "options.h"
#include "recording.h"
#include "scenario/recording_scenario.h"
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
    ASSERT_TRUE(
        korvarec::ParseOptions({L"--laptop", L"Ada's \u00e9cran", L"o.json"}, o, help, error))
        << error;
    EXPECT_EQ(o.laptop,
              "Ada's \xc3\xa9"
              "cran");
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
        {{L"--laptop", L"", L"o.json"}, "--laptop : expected a name of 1 to 64 printable"},
        {{L"--laptop", std::wstring(65, L'x'), L"o.json"}, "--laptop xxxx"},
        {{L"--laptop", L"tab\there", L"o.json"}, "--laptop tab\there: expected a name"},
        {{L"o.json", L"--laptop"}, "--laptop: a value must follow"},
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

// The laptop's name is a hash no other program's hash of the same id matches: SHA-256 as
// its standard's own examples give it, and 16 hex digits of it over a prefix.
TEST(RecorderLaptopId, IsAShortSha256OfTheInstallationIdBehindAPrefix) {
    EXPECT_EQ(korvarec::Sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(korvarec::Sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks: 56 bytes leave no room for the length in the first.
    EXPECT_EQ(korvarec::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(korvarec::Sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    const std::string id = "4f3c2a10-8d7e-4b6a-9c21-5e0f7a9b3d11";
    EXPECT_EQ(korvarec::LaptopId(id),
              korvarec::Sha256Hex("korva-record laptop " + id).substr(0, 16));
    EXPECT_NE(korvarec::LaptopId(id), korvarec::Sha256Hex(id).substr(0, 16));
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
    const korvasim::Scenario s = korvasim::ScenarioOf({&recording, "wine", ""}, "wine.json");
    ASSERT_EQ(s.processes.size(), 1u);
    const auto& windows = s.processes[0].windows;
    ASSERT_EQ(windows.size(), 2u);
    auto rect = [](const korvasim::WindowSpec& w) {
        return std::vector<int>{w.left, w.top, w.right, w.bottom};
    };
    EXPECT_EQ(rect(windows[0]), (std::vector<int>{101, 101, 500, 400}));
    EXPECT_EQ(rect(windows[1]), (std::vector<int>{301, 250, 800, 600}));
    // The first lies below the second: opened first, or lower in the stacking.
    EXPECT_LT(windows[0].z, windows[1].z);
}

}  // namespace

namespace {

// Whatever a real machine answers, the recording is a scenario that korva-sim replays:
// odd names, a window far larger than the screen, a window of process 0, a share above 1,
// no screen size, and readings for a whole day.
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
    korvasim::Scenario s;
    ASSERT_NO_THROW(
        s = korvasim::ScenarioOf({&recording, "odd \"machine\"", "line\nbreak"}, "odd.json"));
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

namespace {

// Work from the times read, over the interval between two readings' `cpu_t` (not their
// `t`): each process's as a change of its work, the system's that no process read
// accounts for as other work. What is not known (across a gap, a process that refused or
// was not read before, another process under a reused id) is none in the replay, and the
// work of a process that refused counts among the other work; the agent's own times are
// no process's work.
TEST(RecordingProcessors, EachIntervalsWorkFromTheTimesAndWhatIsUnknownIsNone) {
    // Processors' worth, and the share of it in kernel mode, of each process.
    constexpr double kGame = 1.0, kGameKernel = 0.25, kChild = 0.5, kAgent = 0.1, kSelf = 0.05,
                     kOther = 0.35;  // in kernel mode only
    constexpr uint32_t kGamePid = 100, kChildPid = 104, kAgentPid = 200, kSelfPid = 9;
    korvarec::Machine machine;
    machine.selfPid = kSelfPid;
    machine.processors = 4;
    korvarec::Recording recording(machine);
    // Cumulative 100 ns units of `cores` at work since `from` (a sleep from 3 s to 10 s).
    auto units = [](double cores, double from, double t) {
        const double awake = std::max(0.0, std::min(t, 3.0) - from) + std::max(0.0, t - 10.0);
        return static_cast<uint64_t>(std::llround(cores * awake * 1e7));
    };
    struct Step {
        double t, cpuTime;
        bool childRead, childRestarted;
    } steps[] = {
        {0, 0, true, false},    {1, 1, true, false},   {2, 2.5, true, false}, {3, 3, true, false},
        {10, 10, true, false},  // after the gap
        {11, 11, false, false}, {12, 12, true, false}, {13, 13, true, true},  {14, 14, true, false},
    };
    for (const Step& step : steps) {
        korvarec::Reading r;
        r.time = step.t;
        r.cpuTime = step.cpuTime;
        r.activeScheme = "agent";
        r.processes[kGamePid] = {3120, "game.exe"};
        r.processes[kChildPid] = {kGamePid, "child.exe"};
        r.processes[kAgentPid] = {kGamePid, "KORVA.exe"};
        r.tracked = {kChildPid, kAgentPid, kGamePid};
        const double t = step.cpuTime;
        const double childFrom = step.t >= 13 ? 13 : 0;
        r.times[kGamePid] = {units(kGame * (1 - kGameKernel), 0, t),
                             units(kGame * kGameKernel, 0, t)};
        if (step.childRead) {
            r.times[kChildPid] = {units(kChild, childFrom, t), 0};
        }
        if (step.childRestarted) {
            r.restarted = {kChildPid};
        }
        r.times[kAgentPid] = {units(kAgent, 0, t), 0};
        r.times[kSelfPid] = {units(kSelf, 0, t), 0};
        r.agentPid = kAgentPid;
        const double busyUser = kGame * (1 - kGameKernel) + kChild + kAgent + kSelf;
        const double busyKernel = kGame * kGameKernel + kOther;
        const uint64_t idle = units(4 - busyUser - busyKernel, 0, t);
        r.system =
            korvarec::SystemTimes{idle, idle + units(busyKernel, 0, t), units(busyUser, 0, t)};
        if (step.t == 10) {
            recording.Gap(3, 10);
        }
        recording.Add(r);
    }
    auto expectWork = [](const std::vector<korvarec::CpuChange>& got,
                         const std::vector<korvarec::CpuChange>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("change " + std::to_string(i));
            EXPECT_EQ(got[i].at, want[i].at);
            EXPECT_NEAR(got[i].cores, want[i].cores, 1e-9);
            EXPECT_NEAR(got[i].kernel, want[i].kernel, 1e-9);
        }
    };
    const auto& processes = recording.Processes();
    ASSERT_EQ(processes.size(), 4u);  // the child twice: its id was reused at 13 s
    std::map<std::string, std::vector<const korvarec::ProcessInstance*>> byName;
    for (const korvarec::ProcessInstance& p : processes) {
        byName[p.name].push_back(&p);
    }
    // Even over the 1.5 s and the 0.5 s between 1 s and 3 s.
    expectWork(byName["game.exe"][0]->cpu,
               {{0, kGame, kGameKernel}, {3, 0, 0}, {10, kGame, kGameKernel}});
    // Refused at 11 s, so unknown from 10 s until two readings in a row read it again.
    expectWork(byName["child.exe"][0]->cpu, {{0, kChild, 0}, {3, 0, 0}});
    expectWork(byName["child.exe"][1]->cpu, {{13, kChild, 0}});
    EXPECT_TRUE(byName["KORVA.exe"][0]->cpu.empty());
    expectWork(recording.OtherWork(), {{0, kOther, 1},
                                       {3, 0, 0},
                                       {10, kOther + kChild, kOther / (kOther + kChild)},
                                       {13, kOther, 1}});
    const auto& samples = recording.Processors();
    ASSERT_EQ(samples.size(), std::size(steps));
    for (const korvarec::ProcessorSample& p : samples) {
        SCOPED_TRACE("the reading at " + std::to_string(p.at) + " s");
        EXPECT_EQ(p.busyCores.has_value(), p.at != 0 && p.at != 10);
        if (p.busyCores) {
            EXPECT_NEAR(*p.busyCores, 2.0, 1e-9);
            EXPECT_NEAR(p.kernelShare, (kGame * kGameKernel + kOther) / 2.0, 1e-9);
        }
        ASSERT_TRUE(p.agentTimes);
        EXPECT_EQ(p.agentTimes->user, units(kAgent, 0, steps[&p - samples.data()].cpuTime));
    }
}

}  // namespace
