// korva-record on a simulated laptop while the agent runs there, so that a recording
// holds what the agent applied (its scheme's profile, the backlight saving) beside the
// battery's readings, as a recording made on a real laptop with the agent running does.
#pragma once

#include <cstdint>
#include <string>

#include "laptop/run.h"
#include "scenario/scenario.h"

namespace korvasim {

struct RecordedRun {
    Run run;                // the agent's run, as RunScenario gives it
    std::string recording;  // the file korva-record would have written, every line
};

// Runs the agent on the scenario's laptop and takes korva-record's readings of it with
// the recorder's own probe and file lines: the first at the start, then one every
// `intervalMs` of the laptop's time until the scenario's end, each as a process of its
// own ("korva-record.exe", started from the shell) between the agent's ticks. The hooks
// are the caller's, as for RunScenario; `prepare` and `inspect` run after the
// recorder's own.
RecordedRun RecordWhileAgentRuns(const Scenario& scenario, uint32_t intervalMs,
                                 const Overrides& overrides = {}, Hooks hooks = {});

}  // namespace korvasim
