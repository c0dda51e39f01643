// The laptop's processors, and the calls that report them under their Win32 names.
#include "sim/processor_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/kernel_objects.h"
#include "sim/known_guids.h"
#include "sim/power_model.h"
#include "win32/kernel.h"
#include "win32/processor.h"

namespace sim {

namespace {

constexpr double kUnitsPerMs = 10000;  // 100 ns units

// The processor settings the clock follows, by their place in the profile's table.
const GUID& kIncreaseThreshold = guids::kProcessorSettings[0];
const GUID& kMinimumState = guids::kProcessorSettings[7];
const GUID& kMaximumState = guids::kProcessorSettings[8];

}  // namespace

Processors::Record& Processors::RecordOf(DWORD pid) {
    Machine& m = Machine::Current();
    const Process* p = m.FindProcess(pid);
    const uint64_t serial = p ? p->serial : 0;
    auto [it, made] = records_.try_emplace(pid);
    Record& r = it->second;
    if (made || r.serial != serial) {
        if (!made) {
            // The id went to another process: what the one before spent stays the
            // system's. Its calls were counted afresh for the new one by then.
            r.ended = true;
            const Times before = Now(pid, r);
            gone_.user += before.user;
            gone_.kernel += before.kernel;
            goneCallNs_ += r.chargedUserNs + r.chargedKernelNs;
        }
        r = Record{};
        r.serial = serial;
        r.since = m.Now();
        if (p && !p->alive) {
            Freeze(pid, r);
        }
    }
    return r;
}

void Processors::Freeze(DWORD pid, Record& r) {
    uint64_t userNs = 0, kernelNs = 0;
    ChargedSince(pid, r, userNs, kernelNs);
    r.chargedUserNs += userNs;
    r.chargedKernelNs += kernelNs;
    asked_ -= r.cores;
    r.cores = 0;
    r.ended = true;
}

double Processors::Scale() const {
    return asked_ > count ? count / asked_ : 1.0;
}

void Processors::Fold() {
    const uint64_t now = Machine::Current().Now();
    const double scale = Scale();
    for (auto& [pid, r] : records_) {
        if (!r.ended && r.cores > 0) {
            const double units = r.cores * scale * static_cast<double>(now - r.since) * kUnitsPerMs;
            r.user += units * (1 - r.kernelShare);
            r.kernel += units * r.kernelShare;
        }
        r.since = now;
    }
}

void Processors::SetWork(DWORD pid, double cores, double kernelShare) {
    Process* p = Machine::Current().FindLiveProcess(pid);
    if (!p) {
        return;  // an ended process works no more
    }
    Fold();
    Record& r = RecordOf(pid);
    asked_ += std::max(0.0, cores) - r.cores;
    r.cores = std::max(0.0, cores);
    r.kernelShare = std::clamp(kernelShare, 0.0, 1.0);
}

void Processors::ChargedSince(DWORD pid, const Record& r, uint64_t& userNs,
                              uint64_t& kernelNs) const {
    userNs = kernelNs = 0;
    const Faults::Counters* calls = r.ended ? nullptr : Machine::Current().faults.CountersOf(pid);
    if (!calls) {
        return;
    }
    for (CallId id = 1; id <= kCallCount; ++id) {
        const uint64_t n = (*calls)[id] - (r.charged.empty() ? 0 : r.charged[id]);
        if (n) {
            const CallCost& cost = costs_[static_cast<size_t>(KindOf(id))];
            userNs += n * cost.userNs;
            kernelNs += n * cost.kernelNs;
        }
    }
}

void Processors::SetCallCost(CallKind kind, CallCost cost) {
    Machine& m = Machine::Current();
    for (const auto& [pid, calls] : m.faults.CountersByProcess()) {
        Record& r = RecordOf(pid);
        if (r.ended) {
            continue;
        }
        uint64_t userNs = 0, kernelNs = 0;
        ChargedSince(pid, r, userNs, kernelNs);
        r.chargedUserNs += userNs;
        r.chargedKernelNs += kernelNs;
        r.charged.assign(calls.begin(), calls.end());
    }
    costs_[static_cast<size_t>(kind)] = cost;
}

Processors::Times Processors::Now(DWORD pid, Record& r) {
    double user = r.user, kernel = r.kernel;
    if (!r.ended && r.cores > 0) {
        const double units = r.cores * Scale() *
                             static_cast<double>(Machine::Current().Now() - r.since) * kUnitsPerMs;
        user += units * (1 - r.kernelShare);
        kernel += units * r.kernelShare;
    }
    uint64_t userNs = 0, kernelNs = 0;
    ChargedSince(pid, r, userNs, kernelNs);
    return {static_cast<uint64_t>(std::llround(user)) + (r.chargedUserNs + userNs) / 100,
            static_cast<uint64_t>(std::llround(kernel)) + (r.chargedKernelNs + kernelNs) / 100};
}

Processors::Times Processors::TimesOf(DWORD pid) {
    if (!Machine::Current().FindProcess(pid) && !records_.count(pid)) {
        return {};
    }
    return Now(pid, RecordOf(pid));
}

Processors::Times Processors::Busy() {
    for (const auto& entry : Machine::Current().faults.CountersByProcess()) {
        RecordOf(entry.first);
    }
    Times busy = gone_;
    for (auto& entry : records_) {
        const Times t = Now(entry.first, RecordOf(entry.first));
        busy.user += t.user;
        busy.kernel += t.kernel;
    }
    return busy;
}

uint64_t Processors::CallNs() {
    for (const auto& entry : Machine::Current().faults.CountersByProcess()) {
        RecordOf(entry.first);
    }
    uint64_t ns = goneCallNs_;
    for (auto& [pid, r] : records_) {
        uint64_t userNs = 0, kernelNs = 0;
        ChargedSince(pid, r, userNs, kernelNs);
        ns += r.chargedUserNs + r.chargedKernelNs + userNs + kernelNs;
    }
    return ns;
}

uint64_t Processors::Idle() {
    const Times busy = Busy();
    const uint64_t all = static_cast<uint64_t>(count) * Machine::Current().Now() * 10000;
    return all > busy.user + busy.kernel ? all - busy.user - busy.kernel : 0;
}

double Processors::BusyCores() {
    return std::min<double>(asked_, count);
}

ULONG Processors::CurrentMhz() {
    const Power& power = Machine::Current().Model<Power>();
    auto percent = [&power](const GUID& setting, double fallback) {
        const std::optional<DWORD> v = power.EffectiveValue(setting);
        return v ? static_cast<double>(*v) : fallback;
    };
    const double lowest = percent(kMinimumState, 5) / 100;
    const double highest = std::max(lowest, percent(kMaximumState, 100) / 100);
    const double threshold = std::max(1.0, percent(kIncreaseThreshold, 60)) / 100;
    const double busy = count ? BusyCores() / count : 0;
    const double performance = std::clamp(busy / threshold, lowest, highest);
    return std::clamp<ULONG>(static_cast<ULONG>(std::lround(performance * maxMhz)),
                             std::min(lowestMhz, maxMhz), maxMhz);
}

void Processors::OnProcessExit(Machine&, DWORD pid) {
    Fold();
    Record& r = RecordOf(pid);
    // What the process spent stays fixed, whatever becomes of its id's call counts.
    if (!r.ended) {
        Freeze(pid, r);
    }
}

}  // namespace sim

using sim::Machine;
using sim::Processors;

namespace {

FILETIME AsFileTime(uint64_t units) {
    return {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

}  // namespace

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    Machine& m = Machine::Current();
    SIM_ENTER("GetSystemInfo", L"");
    if (!lpSystemInfo) {
        m.misuse.push_back("GetSystemInfo without a record to fill");
        return;
    }
    const Processors& p = m.Model<Processors>();
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof info);
    // As a 32-bit program sees an x86 processor.
    info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info.dwPageSize = 4096;
    info.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x00010000);
    info.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFEFFFF);
    info.dwActiveProcessorMask = p.count >= 32 ? 0xFFFFFFFFu : (DWORD_PTR{1} << p.count) - 1;
    info.dwNumberOfProcessors = p.count;
    info.dwProcessorType = PROCESSOR_INTEL_PENTIUM;
    info.dwAllocationGranularity = 65536;
    info.wProcessorLevel = 6;
    *lpSystemInfo = info;
}

BOOL WINAPI GetSystemTimes(LPFILETIME lpIdleTime, LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("GetSystemTimes", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Processors& p = m.Model<Processors>();
    const Processors::Times busy = p.Busy();
    const uint64_t idle = p.Idle();
    // Every pointer is optional. The kernel's time holds the idle time, as Windows counts it.
    if (lpIdleTime) {
        *lpIdleTime = AsFileTime(idle);
    }
    if (lpKernelTime) {
        *lpKernelTime = AsFileTime(busy.kernel + idle);
    }
    if (lpUserTime) {
        *lpUserTime = AsFileTime(busy.user);
    }
    return TRUE;
}

BOOL WINAPI GetProcessTimes(HANDLE hProcess, LPFILETIME lpCreationTime, LPFILETIME lpExitTime,
                            LPFILETIME lpKernelTime, LPFILETIME lpUserTime) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("GetProcessTimes", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD pid = 0;
    // The handle GetCurrentProcess gives.
    if (hProcess == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))) {
        pid = m.Self().pid;
    } else {
        auto* process = m.handles.Find<sim::ProcessObject>(hProcess, m.Self().pid);
        if (!process) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (!(process->access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        pid = process->pid;
    }
    // Windows writes all four records; a missing one would fault in the caller's process.
    if (!lpCreationTime || !lpExitTime || !lpKernelTime || !lpUserTime) {
        m.misuse.push_back("GetProcessTimes without one of its four records");
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    Processors& p = m.Model<Processors>();
    const sim::Process* process = m.FindProcess(pid);
    const Processors::Times times = p.TimesOf(pid);
    *lpCreationTime = AsFileTime(p.bootTime + (process ? process->created : 0) * 10000);
    // Windows leaves the exit time undefined while the process runs.
    *lpExitTime = AsFileTime(process && !process->alive ? p.bootTime + process->ended * 10000 : 0);
    *lpKernelTime = AsFileTime(times.kernel);
    *lpUserTime = AsFileTime(times.user);
    return TRUE;
}
