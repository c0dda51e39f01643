// Process snapshots under their Win32 names.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "win32/kernel.h"
#include "win32/toolhelp.h"

using sim::Machine;

namespace {

// An entry answers every field past the caller's dwSize and its name up to the
// terminator; the rest of the name's buffer is not part of the answer. The usage count
// and the process id come first, then a gap the answer leaves alone, then the fields from
// th32DefaultHeapID on and the name. Both parts are made once for each process set and
// handed out as bytes.
constexpr size_t kHeadStart = offsetof(PROCESSENTRY32W, cntUsage);
constexpr size_t kTailStart = offsetof(PROCESSENTRY32W, th32DefaultHeapID);
static_assert(offsetof(PROCESSENTRY32W, th32ProcessID) == kHeadStart + sizeof(DWORD) &&
                  kHeadStart + 2 * sizeof(DWORD) <= kTailStart,
              "the head is the usage count and the process id");
static_assert(offsetof(PROCESSENTRY32W, szExeFile) - kTailStart ==
                  sizeof(ULONG_PTR) + 4 * sizeof(DWORD) + sizeof(LONG),
              "no padding between the fields that are copied as bytes");

// The longest tail the everyday copy takes: a name of up to 24 characters.
constexpr size_t kQuickTail = 128;

struct SnapshotEntry {
    // The tail's size when the everyday copy takes it; 0 when it does not, and for the
    // mark after the last entry.
    uint32_t quickBytes;
    unsigned char head[2 * sizeof(DWORD)];
    uint32_t tailBytes;
    const unsigned char* tail;  // in the list's store
};

// The processes as every snapshot of one process set shows them, made once for the set,
// with a mark after the last one. Entries and tails are packed: a walk reads them all,
// dozens of times a tick, and they stay in the processor's nearest cache.
struct ProcessList {
    std::vector<SnapshotEntry> entries;
    std::vector<unsigned char> tails;
};

// A snapshot counts the quiet steps of its walk (quiet, below) by the entries they handed
// out.
class SnapshotObject : public sim::KernelObject, public sim::Faults::Bulk {
public:
    explicit SnapshotObject(sim::Faults& faults) : faults_(faults) {}
    ~SnapshotObject() override;
    const char* Kind() const override { return "Snapshot"; }
    uint64_t Collect() override {
        const uint64_t steps = static_cast<uint64_t>(next - counted);
        counted = next;
        return steps;
    }
    // Snapshots taken while the process set stays the same share one list.
    std::shared_ptr<const ProcessList> list;
    const SnapshotEntry* first = nullptr;
    const SnapshotEntry* next = nullptr;
    const SnapshotEntry* end = nullptr;
    const SnapshotEntry* counted = nullptr;  // the steps up to here are in the counters

private:
    sim::Faults& faults_;
};

// The walk whose steps take the quiet path: its handle and the call site it is walked from,
// checked with nothing watching the calls, until the caller changes. One walk at a time: a
// walk taken up again after a nested one is checked again on its first step.
struct QuietWalk {
    HANDLE handle = nullptr;
    const void* site = nullptr;  // null while no walk is quiet: a return address never is
    SnapshotObject* snapshot = nullptr;
};
QuietWalk quiet;

SnapshotObject::~SnapshotObject() {
    if (quiet.snapshot == this) {
        quiet = {};
    }
    faults_.EndBulk(*this);
}

// Before a step that the quiet path does not make: the quiet walk's steps so far go to the
// counters, and its next step is checked again.
void EndQuietWalk(Machine& m) {
    quiet = {};
    m.faults.EndBulk();
}

// A snapshot names a process by the file name of its image, without its folder.
std::wstring FileNameOf(const std::wstring& image) {
    size_t cut = image.rfind(L'\\');
    return cut == std::wstring::npos ? image : image.substr(cut + 1);
}

// The process list as the last snapshot saw it, kept while the machine's process set
// has not changed since.
struct SnapshotCache : sim::Model {
    uint64_t version = 0;
    std::shared_ptr<const ProcessList> list;
};

std::shared_ptr<const ProcessList> MakeProcessList(Machine& m) {
    std::vector<std::pair<size_t, PROCESSENTRY32W>> answers;
    auto add = [&](DWORD pid, DWORD parentPid, const std::wstring& name) {
        PROCESSENTRY32W e{};
        e.cntUsage = 0;
        e.th32ProcessID = pid;
        e.th32DefaultHeapID = 0;
        e.th32ModuleID = 0;
        e.cntThreads = 1;
        e.th32ParentProcessID = parentPid;
        e.pcPriClassBase = 8;
        e.dwFlags = 0;
        // Cut to fit the buffer with its terminator.
        const size_t chars = std::min<size_t>(name.size(), MAX_PATH - 1);
        std::memcpy(e.szExeFile, name.data(), chars * sizeof(WCHAR));
        e.szExeFile[chars] = 0;
        answers.push_back({chars, e});
    };
    // The idle process heads every snapshot and names itself as its parent.
    add(0, 0, L"[System Process]");
    for (sim::Process* p : m.Processes()) {
        add(p->pid, p->parentPid, FileNameOf(p->image));
    }
    auto list = std::make_shared<ProcessList>();
    list->entries.resize(answers.size() + 1);  // value-initialized: the mark is all zero
    std::vector<size_t> at;
    for (size_t i = 0; i < answers.size(); ++i) {
        const auto& [chars, e] = answers[i];
        const size_t end = offsetof(PROCESSENTRY32W, szExeFile) + (chars + 1) * sizeof(WCHAR);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&e);
        SnapshotEntry& entry = list->entries[i];
        std::memcpy(entry.head, bytes + kHeadStart, sizeof entry.head);
        entry.tailBytes = static_cast<uint32_t>(end - kTailStart);
        entry.quickBytes = entry.tailBytes <= kQuickTail ? entry.tailBytes : 0;
        at.push_back(list->tails.size());
        list->tails.insert(list->tails.end(), bytes + kTailStart, bytes + end);
    }
    for (size_t i = 0; i < answers.size(); ++i) {
        list->entries[i].tail = list->tails.data() + at[i];
    }
    return list;
}

std::shared_ptr<const ProcessList> ProcessListOf(Machine& m) {
    SnapshotCache& cache = m.Model<SnapshotCache>();
    if (!cache.list || cache.version != m.ProcessVersion()) {
        cache.list = MakeProcessList(m);
        cache.version = m.ProcessVersion();
    }
    return cache.list;
}

BOOL Refuse(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Fills the entry, which the caller sized; false (and the platform's error) when the
// caller's size is too small for the record.
BOOL Take(SnapshotObject* snapshot, LPPROCESSENTRY32W lppe, bool first) {
    if (!snapshot) {
        return Refuse(ERROR_INVALID_HANDLE);
    }
    if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32W)) {
        return Refuse(ERROR_BAD_LENGTH);
    }
    if (first) {
        snapshot->next = snapshot->first;
    }
    if (snapshot->next == snapshot->end) {
        return Refuse(ERROR_NO_MORE_FILES);
    }
    const SnapshotEntry& e = *snapshot->next++;
    unsigned char* to = reinterpret_cast<unsigned char*>(lppe);
    std::memcpy(to + kHeadStart, e.head, sizeof e.head);
    std::memcpy(to + kTailStart, e.tail, e.tailBytes);
    return TRUE;
}

// Process32NextW with everything a rule, a kill point or the record may ask of a call.
// A step that succeeds while nothing watches makes its walk the quiet one.
__attribute__((noinline)) BOOL NextChecked(HANDLE hSnapshot, LPPROCESSENTRY32W lppe,
                                           const void* site) {
    Machine& m = Machine::Current();
    EndQuietWalk(m);
    if (m.faults.Enter(sim::kProcess32NextWId, site, []() -> std::wstring { return L""; })) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    auto* snapshot = m.handles.Find<SnapshotObject>(hSnapshot, m.Self().pid);
    if (!Take(snapshot, lppe, false)) {
        return FALSE;
    }
    snapshot->counted = snapshot->next;
    // Registered the first time a walk may become quiet.
    static const bool forgotten = (Machine::ForgetOnCallerChange([] { quiet = {}; }), true);
    if (forgotten && m.faults.CountInBulk(*snapshot, sim::kProcess32NextWId)) {
        quiet = {hSnapshot, site, snapshot};
    }
    return TRUE;
}

// The shortest tail is the fields and an empty name's terminator.
static_assert(offsetof(PROCESSENTRY32W, szExeFile) - kTailStart + sizeof(WCHAR) >= 32,
              "a tail is at least one 32-byte move");

}  // namespace

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("CreateToolhelp32Snapshot", L"")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = sim::MakeRecycled<SnapshotObject>(m.faults);
    if (dwFlags & TH32CS_SNAPPROCESS) {
        snapshot->list = ProcessListOf(m);
    } else {
        auto none = std::make_shared<ProcessList>();
        none->entries.resize(1);  // the mark alone
        snapshot->list = none;
    }
    const std::vector<SnapshotEntry>& entries = snapshot->list->entries;
    snapshot->first = entries.data();
    snapshot->next = snapshot->first;
    snapshot->end = &entries.back();
    return m.handles.Add(std::move(snapshot), m.Self().pid);
}

BOOL WINAPI Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    Machine& m = Machine::Current();
    EndQuietWalk(m);
    if (SIM_ENTER("Process32FirstW", L"")) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return Take(m.handles.Find<SnapshotObject>(hSnapshot, m.Self().pid), lppe, true);
}

// The walk of a snapshot is most of what the agent asks of the machine: thousands of
// entries a tick, dozens of walks from one call site. The quiet step (the quiet walk's
// handle from its site, a record of the right size, an entry left that holds its tail)
// looks at nothing else and counts nothing: the walk counts its steps by the entries it
// hands out. Any other step is checked and counted in full.
BOOL WINAPI Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    const void* site = __builtin_return_address(0);
    if (__builtin_expect(hSnapshot != quiet.handle || site != quiet.site || !lppe ||
                             lppe->dwSize < sizeof(PROCESSENTRY32W),
                         0)) {
        return NextChecked(hSnapshot, lppe, site);
    }
    SnapshotObject& snapshot = *quiet.snapshot;
    const SnapshotEntry& e = *snapshot.next;
    const size_t n = e.quickBytes;
    if (__builtin_expect(n == 0, 0)) {
        return NextChecked(hSnapshot, lppe, site);
    }
    ++snapshot.next;
    const unsigned char* from = e.tail;
    unsigned char* to = reinterpret_cast<unsigned char*>(lppe);
    std::memcpy(to + kHeadStart, e.head, sizeof e.head);
    // The tail in moves of 32 bytes that may overlap and never pass its end.
    std::memcpy(to + kTailStart, from, 32);
    std::memcpy(to + kTailStart + n - 32, from + n - 32, 32);
    if (n > 64) {
        std::memcpy(to + kTailStart + 32, from + 32, 32);
        std::memcpy(to + kTailStart + n - 64, from + n - 64, 32);
    }
    return TRUE;
}
