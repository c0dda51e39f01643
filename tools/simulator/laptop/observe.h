// What the simulator reads at a sampling tick: of the agent, the trace its tick left; of
// the machine, the power supply, the schemes, the backlight record and the battery.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/core/trace.h"
#include "model/tick.h"
#include "sim/machine.h"

namespace korvasim {

// The scenario's process starts, each with a number of its own, so that a reused id is
// not taken for the same process.
class ProcessStarts {
public:
    // `ticks` is the agent's count of ticks at the start (TickTrace::tick), -1 while no
    // agent runs: a start then comes before every record, even one made before a tick.
    void Started(DWORD pid, const std::string& name, int64_t ticks);

    // The process the holder's record was made for: the latest start of its id before
    // the tick that added the record (the record keeps its process while the id stays
    // tracked, even once the id is given to another). Sets loadPid, loadInstance and
    // loadProcess; an id no start of the scenario gave takes the image's name.
    void NameHolder(const TickTrace& trace, sim::Machine& m, TickRecord& t) const;

private:
    struct Start {
        int64_t ticks;
        uint64_t number;
        std::string name;
    };
    uint64_t count_ = 0;
    std::map<DWORD, std::vector<Start>> byPid_;  // in the order they started
};

// The agent's side of a tick, as its trace tells it: the gate, the load figure and its
// holder, the demand behind the averages, the level and the records tracked.
void ReadTrace(const TickTrace& trace, const ProcessStarts& starts, sim::Machine& m, TickRecord& t);

// The machine's side of a tick: the power supply, the schemes, the backlight record and
// the per-user copy, the battery's answer.
TickRecord ReadMachine(sim::Machine& m);

}  // namespace korvasim
