#include "agent/observe/visible.h"

#include <cstddef>
#include <cstring>

#include "agent/core/app.h"
#include "agent/observe/id_set.h"
#include "platform/layouts.h"

namespace {

// The children of a process from a snapshot of its own, taken when the descent reaches
// it. Depth first, at once: the snapshot stays open while each child's subtree is
// collected below it.
struct SnapshotChildren {
    template <class Visit>
    void operator()(DWORD processId, Visit&& visit) const {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return;
        }
        PROCESSENTRY32W entry;
        std::memset(&entry, 0, sizeof entry);
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ParentProcessID == processId) {
                visit(entry.th32ProcessID);
            }
        }
        CloseHandle(snapshot);
    }
};

// The membership table of CollectProcessTree's callers that do not keep their own.
ProcessIdSet g_treeMembers;

}  // namespace

void CollectVisibleProcesses(std::vector<VisibleProcess>& visible) {
    visible.clear();
    const LONG width = GetSystemMetrics(SM_CXSCREEN);
    const LONG height = GetSystemMetrics(SM_CYSCREEN);
    WalkScreenGrid(width, height,
                   [&visible](POINT, HWND, DWORD processId) { CountGridHit(visible, processId); });
    KeepVisibleProcesses(visible);
}

void CountGridHit(std::vector<VisibleProcess>& visible, DWORD processId) {
    for (VisibleProcess& entry : visible) {
        if (entry.ProcessId == processId) {
            ++entry.HitCount;
            return;
        }
    }
    visible.push_back({processId, 1});
}

void KeepVisibleProcesses(std::vector<VisibleProcess>& visible) {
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
    SnapshotChildren children;
    CollectTreeFrom(processId, ids, members, children);
}
