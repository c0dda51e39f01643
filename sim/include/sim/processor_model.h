// The laptop's processors: how many, their clock, and the processor time of each process,
// as GetProcessTimes, GetSystemTimes and the processor query of CallNtPowerInformation
// report them.
//
// A process's processor time grows two ways. A test or scenario describes the work a
// process does (a share of one processor, changed over time, as GPU work is), and the
// time is computed from the virtual clock when it is read. And every platform call the
// process makes costs it the time that the cost table gives for the call's kind (none
// unless a test or scenario sets it), reckoned from the machine's count of its calls, so
// that a call pays nothing for it.
//
// Work beyond the processors the machine has is shared out: each process then gets its
// share of the processors there are. The time calls cost comes on top, so that a test
// reads back exactly what it charged.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/calls.h"
#include "sim/machine.h"

namespace sim {

class Processors : public Model {
public:
    // Logical processors; the processor query answers one record for each.
    unsigned count = 4;
    // The highest clock, and the clock an idle processor runs at.
    ULONG maxMhz = 2400;
    ULONG lowestMhz = 800;
    // The moment the machine started (its time 0) as a FILETIME: 100 ns units since 1601.
    // Creation and exit times are reckoned from it. 2024-03-04 08:00 UTC.
    uint64_t bootTime = 133540128000000000ull;

    // From now on the process works `cores` processors' worth of the time (0.5: half of
    // one), `kernelShare` of that in kernel mode.
    void SetWork(DWORD pid, double cores, double kernelShare = 0);

    // The processor time one call of a kind costs the process that makes it.
    struct CallCost {
        uint64_t userNs = 0;
        uint64_t kernelNs = 0;
    };
    // Calls made before the change keep what they cost then.
    void SetCallCost(CallKind kind, CallCost cost);
    const CallCost& CallCostOf(CallKind kind) const { return costs_[static_cast<size_t>(kind)]; }

    // Processor time, 100 ns units.
    struct Times {
        uint64_t user = 0;
        uint64_t kernel = 0;
    };
    // A live or ended process's time so far; none for an id never given.
    Times TimesOf(DWORD pid);
    // Of every process there has been, work and calls together.
    Times Busy();
    // What the processors together spent idle since the machine started: their time less
    // the busy time, never below none.
    uint64_t Idle();
    // What every call of every process there has been cost, user and kernel mode together, ns.
    uint64_t CallNs();

    // Processors' worth of work described for now (the calls' cost not included), at most
    // the processors there are.
    double BusyCores();
    // The clock now, for every processor alike: it follows the work under the values in
    // force of the active scheme for the present power source, as Windows' processor
    // management does. The clock rises until each processor is busy no more than the
    // increase threshold of its time, between the minimum and maximum processor state
    // (without a scheme: 5 %, 100 % and 60 %, Balanced's), and never below the idle clock.
    ULONG CurrentMhz();

    void OnProcessExit(Machine& m, DWORD pid) override;

private:
    struct Record {
        uint64_t serial = 0;  // of the process the record is for
        double cores = 0;
        double kernelShare = 0;
        uint64_t since = 0;  // ms at which the work took effect
        double user = 0;     // the work's time up to `since`, 100 ns units
        double kernel = 0;
        // The calls' cost before the last change of the table, and the counts it covered.
        uint64_t chargedUserNs = 0;
        uint64_t chargedKernelNs = 0;
        std::vector<uint64_t> charged;  // by call id; empty: none
        bool ended = false;
    };
    Record& RecordOf(DWORD pid);
    // At the process's end: what its calls cost is taken once and for all.
    void Freeze(DWORD pid, Record& r);
    // The work of every process taken up to now, before a share changes.
    void Fold();
    // Work each process gets of what it asks: the processors there are, shared out.
    double Scale() const;
    Times Now(DWORD pid, Record& r);
    // The calls' cost since the record last took it.
    void ChargedSince(DWORD pid, const Record& r, uint64_t& userNs, uint64_t& kernelNs) const;

    std::map<DWORD, Record> records_;
    Times gone_;               // of processes whose id was given to another since
    uint64_t goneCallNs_ = 0;  // of those, what their calls cost
    double asked_ = 0;         // processors' worth asked for by live processes
    std::array<CallCost, kCallKinds> costs_{};
};

}  // namespace sim
