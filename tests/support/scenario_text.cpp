/*
 * Writes a parsed scenario back as JSON text, so that two scenarios can be compared as strings.
 * ScenarioText gathers the parts, with helpers for processes, readings, CPU work and timed
 * changes. Most records become bare arrays whose meaning lies in the position of each value, so
 * this is not the format the scenario was read from. A field left out here cannot make two texts
 * differ, so a new scenario field needs a place here too.
 */
#include "support/scenario_text.h"

#include <nlohmann/json.hpp>

namespace test {

namespace {

using nlohmann::json;

// Null keeps an absent value apart from a zero: a battery rate of 0 gives 0, a missing one null.
template <class T>
json Optional(const std::optional<T>& v) {
    return v ? json(*v) : json();
}

// Each change becomes a pair of time and value, in the order of the vector, so the same changes in
// another order give another text. `value` turns the payload into something JSON can hold.
template <class T, class F>
json Changes(const std::vector<korvasim::Change<T>>& changes, F value) {
    json out = json::array();
    for (const auto& c : changes) {
        out.push_back({c.at, value(c.value)});
    }
    return out;
}

// Serves both a process's own CPU work and the work of the rest of the laptop.
json Work(const std::vector<korvasim::CpuWork>& work) {
    json out = json::array();
    for (const korvasim::CpuWork& c : work) {
        out.push_back({c.at, c.cores, c.kernel});
    }
    return out;
}

// Processes, windows and GPU entries keep the scenario's order. Windows and GPU work are built
// first as arrays, so a process with none shows [] rather than null.
json Processes(const korvasim::Scenario& s) {
    json out = json::array();
    for (const korvasim::ProcessSpec& p : s.processes) {
        json windows = json::array(), gpu = json::array();
        for (const korvasim::WindowSpec& w : p.windows) {
            windows.push_back({w.left, w.top, w.right, w.bottom, w.open, w.close, w.z});
        }
        for (const korvasim::GpuWork& g : p.gpu) {
            gpu.push_back({g.at, g.adapter, g.node, g.busy});
        }
        out.push_back({{"pid", p.pid},
                       {"parent", p.parent},
                       {"name", p.name},
                       {"start", p.start},
                       {"end", p.end},
                       {"elevated", p.elevated},
                       {"windows", windows},
                       {"gpu", gpu},
                       {"cpu", Work(p.cpu)}});
    }
    return out;
}

// Keeps the three kinds of recorded reading in separate arrays under their own names. Fields a
// recording may lack go through Optional and keep their position as null, so the values after them
// do not shift.
json Readings(const korvasim::Scenario& s) {
    json battery = json::array(), processors = json::array(), costs = json::array();
    for (const korvasim::BatteryReading& b : s.batteryReadings) {
        battery.push_back({b.at, b.present, Optional(b.rateW), Optional(b.remainingWh),
                           Optional(b.fullWh), b.profile, Optional(b.saving),
                           Optional(b.agentActive)});
    }
    for (const korvasim::ProcessorReading& p : s.processorReadings) {
        processors.push_back({p.at, Optional(p.busyCores), p.kernelShare, Optional(p.mhz),
                              Optional(p.agentPid), Optional(p.agentUserSeconds),
                              Optional(p.agentKernelSeconds)});
    }
    for (const korvasim::CallCostSample& c : s.callCostSamples) {
        json kinds = json::array();
        for (const auto& k : c.kinds) {
            kinds.push_back({k.kind, k.calls, k.ns});
        }
        costs.push_back({c.at, kinds});
    }
    return {{"battery", battery}, {"processors", processors}, {"costs", costs}};
}

}  // namespace

std::string ScenarioText(const korvasim::Scenario& s) {
    // `callCosts` is an object where its neighbours are arrays.
    json adapters = json::array(), tuning = json::array(), gaps = json::array(),
         faults = json::array(), callCosts = json::object();
    for (const auto& a : s.adapters) {
        adapters.push_back({a.description, a.nodes});
    }
    for (const auto& t : s.tuning) {
        tuning.push_back({t.name, t.value});
    }
    for (const auto& g : s.gaps) {
        gaps.push_back({g.from, g.to});
    }
    for (const auto& f : s.faults) {
        faults.push_back({f.call, f.nth, f.from, f.until});
    }
    for (const korvasim::CallCostSpec& c : s.callCosts) {
        // Keyed by kind, so the order of the specs does not show in the text, and a kind given
        // twice would keep its last costs.
        callCosts[c.kind] = {c.userUs, c.kernelUs};
    }
    // Generic, so one function passes the mains, scheme and console values through unchanged.
    const auto same = [](const auto& v) { return v; };
    // The battery specification appears only as present or absent; differences inside it do not
    // reach the text. The shell's kind is written as its number.
    json doc = {
        {"name", s.name},
        {"description", s.description},
        {"notes", s.notes},
        {"duration", s.duration},
        {"screen", {s.screenWidth, s.screenHeight, s.screenScale}},
        {"shell",
         {static_cast<int>(s.shell.kind), s.shell.pid, s.shell.edge, Optional(s.shell.thickness)}},
        {"adapters", adapters},
        {"driver", Optional(s.driverScale)},
        {"tuning", tuning},
        {"mains", Changes(s.mains, same)},
        {"agent_scheme", s.agentSchemeInstalled},
        {"active", Changes(s.activeScheme, same)},
        {"console", Changes(s.consoleSession, same)},
        {"backlight",
         {s.componentInstalled, s.backlightEnabled, s.backlightLevel,
          s.savedBacklight ? json({s.savedBacklight->first, s.savedBacklight->second}) : json()}},
        {"processes", Processes(s)},
        {"faults", faults},
        {"gaps", gaps},
        {"battery", s.battery.has_value()},
        {"readings", Readings(s)},
        {"processors", {s.processors.count, s.processors.maxMhz, s.processors.idleMhz}},
        {"call_costs", callCosts},
        {"laptop", Optional(s.laptop)},
        {"other_cpu", Work(s.otherCpu)},
    };
    // The indent puts each value on its own line, so a failed comparison points at the value that
    // differs.
    return doc.dump(1);
}

}  // namespace test
