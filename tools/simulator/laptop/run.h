// Runs the real agent on the simulated laptop that a scenario describes.
#pragma once

#include <functional>
#include <string>

#include "model/run.h"
#include "model/tuning.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "model/writer.h"

namespace korvasim {

// What a run keeps in memory, each a choice of its own.
enum class TickMemory {
    kKept,      // every tick and event in Run::ticks and Run::events
    kStreamed,  // only handed to `tick` and `writer` as they come (a run over days)
};
enum class JournalMemory {
    kKept,     // the machine's journal whole, for a hook that reads the machine
    kEmptied,  // emptied as it becomes events, so that a run over days keeps no writes
};
enum class SummaryMemory {
    kBuilt,    // Run::summary: its load holders and boost delays grow with the processes
               // and boosts a run sees (not with its ticks)
    kSkipped,  // none, for a caller that measures the process's own memory over days
};

// Ways into the simulated laptop for tools that do more than show the timeline: faults
// and events of their own, a look at every tick as it happens, and the machine as the
// agent left it (for another start of the agent on it).
struct Hooks {
    // The laptop is built and the scenario's events are scheduled; the agent has not
    // started yet.
    std::function<void(sim::Machine&)> prepare;
    // Right after each sampling tick, with what the simulator saw.
    std::function<void(const TickRecord&)> tick;
    // Takes the events and ticks in time order as they are made (a tick is handed on once
    // the next one is due, when the events of its moment are complete), then the end.
    RunWriter* writer = nullptr;
    // The agent's process has ended, with what it held at its end; the machine still
    // stands with everything the run left on it.
    std::function<void(sim::Machine&, const sim::ProgramResult&)> inspect;
    // Runs another program on the laptop in the agent's place (a recorder, say), started
    // with StartProgram; its ticks are not observed.
    std::function<sim::ProgramResult(sim::Machine&)> program;

    TickMemory ticks = TickMemory::kKept;
    JournalMemory journal = JournalMemory::kKept;
    SummaryMemory summary = SummaryMemory::kBuilt;
};

Run RunScenario(const Scenario& scenario, const Overrides& overrides = {}, const Hooks& hooks = {});

// Starts the agent once more on a machine that a scenario built (from an `inspect`
// hook), in the same session and from the same shell, and runs it until it ends.
sim::ProgramResult StartAgent(sim::Machine& machine);

// Starts a program of ours on such a machine as the user would: in the agent's session,
// from the shell, and runs it until it ends.
sim::ProgramResult StartProgram(sim::Machine& machine, const std::wstring& image,
                                const std::function<int()>& body);

}  // namespace korvasim
