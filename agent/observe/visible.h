// Which processes are on screen.
#pragma once

#include <vector>

#include "agent/observe/id_set.h"
#include "platform/win.h"

// The screen grid: points this many pixels apart, and the points at which a process's
// windows must lie to count as visible.
constexpr LONG kGridStep = 100;
constexpr DWORD kMinimumHits = 4;

// Walks the grid over a primary screen of `width` by `height` pixels column by column,
// strict bounds, neither row 0 nor column 0, and calls `visit(point, window, processId)`
// for each point with a window whose owner is known. A window destroyed since the lookup
// has no owner any more (thread id 0); its point counts like one without a window rather
// than for process 0.
template <class Visit>
void WalkScreenGrid(LONG width, LONG height, Visit&& visit) {
    for (LONG x = kGridStep; x < width; x += kGridStep) {
        for (LONG y = kGridStep; y < height; y += kGridStep) {
            POINT point = {x, y};
            HWND window = WindowFromPoint(point);
            if (!window) {
                continue;
            }
            DWORD processId = 0;
            if (!GetWindowThreadProcessId(window, &processId)) {
                continue;
            }
            visit(point, window, processId);
        }
    }
}

// The points WalkScreenGrid visits along one side of `size` pixels.
constexpr LONG GridLines(LONG size) {
    return size > kGridStep ? (size - 1) / kGridStep : 0;
}

struct VisibleProcess {
    DWORD ProcessId;
    DWORD HitCount;
};

// Fills the list with the processes whose windows lie under kMinimumHits or more points
// of the grid over the primary screen, in the order first seen.
void CollectVisibleProcesses(std::vector<VisibleProcess>& visible);

// The two halves of that judgement, for a walk of the grid that does more at each point
// (korva-record's): counts one point of a process's windows, the processes in the order
// first seen; then keeps those with kMinimumHits points or more, in that order.
void CountGridHit(std::vector<VisibleProcess>& visible, DWORD processId);
void KeepVisibleProcesses(std::vector<VisibleProcess>& visible);

// CollectProcessTree for a caller that collects several trees into one list: `members`
// must mark as listed exactly the ids of `ids` (a cleared set for an empty list), and is
// kept so. Spares looking through the list for every id.
void CollectProcessTreeInto(DWORD processId, std::vector<DWORD>& ids, ProcessIdSet& members);

// The descent of CollectProcessTree over the parent links that `forEachChild(id, visit)`
// gives, calling `visit(childId)` for each process naming `id` as its parent, in snapshot
// order; `members` as for CollectProcessTreeInto. Descendants first, depth first, the
// process itself last, each id once. Parent ids can form a cycle (a process named as its
// own parent, or an id reused by a process that becomes the parent of its own ancestor):
// a child already on the path closes such a cycle and is not descended into again, which
// ends the descent while every process reachable without repeating an id is still
// visited, in the same order. The agent takes a snapshot for each process it visits;
// korva-record walks the one snapshot of its reading.
template <class ForEachChild>
void CollectTreeFrom(DWORD processId, std::vector<DWORD>& ids, ProcessIdSet& members,
                     ForEachChild& forEachChild) {
    members.Mark(processId, ProcessIdSet::kOnPath);
    forEachChild(processId, [&](DWORD child) {
        if (!members.Has(child, ProcessIdSet::kOnPath)) {
            CollectTreeFrom(child, ids, members, forEachChild);
        }
    });
    if (!members.Has(processId, ProcessIdSet::kListed)) {
        ids.push_back(processId);
    }
    members.Unmark(processId, ProcessIdSet::kOnPath);
    members.Mark(processId, ProcessIdSet::kListed);
}
