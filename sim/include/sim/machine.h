// The simulated Windows machine: one object that holds the whole simulated state.
//
// Models (registry, power, windows, processes, ...) are separate classes that the
// machine creates on first use through Model<T>(), so a new model is a new file and
// never an edit of a central switch. Time is virtual: it moves only when a program's
// message loop waits (GetMessageW with an empty queue) or when a test calls Advance.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/faults.h"
#include "sim/handles.h"
#include "sim/journal.h"
#include "win32/types.h"

namespace sim {

class Machine;

// Base of every model. A model may react to the end of a process (to release what that
// process held) and to the clock moving.
class Model {
public:
    virtual ~Model() = default;
    virtual void OnProcessExit(Machine&, DWORD /*pid*/) {}
    // For a model that asked the machine to watch the clock: the clock is about to move
    // from now to `to`, everything due now having run.
    virtual void ClockMoves(Machine&, uint64_t /*to*/) {}
};

// State of one simulated process. Only processes that run a program use the thread
// part; the others exist so that snapshots, windows and OpenProcess have an owner.
struct Process {
    DWORD pid = 0;
    DWORD parentPid = 0;
    DWORD sessionId = 1;
    std::wstring image;
    bool alive = true;
    DWORD exitCode = 0;
    // Access rights that OpenProcess refuses to the agent's user (an elevated process
    // refuses everything: set this to PROCESS_ALL_ACCESS).
    DWORD deniedAccess = 0;
    bool runsProgram = false;
    // When it was made and when it ended, virtual ms; and which process of its id it is
    // (a number no other process of the machine has).
    uint64_t created = 0;
    uint64_t ended = 0;
    uint64_t serial = 0;

    // The one thread of a program.
    DWORD lastError = 0;
    int comInitCount = 0;
    DWORD comMode = 0;
};

// Why a simulated program stopped running. Thrown through the program's code by the
// machine; never caught by product code, which is built without handlers of its own.
struct ProcessStop {
    enum Reason { Killed, Hung, TimeLimit } reason;
};

struct ProgramResult {
    int exitCode = 0;
    bool killed = false;     // ended by a kill point (the process died mid-way)
    bool hung = false;       // waited for a message that could never come
    bool timeLimit = false;  // still running at the machine's time limit
    DWORD pid = 0;
    // Handles and other platform resources the program still held when it returned
    // from its entry point, before the system reclaimed them.
    std::vector<std::string> handlesAtExit;
    int comInitsAtExit = 0;
    size_t localAllocsAtExit = 0;
    bool Ended() const { return !killed && !hung && !timeLimit; }
};

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine that the Win32 functions act on; there is one at a time.
    static Machine& Current() {
        if (!current_) {
            NoMachine();
        }
        return *current_;
    }
    static bool HasCurrent() { return current_ != nullptr; }
    static Machine* CurrentOrNull() { return current_; }
    // A simulated function may keep what it checked about its caller (a handle, a call
    // site) until the current machine, the program that calls the Win32 functions or what
    // watches their calls (a fault rule, a kill point, the record) changes: `forget` is
    // then called. Registered for the rest of the program.
    static void ForgetOnCallerChange(void (*forget)());
    // Called by the machine and the faults on such a change.
    static void CallerChanged();

    // --- Virtual time, in milliseconds since the machine started.
    uint64_t Now() const { return now_; }
    // Runs fn when the clock reaches t (at once if t is not in the future, the next
    // time the clock is looked at). Events at the same time run in the order given.
    void At(uint64_t t, std::function<void()> fn);
    void After(uint64_t delay, std::function<void()> fn) { At(now_ + delay, std::move(fn)); }
    // The earliest pending event time, or UINT64_MAX.
    uint64_t NextEventTime() const;
    // Moves the clock to t, running every event due up to it.
    void AdvanceTo(uint64_t t);
    // Runs the events that are due now.
    void RunDueEvents();
    // A program still waiting in its loop at this time is stopped (TimeLimit).
    uint64_t timeLimit = UINT64_MAX;
    // The model is told each time the clock is about to move (once is enough).
    void WatchClock(sim::Model& model);

    // --- Models.
    // Looked up on almost every simulated call: a load and a test once the model exists.
    template <class M>
    M& Model() {
        const size_t slot = ModelSlot<M>();
        if (__builtin_expect(models_[slot] != nullptr, 1)) {
            return static_cast<M&>(*models_[slot]);
        }
        return MakeModel<M>(slot);
    }

    // --- Processes.
    // Adds a process that runs no code of ours (a game, a shell, ...).
    Process& AddProcess(DWORD pid, DWORD parentPid, const std::wstring& image, DWORD sessionId = 1);
    Process* FindProcess(DWORD pid);  // alive or ended, null if the id was never used
    Process* FindLiveProcess(DWORD pid);
    // Ends a process: its handles are closed, its windows destroyed, models told.
    void EndProcess(DWORD pid, DWORD exitCode = 0);
    // Removes an ended process so that its id can be given to another one.
    void ForgetProcess(DWORD pid);
    std::vector<Process*> Processes();  // live processes in creation order
    // Changes whenever a process is added, ends or is forgotten: lets a model keep a
    // view of the process set until it changes.
    uint64_t ProcessVersion() const { return processVersion_; }
    DWORD NextProcessId();
    // Ids from here on go to programs started later (a scenario keeps its own ids).
    void SetNextProcessId(DWORD pid) { nextPid_ = pid; }

    // The process whose program is running now (the caller of every Win32 function).
    Process& Self() {
        if (selfProcess_ && selfProcess_->pid == self_) {
            return *selfProcess_;
        }
        return FindSelf();
    }
    bool HasSelf() const { return self_ != 0; }
    // The id of Self's process without looking it up (0 between programs), for the few
    // functions whose everyday path is kept free of calls. A handle's owner always
    // exists (a process's handles are closed when it ends, before it can be forgotten),
    // so a handle of this owner is one that Self().pid would have found.
    DWORD SelfId() const { return self_; }

    // Runs a program's code as a new process of the given session. body is the
    // program's entry (it returns the exit status). Kill points, hangs and the time
    // limit end it early; either way the system then reclaims what it held.
    ProgramResult RunProgram(const std::wstring& image, DWORD sessionId,
                             const std::function<int()>& body, DWORD parentPid = 0);

    // Runs code of another live process while a program runs (a second program on the
    // machine, such as a recorder reading it between the agent's ticks): every Win32
    // call in fn is that process's. Its stops (kill points, hangs) are not modelled.
    void RunAs(DWORD pid, const std::function<void()>& fn);

    DWORD consoleSessionId = 1;  // 0xFFFFFFFF: no session attached to the console

    // --- Accounting, faults, journal.
    // The faults are destroyed after the handle table (members go in reverse order): a
    // kernel object may still add the calls it counted when its handle goes.
    Faults faults;
    HandleTable handles;
    Journal journal;
    size_t LiveLocalAllocs() const { return localAllocs_.size(); }
    void* LocalAllocate(size_t bytes, bool zero);
    bool LocalRelease(void* p);
    // Misuse the platform would not catch but a test should (a double free, say).
    std::vector<std::string> misuse;

private:
    [[noreturn]] static void NoMachine();
    Process& FindSelf();
    // The program running now; its calls are counted as its own.
    void SetSelf(DWORD pid) {
        self_ = pid;
        faults.CountFor(pid);
        CallerChanged();
    }
    static Machine* current_;

    struct Event {
        uint64_t time;
        uint64_t seq;
        std::function<void()> fn;
    };
    uint64_t now_ = 0;
    uint64_t seq_ = 0;
    std::vector<Event> events_;
    // One slot per model type, numbered on first use in the program: a model is found
    // by index, as it is looked up on almost every simulated call.
    static size_t NextModelSlot();
    template <class M>
    static size_t ModelSlot() {
        static const size_t slot = NextModelSlot();
        return slot;
    }
    template <class M>
    __attribute__((noinline)) M& MakeModel(size_t slot) {
        models_[slot] = std::make_unique<M>();
        modelOrder_.push_back(models_[slot].get());
        return static_cast<M&>(*models_[slot]);
    }
    // Kinds of model a program may use, all machines together.
    static constexpr size_t kMaxModels = 64;
    std::unique_ptr<sim::Model> models_[kMaxModels];
    std::vector<sim::Model*> modelOrder_;
    std::vector<sim::Model*> clockWatchers_;
    void MoveClock(uint64_t to);
    // By id; looked up by every OpenProcess, ordered by processOrder_.
    std::unordered_map<DWORD, std::unique_ptr<Process>> processes_;
    std::vector<DWORD> processOrder_;
    DWORD self_ = 0;
    Process* selfProcess_ = nullptr;
    uint64_t processVersion_ = 0;  // the running program's entry, looked up once
    uint64_t processSerial_ = 0;
    DWORD nextPid_ = 1000;
    std::map<void*, size_t> localAllocs_;
    Machine* previous_ = nullptr;
};

// Shorthand for the current machine.
inline Machine& M() {
    return Machine::Current();
}

}  // namespace sim
