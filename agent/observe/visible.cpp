#include "agent/observe/visible.h"

#include <cstddef>
#include <cstring>

#include "agent/core/app.h"
#include "agent/observe/id_set.h"
#include "platform/layouts.h"

namespace {

constexpr LONG kGridStep = 100;
constexpr DWORD kMinimumHits = 4;

void CountHit(std::vector<VisibleProcess>& visible, DWORD processId) {
    for (VisibleProcess& entry : visible) {
        if (entry.ProcessId == processId) {
            ++entry.HitCount;
            return;
        }
    }
    visible.push_back({processId, 1});
}

// `members` marks the ids of `ids` as listed and the ids whose calls are in progress as
// on the path. Parent ids can form a cycle (a process named as its own parent, or an id
// reused by a process that becomes the parent of its own ancestor); a child already on
// the path closes such a cycle and is not descended into again, which ends the descent
// while every process reachable without repeating an id is still visited, in the same
// order.
void CollectSubtree(DWORD processId, std::vector<DWORD>& ids, ProcessIdSet& members) {
    members.Mark(processId, ProcessIdSet::kOnPath);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry;
        std::memset(&entry, 0, sizeof entry);
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == processId &&
                !members.Has(entry.th32ProcessID, ProcessIdSet::kOnPath)) {
                // Depth first, at once: this snapshot stays open below.
                CollectSubtree(entry.th32ProcessID, ids, members);
            }
        }
        CloseHandle(snapshot);
    }
    if (!members.Has(processId, ProcessIdSet::kListed)) {
        ids.push_back(processId);
    }
    members.Unmark(processId, ProcessIdSet::kOnPath);
    members.Mark(processId, ProcessIdSet::kListed);
}

// The membership table of CollectProcessTree's callers that do not keep their own.
ProcessIdSet g_treeMembers;

}  // namespace

void CollectVisibleProcesses(std::vector<VisibleProcess>& visible) {
    visible.clear();
    const LONG width = GetSystemMetrics(SM_CXSCREEN);
    const LONG height = GetSystemMetrics(SM_CYSCREEN);
    // Column by column, strict bounds, neither row 0 nor column 0.
    for (LONG x = kGridStep; x < width; x += kGridStep) {
        for (LONG y = kGridStep; y < height; y += kGridStep) {
            POINT point = {x, y};
            HWND window = WindowFromPoint(point);
            if (!window) {
                continue;
            }
            // A window destroyed since the lookup has no owner any more (thread id 0);
            // its point counts like one without a window rather than for process 0.
            DWORD processId = 0;
            if (!GetWindowThreadProcessId(window, &processId)) {
                continue;
            }
            CountHit(visible, processId);
        }
    }
    // From the end, so that a removal leaves the entries still to be visited in place.
    for (size_t i = visible.size(); i-- > 0;) {
        if (visible[i].HitCount < kMinimumHits) {
            visible.erase(visible.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void CKORVAApp::CollectProcessTree(DWORD processId, std::vector<DWORD>& ids) {
    g_treeMembers.Clear();
    for (DWORD id : ids) {
        g_treeMembers.Mark(id, ProcessIdSet::kListed);
    }
    CollectProcessTreeInto(processId, ids, g_treeMembers);
}

void CollectProcessTreeInto(DWORD processId, std::vector<DWORD>& ids, ProcessIdSet& members) {
    CollectSubtree(processId, ids, members);
}
