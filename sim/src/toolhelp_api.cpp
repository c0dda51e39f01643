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

// A process as every snapshot entry shows it, made once for each process set: handing it
// out is a copy.
struct SnapshotEntry {
    DWORD pid;
    DWORD parentPid;
    std::wstring image;  // the file name as the entry holds it, cut to fit its buffer
    size_t imageBytes;   // its characters and the terminator
};

class SnapshotObject : public sim::KernelObject {
public:
    const char* Kind() const override { return "Snapshot"; }
    // Snapshots taken while the process set stays the same share one list.
    std::shared_ptr<const std::vector<SnapshotEntry>> entries;
    size_t next = 0;
    // The list's entries, looked up once.
    const SnapshotEntry* first = nullptr;
    size_t count = 0;
};

// A snapshot names a process by the file name of its image, without its folder.
std::wstring FileNameOf(const std::wstring& image) {
    size_t cut = image.rfind(L'\\');
    return cut == std::wstring::npos ? image : image.substr(cut + 1);
}

SnapshotObject* Find(HANDLE h) {
    Machine& m = Machine::Current();
    return m.handles.Find<SnapshotObject>(h, m.Self().pid);
}

// The process list as the last snapshot saw it, kept while the machine's process set
// has not changed since.
struct SnapshotCache : sim::Model {
    uint64_t version = 0;
    std::shared_ptr<const std::vector<SnapshotEntry>> entries;
};

std::shared_ptr<const std::vector<SnapshotEntry>> ProcessList(Machine& m) {
    SnapshotCache& cache = m.Model<SnapshotCache>();
    if (!cache.entries || cache.version != m.ProcessVersion()) {
        auto list = std::make_shared<std::vector<SnapshotEntry>>();
        // The idle process heads every snapshot and names itself as its parent.
        list->push_back({0, 0, L"[System Process]", 17 * sizeof(WCHAR)});
        for (sim::Process* p : m.Processes()) {
            std::wstring name = FileNameOf(p->image);
            if (name.size() > MAX_PATH - 1) {
                name.resize(MAX_PATH - 1);
            }
            const size_t bytes = (name.size() + 1) * sizeof(WCHAR);
            list->push_back({p->pid, p->parentPid, std::move(name), bytes});
        }
        cache.version = m.ProcessVersion();
        cache.entries = list;
    }
    return cache.entries;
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
    if (snapshot->next >= snapshot->count) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const SnapshotEntry& e = snapshot->first[snapshot->next++];
    // Every field is written; the name is written up to its terminator, as the rest of
    // its buffer is not part of the answer.
    lppe->cntUsage = 0;
    lppe->th32ProcessID = e.pid;
    lppe->th32DefaultHeapID = 0;
    lppe->th32ModuleID = 0;
    lppe->cntThreads = 1;
    lppe->th32ParentProcessID = e.parentPid;
    lppe->pcPriClassBase = 8;
    lppe->dwFlags = 0;
    std::memcpy(lppe->szExeFile, e.image.c_str(), e.imageBytes);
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
    snapshot->entries = dwFlags & TH32CS_SNAPPROCESS
                            ? ProcessList(m)
                            : std::make_shared<const std::vector<SnapshotEntry>>();
    snapshot->first = snapshot->entries->data();
    snapshot->count = snapshot->entries->size();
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
