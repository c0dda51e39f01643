// The simulator's scenario reader on any text: it is read as a scenario or refused with a
// ScenarioError, nothing else escapes, and what it accepts is what the runner relies on
// (no process with an id of the session's own, no fault on a call the platform lacks).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "scenario/scenario.h"
#include "sim/session.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

void CheckAccepted(const korvasim::Scenario& s) {
    Require(std::isfinite(s.duration) && s.duration > 0);
    Require(s.screenWidth >= 1 && s.screenWidth <= 16384);
    Require(s.screenHeight >= 1 && s.screenHeight <= 16384);
    Require(!s.mains.empty() && !s.activeScheme.empty() && !s.consoleSession.empty());
    for (const korvasim::AdapterSpec& a : s.adapters) {
        Require(a.nodes <= 64);
    }
    for (const korvasim::ProcessSpec& p : s.processes) {
        Require(p.pid != 0 && p.end > p.start);
        for (const sim::SessionProcess& own : sim::kSessionProcesses) {
            // The shell's id is free where the session runs no shell of its own.
            const bool free =
                own.pid == sim::kExplorerPid && s.shell.kind != korvasim::ShellSpec::Session;
            Require(free || p.pid != own.pid);
        }
        for (const korvasim::WindowSpec& w : p.windows) {
            Require(w.right > w.left && w.bottom > w.top && w.close > w.open && w.open < p.end);
        }
        for (const korvasim::GpuWork& g : p.gpu) {
            Require(g.adapter < s.adapters.size() && g.node < s.adapters[g.adapter].nodes);
            Require(g.busy >= 0 && g.busy <= 1);
        }
    }
    for (const korvasim::FaultSpec& f : s.faults) {
        const auto& known = korvasim::KnownCalls();
        Require(std::binary_search(known.begin(), known.end(), f.call));
    }
    if (!s.agentSchemeInstalled) {
        for (const auto& c : s.activeScheme) {
            Require(c.value != "agent");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        CheckAccepted(korvasim::ParseScenario(text, "fuzz.json"));
    } catch (const korvasim::ScenarioError&) {
        // Refused with a message: the expected answer to most inputs.
    }
    return 0;
}
