// The scenario a recording makes of what the recorder saw, read back by korva-sim, and
// the work it reckons from the processor times read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "recording.h"
#include "scenario/recording_scenario.h"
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
// work of a process that refused counts among the other work; the agent, tracked here, is
// no process of the replay.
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
    ASSERT_EQ(processes.size(), 3u);  // the child twice: its id was reused at 13 s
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
    EXPECT_FALSE(byName.count("KORVA.exe"));  // the replay runs its own agent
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
