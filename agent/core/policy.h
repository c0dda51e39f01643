// The load policy: from the node averages to a load level and the actuators.
#pragma once

#include <vector>

#include "agent/observe/tracked.h"

enum LoadLevel {
    LoadLevelLow = 0,
    LoadLevelMedium = 1,
    LoadLevelHigh = 2,
};
static_assert(sizeof(LoadLevel) == 4, "the level is kept as a 32-bit value");

// Below this load the level is low, whatever the settings say; it is no setting.
constexpr float kLoadFloor = 20.0f;

// The thresholds the agent holds when the registry gives none.
constexpr float kDefaultPromoteThreshold = 180.0f;
constexpr float kDefaultDemoteThreshold = 160.0f;
constexpr float kDefaultBacklightThreshold = 20.0f;

// Why the gate is shut, as bits of a DWORD; GateOpen when it is open.
enum GateReason {
    GateOpen = 0,
    GateNotOnBattery = 1,     // m_OnBattery is false
    GateSchemeNotActive = 2,  // m_OwnSchemeActive is false
    GateSessionAway = 4,      // another session, or none, is at the console
};

// The gate of a tick. The console session is asked (`askConsole()`) only when both flags
// already hold, so a gate shut by a flag never carries GateSessionAway.
template <class AskConsole>
DWORD DecideGate(BOOL ownSchemeActive, BOOL onBattery, DWORD session, AskConsole askConsole) {
    const DWORD shut = (ownSchemeActive ? 0u : static_cast<DWORD>(GateSchemeNotActive)) |
                       (onBattery ? 0u : static_cast<DWORD>(GateNotOnBattery));
    if (shut == GateOpen && askConsole() != session) {
        return GateSessionAway;
    }
    return shut;
}

// Which rule of the level gave the level. A load that is not a number passes no test
// and so falls to the last rule (LevelFellBelowDemote from high, else LevelBelowPromote).
enum LevelReason {
    LevelReachedPromote,   // at or above the promotion threshold: high
    LevelBelowFloor,       // below the floor: low, from high too
    LevelHeldAboveDemote,  // high before, at or above the demotion threshold: high
    LevelFellBelowDemote,  // high before, no longer at or above the demotion threshold: medium
    LevelBelowPromote,     // not high before, from the floor up to the promotion threshold: medium
    LevelAtRest,           // the gate is shut: low
};

// Which comparison with the backlight threshold the backlight request came from.
enum BacklightReason {
    BacklightBelowThreshold,
    BacklightAtThreshold,  // at or above it
    BacklightUnordered,    // a load that is not a number compares neither way
    BacklightAtRest,       // the gate is shut
};

struct LevelDecision {
    LoadLevel level;
    LevelReason reason;
    float threshold;  // the bound of the deciding comparison (promote, floor or demote)
};

// What one tick asks of the actuators, the level it leaves, and why. The decisions are
// pure (the tick carries them out), so that the tuning sweep replays recorded load
// figures through the very code the agent runs rather than a copy of it, and a tool
// that explains a tick formats these reasons instead of comparing the figures again.
enum ProfileRequest { ProfileKeep, ProfileBoost, ProfileRelax };
enum BacklightRequest { BacklightKeep, BacklightEngage, BacklightRelease };
struct TickDecision {
    LoadLevel level;
    ProfileRequest profile;  // follows from the change of level, so from levelReason
    BacklightRequest backlight;
    LevelReason levelReason;
    float levelThreshold;  // LevelDecision::threshold; 0 at rest
    BacklightReason backlightReason;
    float backlightThreshold;  // the threshold compared with; 0 at rest
};

// The load figure and the record that gave it (null when no record did, the figure
// then 0). The pointer is into the table it was made from, valid while the table
// stays as it is.
struct LoadReading {
    float load;
    const ProcessRecord* holder;
};

// The largest node-0 average of the first adapter among the records whose process the
// agent may still open with all rights (an ended process, or one the agent's user may
// not fully open, never counts). A process is opened only when its average would raise
// the figure, so a tick opens few handles.
LoadReading LoadFigure(const std::vector<ProcessRecord>& processes);

// The level that a load figure gives, coming from the previous level. Only the way
// down from high has hysteresis, and the floor ends the high level too.
LevelDecision NextLoadLevel(float load, LoadLevel previous, float promoteThreshold,
                            float demoteThreshold);

// An evaluation of a load figure, with the gate open: `backlightSaving` is what the last
// engage or release achieved.
TickDecision DecideLoad(float load, LoadLevel previous, BOOL backlightSaving,
                        float promoteThreshold, float demoteThreshold, float backlightThreshold);

// A tick with the gate shut: the agent comes to rest, undoing only what it holds.
TickDecision DecideRest(BOOL boosted, BOOL backlightSaving);

// Turns the node averages of the tracked processes into a load figure, moves the load
// level and switches the processor profile and the backlight saving with it.
void EvaluateLoad();
