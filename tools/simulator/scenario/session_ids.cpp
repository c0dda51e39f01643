/*
 * Renumbers recorded processes whose ids collide with those the simulated session keeps for
 * itself. It first finds the highest id in use, then gives each collision a new id above it,
 * changes child links to match and leaves a note in the scenario. A scenario with no collision
 * comes out unchanged.
 */
#include <algorithm>
#include <string>

#include "scenario/read_parts.h"
#include "sim/session.h"

namespace korvasim {

void MoveSessionIds(Scenario& s) {
    // Taken over both lists, so a new id meets no recorded process and no session process; each
    // move raises it, so two moves get different ids.
    uint32_t highest = 0;
    for (const sim::SessionProcess& own : sim::kSessionProcesses) {
        highest = std::max(highest, own.pid);
    }
    for (const ProcessSpec& p : s.processes) {
        highest = std::max(highest, p.pid);
    }
    for (const sim::SessionProcess& own : sim::kSessionProcesses) {
        if (own.pid == sim::kExplorerPid && s.shell.kind != ShellSpec::Session) {
            continue;  // the session starts no shell: the id is free
        }
        if (std::none_of(s.processes.begin(), s.processes.end(),
                         [&](const ProcessSpec& p) { return p.pid == own.pid; })) {
            continue;
        }
        // The step below adds at most 4, so this bound keeps it from wrapping round to 0.
        if (highest > 0xFFFFFFFFu - 8) {
            throw ScenarioError(s.file + ": /processes: process id " + std::to_string(own.pid) +
                                " is the simulated session's own " + own.image +
                                " and no free id is left to move it to");
        }
        // For example 4321 gives 4324, and 4324 gives 4328.
        highest = (highest / 4 + 1) * 4;  // an id Windows could give
        std::string names;
        for (ProcessSpec& p : s.processes) {
            if (p.pid == own.pid) {
                p.pid = highest;
                if (names.find(p.name) == std::string::npos) {
                    names += (names.empty() ? "" : ", ") + p.name;
                }
            }
            if (p.parent == own.pid) {
                p.parent = highest;
            }
        }
        s.notes.push_back("process id " + std::to_string(own.pid) + " (" + names +
                          ") is the simulated session's own " + own.image +
                          "'s; the recorded process runs as " + std::to_string(highest));
    }
}

}  // namespace korvasim
