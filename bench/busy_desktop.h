// The benchmarks' busy desktop: 1920 x 1080, 250 processes, two adapters of 8 nodes; 39
// programs have a window each, tiled over the screen, and a game's window lies on top of
// them over most of it. The game has 30 descendants (a chain of helpers and a fan of
// workers); its node 0 works 5 %, 60 % and 95 % of the time in turn, ten minutes a
// cycle, so that the load passes through low (backlight saving engaged), medium and high
// (Balanced profile). On battery with the gate open, a tick a second.
#pragma once

#include "scenario.h"

korvasim::Scenario BusyDesktop(double seconds);
