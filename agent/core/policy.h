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

// What one tick asks of the actuators, and the level it leaves. The decisions are pure
// (the tick carries them out), so that the tuning sweep replays recorded load figures
// through the very code the agent runs rather than a copy of it.
enum ProfileRequest { ProfileKeep, ProfileBoost, ProfileRelax };
enum BacklightRequest { BacklightKeep, BacklightEngage, BacklightRelease };
struct TickDecision {
    LoadLevel level;
    ProfileRequest profile;
    BacklightRequest backlight;
};

// The largest node-0 average of the first adapter among the records whose process the
// agent may still open with all rights (an ended process, or one the agent's user may
// not fully open, never counts). A process is opened only when its average would raise
// the figure, so a tick opens few handles.
float LoadFigure(const std::vector<ProcessRecord>& processes);

// The level that a load figure gives, coming from the previous level. Only the way
// down from high has hysteresis, and the floor ends the high level too.
LoadLevel NextLoadLevel(float load, LoadLevel previous, float promoteThreshold,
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
