#include "sim/machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {

Machine* Machine::current_ = nullptr;

namespace {
std::vector<void (*)()>& Forgetters() {
    static std::vector<void (*)()> forgetters;
    return forgetters;
}
}  // namespace

void Machine::ForgetOnCallerChange(void (*forget)()) {
    Forgetters().push_back(forget);
}

void Machine::CallerChanged() {
    for (void (*forget)() : Forgetters()) {
        forget();
    }
}

size_t Machine::NextModelSlot() {
    static size_t next = 0;
    if (next == kMaxModels) {
        throw std::logic_error("more kinds of model than Machine::kMaxModels");
    }
    return next++;
}

Machine::Machine() : previous_(current_) {
    current_ = this;
    CallerChanged();
}

Machine::~Machine() {
    for (auto& a : localAllocs_) {
        std::free(a.first);
    }
    // Models may refer to each other while they go; drop them newest first.
    for (auto it = modelOrder_.rbegin(); it != modelOrder_.rend(); ++it) {
        for (auto& m : models_) {
            if (m.get() == *it) {
                m.reset();
            }
        }
    }
    current_ = previous_;
    CallerChanged();
}

void Machine::NoMachine() {
    throw std::logic_error("a Win32 function was called with no simulated machine");
}

void Machine::At(uint64_t t, std::function<void()> fn) {
    events_.push_back({t, seq_++, std::move(fn)});
}

uint64_t Machine::NextEventTime() const {
    uint64_t next = UINT64_MAX;
    for (auto& e : events_) {
        next = std::min(next, e.time);
    }
    return next;
}

void Machine::RunDueEvents() {
    for (;;) {
        auto due = events_.end();
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->time <= now_ && (due == events_.end() || it->time < due->time ||
                                     (it->time == due->time && it->seq < due->seq))) {
                due = it;
            }
        }
        if (due == events_.end()) {
            return;
        }
        auto fn = std::move(due->fn);
        events_.erase(due);
        fn();
    }
}

void Machine::WatchClock(sim::Model& model) {
    if (std::find(clockWatchers_.begin(), clockWatchers_.end(), &model) == clockWatchers_.end()) {
        clockWatchers_.push_back(&model);
    }
}

void Machine::MoveClock(uint64_t to) {
    if (to <= now_) {
        return;
    }
    for (sim::Model* watcher : clockWatchers_) {
        watcher->ClockMoves(*this, to);
    }
    now_ = to;
}

void Machine::AdvanceTo(uint64_t t) {
    for (;;) {
        uint64_t next = NextEventTime();
        if (next > t) {
            break;
        }
        MoveClock(next);
        RunDueEvents();
    }
    MoveClock(t);
}

Process& Machine::AddProcess(DWORD pid, DWORD parentPid, const std::wstring& image,
                             DWORD sessionId) {
    selfProcess_ = nullptr;
    ++processVersion_;
    auto p = std::make_unique<Process>();
    p->pid = pid;
    p->parentPid = parentPid;
    p->image = image;
    p->sessionId = sessionId;
    p->created = now_;
    p->serial = ++processSerial_;
    faults.Restart(pid);
    Process& ref = *p;
    processes_[pid] = std::move(p);
    processOrder_.erase(std::remove(processOrder_.begin(), processOrder_.end(), pid),
                        processOrder_.end());
    processOrder_.push_back(pid);
    return ref;
}

Process* Machine::FindProcess(DWORD pid) {
    auto it = processes_.find(pid);
    return it == processes_.end() ? nullptr : it->second.get();
}

Process* Machine::FindLiveProcess(DWORD pid) {
    Process* p = FindProcess(pid);
    return p && p->alive ? p : nullptr;
}

void Machine::EndProcess(DWORD pid, DWORD exitCode) {
    Process* p = FindLiveProcess(pid);
    if (!p) {
        return;
    }
    p->alive = false;
    p->exitCode = exitCode;
    p->ended = now_;
    ++processVersion_;
    handles.CloseAllOf(pid);
    for (auto& [addr, owner] : localAllocs_) {
        (void)addr;
        if (owner == pid) {
            owner = 0;  // reclaimed with the process; freed with the machine
        }
    }
    for (auto* model : modelOrder_) {
        model->OnProcessExit(*this, pid);
    }
}

void Machine::ForgetProcess(DWORD pid) {
    Process* p = FindProcess(pid);
    if (p && !p->alive) {
        selfProcess_ = nullptr;
        ++processVersion_;
        processes_.erase(pid);
        processOrder_.erase(std::remove(processOrder_.begin(), processOrder_.end(), pid),
                            processOrder_.end());
    }
}

std::vector<Process*> Machine::Processes() {
    std::vector<Process*> out;
    for (DWORD pid : processOrder_) {
        Process* p = FindProcess(pid);
        if (p && p->alive) {
            out.push_back(p);
        }
    }
    return out;
}

DWORD Machine::NextProcessId() {
    while (FindProcess(nextPid_)) {
        nextPid_ += 4;
    }
    DWORD pid = nextPid_;
    nextPid_ += 4;
    return pid;
}

Process& Machine::FindSelf() {
    Process* p = FindProcess(self_);
    selfProcess_ = p;
    if (!p) {
        throw std::logic_error("a Win32 function was called outside a simulated program");
    }
    return *p;
}

ProgramResult Machine::RunProgram(const std::wstring& image, DWORD sessionId,
                                  const std::function<int()>& body, DWORD parentPid) {
    ProgramResult r;
    r.pid = NextProcessId();
    Process& p = AddProcess(r.pid, parentPid, image, sessionId);
    p.runsProgram = true;
    DWORD outer = self_;
    SetSelf(r.pid);
    try {
        r.exitCode = body();
    } catch (const ProcessStop& stop) {
        r.killed = stop.reason == ProcessStop::Killed;
        r.hung = stop.reason == ProcessStop::Hung;
        r.timeLimit = stop.reason == ProcessStop::TimeLimit;
        r.exitCode = -1;
    }
    r.handlesAtExit = handles.HeldBy(r.pid);
    r.comInitsAtExit = p.comInitCount;
    for (auto& a : localAllocs_) {
        r.localAllocsAtExit += a.second == r.pid;
    }
    SetSelf(r.pid);
    EndProcess(r.pid, static_cast<DWORD>(r.exitCode));
    SetSelf(outer);
    return r;
}

void Machine::RunAs(DWORD pid, const std::function<void()>& fn) {
    const DWORD outer = self_;
    SetSelf(pid);
    struct Restore {
        Machine& m;
        DWORD outer;
        ~Restore() { m.SetSelf(outer); }
    } restore{*this, outer};
    fn();
}

void* Machine::LocalAllocate(size_t bytes, bool zero) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (p && zero) {
        std::memset(p, 0, bytes);
    }
    if (p) {
        localAllocs_[p] = self_;
    }
    return p;
}

bool Machine::LocalRelease(void* p) {
    auto it = localAllocs_.find(p);
    if (it == localAllocs_.end()) {
        misuse.push_back("LocalFree of memory the platform did not allocate");
        return false;
    }
    std::free(p);
    localAllocs_.erase(it);
    return true;
}

}  // namespace sim
