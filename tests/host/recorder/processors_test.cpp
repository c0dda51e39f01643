// korva-record's readings of the processors: the system's time, that of the processes
// the recording holds, the agent's own and the clock, read on the simulated laptop
// without changing it; the calls it times; and all of it through the file and back into
// the scenario a replay plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal.h"
#include "laptop/record_run.h"
#include "probe.h"
#include "recorder.h"
#include "recording.h"
#include "scenario/scenario.h"
#include "sim/processor_model.h"
#include "support/laptop.h"

namespace {

using sim::CallKind;
using sim::Processors;
using test::Laptop;

constexpr uint64_t kSecond = 10'000'000;  // the platform's processor times count 100 ns

// The agent's process: it takes three snapshots, walks them, and finds ten windows by
// point, as its ticks do. Returns the entry calls its walks made.
uint64_t AgentTicks(Laptop& laptop, DWORD agent) {
    uint64_t entries = 0;
    laptop.machine.RunAs(agent, [&] {
        for (int i = 0; i < 3; ++i) {
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            PROCESSENTRY32W entry;
            std::memset(&entry, 0, sizeof entry);
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more;
                 more = Process32NextW(snapshot, &entry)) {
                ++entries;
            }
            ++entries;  // the step that found no more
            CloseHandle(snapshot);
        }
        for (int i = 0; i < 10; ++i) {
            WindowFromPoint({150 + 100 * i, 500});
        }
    });
    return entries;
}

struct Readings {
    std::vector<korvarec::Reading> readings;
    std::vector<std::string> notes;
};

// korva-record's probe at each of the moments (ms), as one run of the recorder.
Readings ReadAt(Laptop& laptop, const std::vector<uint64_t>& moments,
                const std::function<void(korvarec::Probe&)>& set = {}) {
    Readings out;
    laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
        korvarec::Probe probe;
        probe.Start(out.notes);
        if (set) {
            set(probe);
        }
        for (uint64_t t : moments) {
            laptop.machine.AdvanceTo(t);
            out.readings.push_back(probe.Read(out.notes));
        }
        return 0;
    });
    return out;
}

bool Noted(const Readings& r, const std::string& text) {
    return std::any_of(r.notes.begin(), r.notes.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

// The machine charges the agent's calls by the table the test chose: the recorder reads
// exactly that through the process's times, finds the agent by its image name in its own
// session (not another user's, not a second start on its way out), and notes a process
// that refuses the query instead of writing 0 for it.
TEST(RecorderProcessors, ReadsTheAgentsTimeAsTheMachineChargedIt) {
    Laptop laptop;
    Processors& cpu = laptop.machine.Model<Processors>();
    cpu.SetCallCost(CallKind::Snapshot, {200'000, 1'300'000});  // 0.2 + 1.3 ms
    cpu.SetCallCost(CallKind::SnapshotEntry, {1'500, 500});
    cpu.SetCallCost(CallKind::WindowLookup, {0, 40'000});
    const DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1040});
    const DWORD elevated = laptop.StartProcess(L"setup.exe", game);
    laptop.machine.FindProcess(elevated)->deniedAccess = PROCESS_QUERY_LIMITED_INFORMATION;
    const DWORD agent = laptop.StartProcess(L"KORVA.exe");
    laptop.machine.AddProcess(7000, 0, L"korva.EXE", 2);  // another user's agent
    const uint64_t entries = AgentTicks(laptop, agent);
    laptop.machine.AdvanceTo(1000);
    const DWORD second = laptop.StartProcess(L"KORVA.exe");  // a second start, on its way out

    const Readings r = ReadAt(laptop, {2000});
    const korvarec::Reading& reading = r.readings[0];
    ASSERT_EQ(reading.agentPid, agent);
    ASSERT_TRUE(reading.times.count(agent));
    // 3 snapshots, the entries walked, 10 lookups: in 100 ns units.
    EXPECT_EQ(reading.times.at(agent).user, (3 * 200'000 + entries * 1'500) / 100);
    EXPECT_EQ(reading.times.at(agent).kernel, (3 * 1'300'000 + entries * 500 + 10 * 40'000) / 100);
    // The game is held by the recording; what refuses is absent, not 0, and noted.
    EXPECT_TRUE(reading.times.count(game));
    EXPECT_FALSE(reading.times.count(elevated));
    EXPECT_TRUE(Noted(r, "setup.exe refuses the query of its processor time")) << r.notes[0];
    ASSERT_TRUE(reading.system);
    // Over all 4 processors in the 2 s: the kernel's time holds the idle time, so user
    // and kernel together are all of it, and the agent's calls were no idle time.
    EXPECT_EQ(reading.system->user + reading.system->kernel, 4 * 2 * kSecond);
    EXPECT_LE(reading.system->idle,
              4 * 2 * kSecond - reading.times.at(agent).user - reading.times.at(agent).kernel);

    // An agent that refuses: known to run, its time not read, and noted.
    laptop.machine.EndProcess(second);
    laptop.machine.FindProcess(agent)->deniedAccess = PROCESS_QUERY_LIMITED_INFORMATION;
    const Readings refused = ReadAt(laptop, {3000});
    EXPECT_EQ(refused.readings[0].agentPid, agent);
    EXPECT_FALSE(refused.readings[0].times.count(agent));
    EXPECT_TRUE(Noted(refused, "the agent's process (KORVA.exe) refuses the query"));
}

// The processors' clock from the processor query, its buffer sized by the processors the
// system information tells: when the query reports more (processor groups; here a
// machine that gains two), the buffer grows until it takes a record for each; a query
// that fails is noted and no clock written, and the system's times that cannot be read
// are none, not 0.
TEST(RecorderProcessors, ReadsTheClockWhereTheQueryTellsItAndNotesWhereNot) {
    Laptop laptop;
    Processors& cpu = laptop.machine.Model<Processors>();
    cpu.SetWork(laptop.StartProcess(L"game.exe"), 3.0);
    Readings r;
    std::vector<ULONG> clock;  // the machine's own, at each reading
    laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
        korvarec::Probe probe;
        const korvarec::Machine machine = probe.Start(r.notes);
        EXPECT_EQ(machine.processors, 4u);
        EXPECT_EQ(machine.maxMhz, 2400u);
        r.readings.push_back(probe.Read(r.notes));
        clock.push_back(cpu.CurrentMhz());
        cpu.count = 6;  // the query now answers six records
        r.readings.push_back(probe.Read(r.notes));
        clock.push_back(cpu.CurrentMhz());
        EXPECT_FALSE(Noted(r, "clock"));
        laptop.machine.faults.FailWhen([](const sim::CallInfo& c) {
            return (c.name == "CallNtPowerInformation" && c.detail == L"11") ||
                   c.name == "GetSystemTimes";
        });
        r.readings.push_back(probe.Read(r.notes));
        return 0;
    });
    // 3 of 4 processors busy, then 3 of 6: the clock the machine runs at either way.
    ASSERT_EQ(clock.size(), 2u);
    EXPECT_NE(clock[0], clock[1]);
    EXPECT_EQ(r.readings[0].mhz, clock[0]);
    EXPECT_EQ(r.readings[1].mhz, clock[1]);
    EXPECT_TRUE(r.readings[1].system);
    EXPECT_FALSE(r.readings[2].mhz);
    EXPECT_FALSE(r.readings[2].system);
    EXPECT_TRUE(Noted(r, "the processors' clock is not reported (status 0xC0000022)"));
    EXPECT_TRUE(Noted(r, "the system's processor times could not be read"));
}

// A few times a minute a reading times the calls it makes that the agent makes too: from
// the second reading on, every 20 s, never in the reading after a gap. Each kind counts
// exactly the calls made: the one snapshot, each entry read, the opens and queries of
// the tracked processes, and the grid walk's lookups. The simulated clock stands still
// during a call, so every time here is 0; the counts are the proof.
TEST(RecorderProcessors, TimesTheCallsItMakesAsTheAgentMakesThem) {
    Laptop laptop;
    const DWORD game = laptop.StartProcess(L"game.exe");
    laptop.ShowWindow(game, {0, 0, 1920, 1040});
    laptop.StartProcess(L"audio.exe", game);
    const sim::Faults& faults = laptop.machine.faults;
    std::vector<sim::CallCounts> before, after;  // the recorder's, around each reading
    Readings r;
    laptop.machine.RunProgram(L"korva-record.exe", test::kSession, [&] {
        korvarec::Probe probe;
        probe.Start(r.notes);
        probe.TimeCalls(korvarec::kTimeCallsEvery, 3.0);
        // 0 s is the first reading; 21 s and 42 s come after gaps, when a timing is due.
        for (uint64_t t : {0, 1000, 2000, 3000, 21000, 22000, 23000, 42000, 43000}) {
            laptop.machine.AdvanceTo(t);
            before.push_back(faults.CountsOf(GetCurrentProcessId()));
            r.readings.push_back(probe.Read(r.notes));
            after.push_back(faults.CountsOf(GetCurrentProcessId()));
        }
        return 0;
    });
    std::vector<double> timed;
    for (size_t i = 0; i < r.readings.size(); ++i) {
        const korvarec::Reading& reading = r.readings[i];
        if (reading.costs.empty()) {
            continue;
        }
        timed.push_back(reading.time);
        SCOPED_TRACE("the reading at " + std::to_string(reading.time) + " s");
        const sim::CallCounts made = after[i] - before[i];
        std::map<std::string, uint64_t> counted;
        for (const korvarec::CallTiming& c : reading.costs) {
            counted[c.kind] = c.calls;
            EXPECT_EQ(c.ns, 0u) << c.kind;
        }
        // Only the snapshot and its walk make these calls, and only the measure queries.
        EXPECT_EQ(counted["snapshots"], made[CallKind::Snapshot]);
        EXPECT_EQ(counted["snapshots"], 1u);
        EXPECT_EQ(counted["entries"], made[CallKind::SnapshotEntry]);
        EXPECT_EQ(counted["queries"], made[CallKind::StatisticsQuery]);
        // The game and its child are tracked: one open each with the agent's rights, a
        // query for each of the adapter's nodes.
        EXPECT_EQ(counted["opens"], 2u);
        EXPECT_EQ(counted["queries"], 2u * test::kHardwareNodes);
        // 19 x 10 grid points, each with a window and so with its owner's lookup too.
        EXPECT_EQ(counted["window_lookups"], 2u * 19 * 10);
        EXPECT_LE(counted["window_lookups"], made[CallKind::WindowLookup]);
        EXPECT_LE(counted["opens"], made[CallKind::ProcessOpen]);
    }
    EXPECT_EQ(timed, (std::vector<double>{1, 22, 43}));
}

// The processors through the file while the agent runs: its processes' work as the
// scenario set it, the agent's time as the machine charged its calls by the test's
// table, and the work of a process the recording does not hold as the system's other
// work. Replayed, the laptop works the same; and a recording made before the recorder
// read the processors reads as one without them.
TEST(RecordWhileAgentRuns, HoldsTheProcessorsWorkAndTheAgentsTimeAndReplaysThem) {
    const korvasim::Scenario s = korvasim::ParseScenario(R"({"duration": 45,
        "processors": {"count": 6, "max_mhz": 3000},
        "call_costs": {"snapshots": {"user_us": 100, "kernel_us": 1400}, "entries": {"user_us": 2},
                       "opens": {"kernel_us": 15}, "queries": {"kernel_us": 4},
                       "window_lookups": {"kernel_us": 3}},
        "processes": [
          {"pid": 300, "parent": 3120, "name": "game.exe", "windows": [{"rect": [0, 0, 1920, 1040]}],
           "gpu": [{"busy": 0.9}],
           "cpu": [{"cores": 1.5, "kernel": 0.2}, {"at": 30, "cores": 2.5, "kernel": 0.1}]},
          {"pid": 304, "parent": 300, "name": "audio.exe", "cpu": [{"at": 10, "cores": 0.25}]},
          {"pid": 400, "parent": 4, "name": "indexer.exe", "cpu": [{"cores": 0.5, "kernel": 1}]}]})",
                                                         "work.json");
    // What the machine charged the agent at each reading: its calls so far by the table.
    const uint64_t userNs[sim::kCallKinds] = {100'000, 2'000, 0, 0, 0, 0, 0, 0, 0};
    const uint64_t kernelNs[sim::kCallKinds] = {1'400'000, 0, 15'000, 4'000, 3'000, 0, 0, 0, 0};
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> charged;  // ms: user, kernel (100 ns)
    korvasim::Hooks hooks;
    hooks.prepare = [&](sim::Machine& m) {
        for (uint64_t at = 1000; at < 45000; at += 1000) {
            m.At(at, [&m, &charged, &userNs, &kernelNs, at] {
                for (const auto& [pid, counters] : m.faults.CountersByProcess()) {
                    const sim::Process* p = m.FindProcess(pid);
                    if (!p || p->image != L"KORVA.exe") {
                        continue;
                    }
                    const sim::CallCounts calls = m.faults.CountsOf(pid);
                    uint64_t user = 0, kernel = 0;
                    for (size_t k = 0; k < sim::kCallKinds; ++k) {
                        user += calls.byKind[k] * userNs[k];
                        kernel += calls.byKind[k] * kernelNs[k];
                    }
                    charged[at] = {user / 100, kernel / 100};
                }
            });
        }
    };
    const korvasim::RecordedRun recorded = korvasim::RecordWhileAgentRuns(s, 1000, {}, hooks);
    ASSERT_TRUE(recorded.run.summary.ended);
    const korvasim::Scenario r = korvasim::ParseScenario(recorded.recording, "recorded.json");
    EXPECT_EQ(r.processors.count, 6u);
    EXPECT_EQ(r.processors.maxMhz, 3000u);
    ASSERT_TRUE(r.laptop);
    EXPECT_EQ(r.laptop->size(), 16u);

    ASSERT_EQ(r.processorReadings.size(), 45u);
    size_t agentRead = 0;
    for (const korvasim::ProcessorReading& p : r.processorReadings) {
        SCOPED_TRACE("the reading at " + std::to_string(p.at) + " s");
        ASSERT_TRUE(p.mhz);
        EXPECT_TRUE(*p.mhz >= 800 && *p.mhz <= 3000) << *p.mhz;
        EXPECT_EQ(p.busyCores.has_value(), p.at > 0);
        auto truth = charged.find(static_cast<uint64_t>(p.at * 1000));
        if (truth == charged.end()) {
            continue;
        }
        ASSERT_TRUE(p.agentPid && p.agentUserSeconds && p.agentKernelSeconds);
        EXPECT_EQ(std::llround(*p.agentUserSeconds * kSecond), truth->second.first);
        EXPECT_EQ(std::llround(*p.agentKernelSeconds * kSecond), truth->second.second);
        EXPECT_GT(truth->second.second, 0u);
        ++agentRead;
    }
    EXPECT_GE(agentRead, 40u);

    // The work per process, at the readings' granularity, as the scenario set it.
    auto work = [](const korvasim::Scenario& from, const std::string& name) {
        for (const korvasim::ProcessSpec& p : from.processes) {
            if (p.name == name) {
                return p.cpu;
            }
        }
        return std::vector<korvasim::CpuWork>{};
    };
    auto expectWork = [](const std::vector<korvasim::CpuWork>& got,
                         const std::vector<korvasim::CpuWork>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].at, want[i].at);
            EXPECT_NEAR(got[i].cores, want[i].cores, 1e-6);
            EXPECT_NEAR(got[i].kernel, want[i].kernel, 1e-6);
        }
    };
    expectWork(work(r, "game.exe"), {{0, 1.5, 0.2}, {30, 2.5, 0.1}});
    expectWork(work(r, "audio.exe"), {{10, 0.25, 0}});
    EXPECT_TRUE(work(r, "indexer.exe").empty());  // not held by the recording
    // The indexer's work is the system's other work, all in kernel mode.
    ASSERT_FALSE(r.otherCpu.empty());
    for (const korvasim::CpuWork& c : r.otherCpu) {
        EXPECT_NEAR(c.cores, 0.5, 1e-3) << c.at;
        EXPECT_NEAR(c.kernel, 1, 1e-3) << c.at;
    }
    // The scenario's processor work in all, as the battery's truth reads it: at 20 s the
    // game, its child and the other work.
    double at20 = -1;
    for (const korvasim::Change<double>& c : korvasim::CpuBusyChanges(r)) {
        at20 = c.at <= 20 ? c.value : at20;
    }
    EXPECT_NEAR(at20, 1.5 + 0.25 + 0.5, 1e-3);
    ASSERT_EQ(r.callCostSamples.size(), 3u);
    EXPECT_EQ(r.callCostSamples[1].at, 21);

    // Replayed, the laptop works as it did: the same work recorded again.
    const korvasim::Scenario again =
        korvasim::ParseScenario(korvasim::RecordWhileAgentRuns(r, 1000).recording, "again.json");
    expectWork(work(again, "game.exe"), work(r, "game.exe"));
    expectWork(work(again, "audio.exe"), work(r, "audio.exe"));
    ASSERT_FALSE(again.otherCpu.empty());
    for (const korvasim::CpuWork& c : again.otherCpu) {
        EXPECT_NEAR(c.cores, 0.5, 1e-3) << c.at;
    }

    // Without the processors' keys, as the recorder wrote before it read them.
    std::string older;
    for (size_t at = 0; at < recorded.recording.size();) {
        const size_t end = recorded.recording.find('\n', at);
        nlohmann::json line = nlohmann::json::parse(recorded.recording.substr(at, end - at));
        for (const char* key : {"cpu_t", "cpu", "times", "agent", "mhz", "costs", "laptop",
                                "processors", "max_mhz"}) {
            line.erase(key);
        }
        std::string text = line.dump();
        if (line.contains("korva_recording")) {
            // The reader knows a recording by its first key.
            line.erase("korva_recording");
            text = "{\"korva_recording\":1," + line.dump().substr(1);
        }
        older += text + "\n";
        at = end + 1;
    }
    const korvasim::Scenario old = korvasim::ParseScenario(older, "older.json");
    EXPECT_TRUE(old.processorReadings.empty() && old.callCostSamples.empty() &&
                old.otherCpu.empty() && !old.laptop);
    EXPECT_EQ(old.processors.count, korvasim::ProcessorsSpec{}.count);
    EXPECT_TRUE(work(old, "game.exe").empty());
    EXPECT_EQ(old.processes.size(), r.processes.size());
}

}  // namespace
