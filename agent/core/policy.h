// The load policy: from the node averages to a load level and the actuators.
#pragma once

enum LoadLevel {
    LoadLevelLow = 0,
    LoadLevelMedium = 1,
    LoadLevelHigh = 2,
};
static_assert(sizeof(LoadLevel) == 4, "the level is kept as a 32-bit value");

// Turns the node averages of the tracked processes into a load figure, moves the load
// level and switches the processor profile and the backlight saving with it.
void EvaluateLoad();
