// What the simulator reads of the agent and the machine at a sampling tick.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "agent/core/app.h"
#include "model/tick.h"
#include "sim/machine.h"

namespace korvasim {

// Each start of a scenario process gets the next number, so that a reused id is not
// taken for the same process.
struct ProcessStarts {
    uint64_t count = 0;
    std::map<DWORD, std::pair<uint64_t, std::string>> current;  // by pid: its number, name
    void Started(DWORD pid, const std::string& name) { current[pid] = {++count, name}; }
};

// The figure the agent's evaluation saw: its node averages (read from its memory, as
// a debugger would) over the records whose id the agent could open, as its evaluation
// opens them, with the record that gave it, and the unsmoothed demand behind the averages.
class LoadReader {
public:
    void Read(const CKORVAApp& app, sim::Machine& m, const ProcessStarts& starts, TickRecord& t);
    // A shut tick dropped every record.
    void Drop() { bound_.clear(); }

private:
    // The agent's records at the tick before, by pid: the start of the process each was
    // made for. A record that stays from tick to tick stays that process's, even when
    // the id has since been given to another process.
    struct Binding {
        uint64_t instance;
        std::string name;
    };
    std::map<DWORD, Binding> bound_;
};

// The machine's side of a tick: the power supply, the schemes, the backlight record and
// the per-user copy, the battery's answer; and of the agent, the gate and the level.
TickRecord ReadTick(const CKORVAApp& app, sim::Machine& m);

}  // namespace korvasim
