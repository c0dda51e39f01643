// The benchmarks' busy desktop: 1920 x 1080, 250 processes, two adapters of 8 nodes; 39
// programs have a window each, tiled over the screen, and a game's window lies on top of
// them over most of it. The game has 30 descendants (a chain of helpers and a fan of
// workers); its node 0 works 5 %, 60 % and 95 % of the time in turn, ten minutes a
// cycle, so that the load passes through low (backlight saving engaged), medium and high
// (Balanced profile). On battery with the gate open, a tick a second.
#pragma once

#include "scenario.h"

// With `shell` the session's shell runs, with its desktop and taskbar, and the programs
// are its children: the agent's grid then finds the shell's windows, and it tracks the
// shell's whole tree, 252 processes. Without it (as the benchmarks were first measured)
// the grid finds the game and a few programs, 36 processes.
korvasim::Scenario BusyDesktop(double seconds, bool shell = true);
