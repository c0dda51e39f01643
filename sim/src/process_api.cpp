// Waits on kernel objects and the termination of processes.
#include <algorithm>

#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "win32/kernel.h"
#include "win32/process.h"

using sim::Machine;

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("WaitForSingleObject", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }
    std::shared_ptr<sim::KernelObject> object = m.handles.Get(hHandle, m.Self().pid);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    uint64_t deadline = dwMilliseconds == INFINITE ? UINT64_MAX : m.Now() + dwMilliseconds;
    for (;;) {
        m.RunDueEvents();
        if (!m.Self().alive) {
            throw sim::ProcessStop{sim::ProcessStop::Killed};
        }
        if (object->Signaled()) {
            return WAIT_OBJECT_0;
        }
        if (m.Now() >= deadline) {
            return WAIT_TIMEOUT;
        }
        uint64_t next = std::min(m.NextEventTime(), deadline);
        if (next == UINT64_MAX) {
            throw sim::ProcessStop{sim::ProcessStop::Hung};
        }
        if (next > m.timeLimit) {
            throw sim::ProcessStop{sim::ProcessStop::TimeLimit};
        }
        m.AdvanceTo(next);
    }
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("TerminateProcess", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto object = m.handles.GetAs<sim::ProcessObject>(hProcess, m.Self().pid);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    sim::Process* p = m.FindLiveProcess(object->pid);
    if (!p) {
        SetLastError(ERROR_ACCESS_DENIED);  // what Windows answers for a process that ended
        return FALSE;
    }
    m.journal.Add(m.Now(), "process.terminate",
                  sim::Narrow(p->image) + " (" + std::to_string(p->pid) + ") with exit code " +
                      std::to_string(uExitCode));
    DWORD pid = p->pid;
    m.EndProcess(pid, uExitCode);
    if (pid == m.Self().pid) {
        throw sim::ProcessStop{sim::ProcessStop::Killed};
    }
    return TRUE;
}
