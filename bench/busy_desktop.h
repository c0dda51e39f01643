// The benchmarks' busy desktop: 1920 x 1080, 250 processes, two adapters of 8 nodes; 39
// programs have a window each, tiled over the screen, and a game's window lies on top of
// them over most of it. The game has 30 descendants (a chain of helpers and a fan of
// workers); its node 0 works 5 %, 60 % and 95 % of the time in turn, ten minutes a
// cycle, so that the load passes through low (backlight saving engaged), medium and high
// (Balanced profile). On battery with the gate open, a tick a second.
#pragma once

#include "scenario/scenario.h"

// Who started the desktop's processes, which decides how many the agent tracks.
enum class DesktopShell {
    // No session's shell (as the benchmarks were first measured): the grid finds the game
    // and a few programs, 36 processes.
    None = 0,
    // The shell runs, with its desktop and taskbar, and started every process, the 180
    // background ones too: the grid finds the shell's windows and the agent tracks its
    // whole tree, 252 processes. The worst case of the shell's scene.
    EveryProcess = 1,
    // The shell started the 39 programs and the game, as a user's clicks would; the 180
    // background processes are services (children of services.exe). The agent tracks the
    // shell's tree, 72 processes.
    Programs = 2,
};

korvasim::Scenario BusyDesktop(double seconds, DesktopShell shell = DesktopShell::EveryProcess);
