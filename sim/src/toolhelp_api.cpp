// Process snapshots under their Win32 names.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "win32/kernel.h"
#include "win32/toolhelp.h"

using sim::Machine;

namespace {

struct SnapshotEntry {
    DWORD pid;
    DWORD parentPid;
    std::wstring image;
};

class SnapshotObject : public sim::KernelObject {
public:
    const char* Kind() const override { return "Snapshot"; }
    std::vector<SnapshotEntry> entries;
    size_t next = 0;
};

// A snapshot names a process by the file name of its image, without its folder.
std::wstring FileNameOf(const std::wstring& image) {
    size_t cut = image.rfind(L'\\');
    return cut == std::wstring::npos ? image : image.substr(cut + 1);
}

std::shared_ptr<SnapshotObject> Find(HANDLE h) {
    Machine& m = Machine::Current();
    return m.handles.GetAs<SnapshotObject>(h, m.Self().pid);
}

// Fills the entry, which the caller sized; false (and the platform's error) when the
// caller's size is too small for the record.
BOOL Take(HANDLE hSnapshot, LPPROCESSENTRY32W lppe, bool first) {
    auto snapshot = Find(hSnapshot);
    if (!snapshot) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (first) {
        snapshot->next = 0;
    }
    if (snapshot->next >= snapshot->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const SnapshotEntry& e = snapshot->entries[snapshot->next++];
    DWORD size = lppe->dwSize;
    std::memset(lppe, 0, sizeof(PROCESSENTRY32W));
    lppe->dwSize = size;
    lppe->th32ProcessID = e.pid;
    lppe->th32ParentProcessID = e.parentPid;
    lppe->cntThreads = 1;
    lppe->pcPriClassBase = 8;
    size_t n = std::min<size_t>(e.image.size(), MAX_PATH - 1);
    std::copy(e.image.begin(), e.image.begin() + static_cast<std::ptrdiff_t>(n), lppe->szExeFile);
    lppe->szExeFile[n] = 0;
    return TRUE;
}

}  // namespace

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("CreateToolhelp32Snapshot", L"")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_shared<SnapshotObject>();
    if (dwFlags & TH32CS_SNAPPROCESS) {
        // The idle process heads every snapshot and names itself as its parent.
        snapshot->entries.push_back({0, 0, L"[System Process]"});
        for (sim::Process* p : m.Processes()) {
            snapshot->entries.push_back({p->pid, p->parentPid, FileNameOf(p->image)});
        }
    }
    return m.handles.Add(snapshot, m.Self().pid);
}

BOOL WINAPI Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    if (SIM_ENTER("Process32FirstW", L"")) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return Take(hSnapshot, lppe, true);
}

BOOL WINAPI Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    if (SIM_ENTER("Process32NextW", L"")) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return Take(hSnapshot, lppe, false);
}
