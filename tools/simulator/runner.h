// Runs the real agent on the simulated laptop that a scenario describes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/tuning.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "timeline.h"

namespace korvasim {

// Ways into the simulated laptop for tools that do more than show the timeline: faults
// and events of their own, a look at every tick as it happens, and the machine as the
// agent left it (for another start of the agent on it).
struct Hooks {
    // The laptop is built and the scenario's events are scheduled; the agent has not
    // started yet.
    std::function<void(sim::Machine&)> prepare;
    // Right after each sampling tick, with what the simulator saw.
    std::function<void(const TickRecord&)> tick;
    // Keep every tick and event in Run::ticks and Run::events (a run over days rather
    // streams them through `tick` or `writer`). Without them, and without `prepare` or
    // `inspect` (which see the machine), the machine's journal is emptied as it is read,
    // so that the run's memory stays flat.
    bool keepTicks = true;
    // Build Run::summary. Its load holders and boost delays grow with the processes and
    // boosts a run sees (not with its ticks); a caller that measures the process's own
    // memory over days and reads no summary turns it off.
    bool summarize = true;
    // Takes the events and ticks in time order as they are made (a tick is handed on once
    // the next one is due, when the events of its moment are complete), then the end.
    RunWriter* writer = nullptr;
    // The agent's process has ended, with what it held at its end; the machine still
    // stands with everything the run left on it.
    std::function<void(sim::Machine&, const sim::ProgramResult&)> inspect;
    // Runs another program on the laptop in the agent's place (a recorder, say), started
    // with StartProgram; its ticks are not observed.
    std::function<sim::ProgramResult(sim::Machine&)> program;
};

Run RunScenario(const Scenario& scenario, const Overrides& overrides = {}, const Hooks& hooks = {});

// Starts the agent once more on a machine that a scenario built (from an `inspect`
// hook), in the same session and from the same shell, and runs it until it ends.
sim::ProgramResult StartAgent(sim::Machine& machine);

// Starts a program of ours on such a machine as the user would: in the agent's session,
// from the shell, and runs it until it ends.
sim::ProgramResult StartProgram(sim::Machine& machine, const std::wstring& image,
                                const std::function<int()>& body);

// What the agent's scheme holds for the eighteen processor settings on battery:
// Balanced's or Power saver's (all eighteen that personality's default), other values,
// or no scheme.
Profile SchemeProfile(sim::Machine& machine);

}  // namespace korvasim
