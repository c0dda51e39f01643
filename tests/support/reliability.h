// What every run of the agent must leave on a machine, whatever failed or ended it: the
// user's backlight values recoverable, nothing changed that the agent never writes, and
// after the agent's next start the Power saver profile in its scheme and the user's
// values back in the record. Shared by the fault sweep and the crash tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "laptop/run.h"
#include "laptop/schemes.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "sim/power_model.h"

namespace reliability {

// The user's own Enabled and Level on a scenario's laptop: what an earlier run saved
// when it left a copy, else what the record holds.
struct UserValues {
    DWORD enabled;
    DWORD level;
};
UserValues UsersValues(const korvasim::Scenario& scenario);

// The per-user copy of the user's values, when both are there.
std::optional<std::pair<DWORD, DWORD>> SavedCopy(sim::Machine& machine);
// The record holds the user's values: Level as it was, Enabled as it was or as a
// restore puts it back (0 or 1).
bool RecordHoldsUsersValues(sim::Machine& machine, UserValues user);
// Nothing is lost: the record holds the user's values, or a usable copy does.
bool UsersValuesRecoverable(sim::Machine& machine, UserValues user);
// Both values of the copy present and neither the missing-value sentinel: a release
// would put them back.
bool UsableCopy(sim::Machine& machine);

// The user picks other values through the display settings, when the record holds the
// user's values (the saving is not engaged); answers the user's values from then on.
// A later start must keep them: no old copy may be put back over them.
UserValues UserPicksOtherValues(sim::Machine& machine, UserValues user);

// The per-user key as another program can leave it: a subkey of its own under the key,
// so that the key cannot be deleted, and a level left from long ago.
void KeepKeyWithAnOldLevel(sim::Machine& machine);

// What the agent never writes: the mains values of every scheme, the marker's battery
// values beyond what marking writes, the machine-wide tuning, and the set of schemes.
struct Untouched {
    std::vector<std::pair<std::wstring, std::map<sim::SettingKey, DWORD>>> mainsValues;
    std::vector<std::pair<std::wstring, DWORD>> markers;
    std::vector<std::pair<std::wstring, std::vector<BYTE>>> tuning;
    static Untouched Take(sim::Machine& machine);
    bool operator==(const Untouched& other) const;
};

// Starts the agent once more, with the gate shut (on mains) and its window closed from
// outside before its first tick, so that only its start-up acts.
sim::ProgramResult RestartWithGateShut(sim::Machine& machine);

// The end state that every start-up guarantees: the Power saver profile in the agent's
// scheme, the user's values in the record and no usable copy left (and no key, unless
// another program's subkey keeps it). Empty when it holds, else what is wrong.
std::string CheckStartedState(sim::Machine& machine, UserValues user);

// A call site by source place ("agent/actuate/backlight.cpp:97 in ...") when the
// program's debugging information tells it, else by address. `inProduct` tells whether
// the place is in the agent or its framework rather than in the simulated machine.
struct SiteLabel {
    std::string text;
    bool known = false;
    bool inProduct = true;
};
std::map<const void*, SiteLabel> LabelSites(const std::vector<const void*>& sites);

}  // namespace reliability
