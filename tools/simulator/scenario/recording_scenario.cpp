#include "scenario/recording_scenario.h"

#include <algorithm>

#include "scenario/read_parts.h"

namespace korvasim {

namespace {

constexpr double kUnitsPerSecond = 1e7;  // the platform's processor times count 100 ns

void SetMachine(const korvarec::Recording& rec, Scenario& s) {
    const korvarec::Machine& m = rec.Laptop();
    // A size no screen has is left to the replay.
    if (const auto screen = rec.Screen()) {
        s.screenWidth = screen->first;
        s.screenHeight = screen->second;
    }
    for (const korvarec::Adapter& a : m.adapters) {
        s.adapters.push_back({a.description, a.nodes});
    }
    s.driverScale = rec.DriverScale();
    for (const auto& [name, value] : m.tuning) {
        s.tuning.push_back({name, value});
    }
    s.laptop = m.laptop;
    // A recording made before the recorder read them leaves the simulated machine's own.
    if (m.processors > 0) {
        s.processors.count = m.processors;
    }
    if (m.maxMhz) {
        s.processors.maxMhz = *m.maxMhz;
        s.processors.idleMhz = std::min(s.processors.idleMhz, s.processors.maxMhz);
    }
}

void SetStates(const korvarec::Recording& rec, Scenario& s) {
    for (const auto& [at, plugged] : rec.Mains()) {
        s.mains.push_back({at, plugged});
    }
    s.agentSchemeInstalled = rec.Laptop().agentSchemeInstalled;
    for (const auto& [at, scheme] : rec.ActiveScheme()) {
        if (scheme.empty()) {
            throw ScenarioError(s.file + ": the first reading names no active scheme (\"scheme\")");
        }
        if (scheme == "agent" && !s.agentSchemeInstalled) {
            throw ScenarioError(s.file + ": the agent's scheme is active at " + NumberText(at) +
                                " s, and the header says it is not installed");
        }
        s.activeScheme.push_back({at, scheme});
    }
    for (const auto& [at, session] : rec.Console()) {
        s.consoleSession.push_back({at, session});
    }
    for (const auto& [from, to] : rec.Gaps()) {
        s.gaps.push_back({from, to});
    }
    // The recording's shell takes the place of the replaying session's own: its windows
    // are the recording's, and where none was found the laptop showed its base desktop.
    if (rec.Shell()) {
        s.shell.kind = ShellSpec::Recorded;
        s.shell.pid = rec.Processes()[*rec.Shell()].pid;
    } else {
        s.shell.kind = ShellSpec::None;
    }
    for (const korvarec::BatterySample& b : rec.Battery()) {
        BatteryReading r;
        r.at = b.at;
        // Not read: present as far as anyone knows, every figure unknown.
        r.present = !b.read || b.present;
        r.rateW = b.rateW;
        r.remainingWh = b.remainingWh;
        r.fullWh = b.fullWh;
        r.profile = b.profile;
        r.saving = b.saving;
        r.agentActive = b.agentActive;
        s.batteryReadings.push_back(r);
    }
}

ProcessSpec ProcessOf(const korvarec::ProcessInstance& p) {
    ProcessSpec out;
    out.pid = p.pid;
    out.parent = p.parent;
    out.name = p.name;
    out.start = p.start;
    out.end = p.end.value_or(kForever);
    // Refused at every reading that tracked it: the agent could never measure it.
    out.elevated = p.refusedReadings > 0 && p.refusedReadings == p.trackedReadings;
    for (const korvarec::WindowInstance& w : p.windows) {
        out.windows.push_back({w.rect.left, w.rect.top, w.rect.right, w.rect.bottom, w.open,
                               w.close.value_or(kForever),
                               static_cast<uint32_t>(std::max(w.z.value_or(0), 0))});
    }
    for (const korvarec::GpuChange& g : p.gpu) {
        out.gpu.push_back({g.at, g.adapter, g.node, g.busy});
    }
    for (const korvarec::CpuChange& c : p.cpu) {
        out.cpu.push_back({c.at, c.cores, c.kernel});
    }
    return out;
}

void SetProcessors(const korvarec::Recording& rec, Scenario& s) {
    for (const korvarec::CpuChange& c : rec.OtherWork()) {
        s.otherCpu.push_back({c.at, c.cores, c.kernel});
    }
    for (const korvarec::ProcessorSample& p : rec.Processors()) {
        ProcessorReading r;
        r.at = p.at;
        r.busyCores = p.busyCores;
        r.kernelShare = p.kernelShare;
        r.mhz = p.mhz;
        r.agentPid = p.agentPid;
        if (p.agentTimes) {
            r.agentUserSeconds = static_cast<double>(p.agentTimes->user) / kUnitsPerSecond;
            r.agentKernelSeconds = static_cast<double>(p.agentTimes->kernel) / kUnitsPerSecond;
        }
        s.processorReadings.push_back(r);
    }
    for (const korvarec::CostSample& c : rec.Costs()) {
        CallCostSample sample;
        sample.at = c.at;
        for (const korvarec::CallTiming& t : c.timings) {
            sample.kinds.push_back({t.kind, t.calls, t.ns});
        }
        s.callCostSamples.push_back(std::move(sample));
    }
}

}  // namespace

Scenario ScenarioOf(const RecordingOfFile& r, const std::string& file) {
    const korvarec::Recording& rec = *r.recording;
    Scenario s;
    s.file = file;
    s.name = r.name;
    s.description = r.description;
    s.notes = rec.Notes();
    s.duration = std::max(rec.LastReading(), 0.001);
    SetMachine(rec, s);
    SetStates(rec, s);
    for (const korvarec::ProcessInstance& p : rec.Processes()) {
        s.processes.push_back(ProcessOf(p));
    }
    SetProcessors(rec, s);
    MoveSessionIds(s);
    return s;
}

}  // namespace korvasim
