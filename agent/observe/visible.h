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

class ProcessIdSet;

// CollectProcessTree for a caller that collects several trees into one list: `members`
// must mark as listed exactly the ids of `ids` (a cleared set for an empty list), and is
// kept so. Spares looking through the list for every id.
void CollectProcessTreeInto(DWORD processId, std::vector<DWORD>& ids, ProcessIdSet& members);
