// Which processes are on screen.
#pragma once

#include <vector>

#include "platform/win.h"

struct VisibleProcess {
    DWORD ProcessId;
    DWORD HitCount;
};

// Fills the list with the processes whose windows lie under 4 or more points of a
// 100-pixel grid over the primary screen, in the order first seen.
void CollectVisibleProcesses(std::vector<VisibleProcess>& visible);
