// The recorder's eyes: what the agent observes, read the way the agent reads it, without
// changing anything on the machine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/core/settings.h"
#include "agent/observe/adapters.h"
#include "agent/observe/gpu_reading.h"
#include "agent/observe/visible.h"
#include "platform/processor_power.h"
#include "platform/win.h"
#include "recording.h"

namespace korvarec {

class Probe {
public:
    Probe() = default;
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // What holds for the whole recording: the adapters, the tuning values, whether the
    // agent's scheme exists, the processors and which laptop this is (`laptop` when the
    // person recording named it, else a hash of the machine's installation id). What
    // cannot be read is added to `notes`.
    Machine Start(std::vector<std::string>& notes, const std::string& laptop = "");

    // One reading: the screen grid, the processes the agent would track and their busy
    // share per node since the previous reading, the power line, the active scheme, the
    // console session, the driver's scale, the battery, what the agent applied, and the
    // processor times of the system, of the processes the recording holds, of the agent
    // and of the recorder, with the processors' clock.
    Reading Read(std::vector<std::string>& notes);

    // From now on a reading times the calls it makes that the agent makes too, every
    // `every` seconds from the second reading on, but never in a reading that comes more
    // than `gapAfter` seconds after the one before (the laptop slept, or the recorder was
    // held up, and the calls' first times after that say little of their cost).
    void TimeCalls(double every, double gapAfter);

    // The sampling interval the agent would use: its tuning value, else its default.
    DWORD AgentInterval() const { return agentInterval_; }

private:
    // The running time last read for one node of one process, with the process it
    // belonged to (an id can be reused).
    struct Sample {
        uint32_t parent;
        std::string name;
        ULONGLONG running;
    };
    // By process, adapter and node.
    using Samples = std::map<std::tuple<uint32_t, size_t, UINT>, Sample>;

    // The kinds of call a reading times, by the simulated machine's words for them.
    enum Timed { kSnapshot, kEntry, kOpen, kQuery, kLookup, kTimedKinds };
    struct Timing {
        uint64_t calls = 0;
        LONGLONG ticks = 0;  // of the performance counter
    };

    void ListAdapters(Machine& machine, std::vector<std::string>& notes);
    void ReadLaptop(Machine& machine, std::vector<std::string>& notes);
    void ReadProcessorCount(Machine& machine, std::vector<std::string>& notes);
    // The processors' mean current clock, and their highest; false with a note when the
    // platform does not report them.
    bool ReadClock(uint32_t& mhz, uint32_t& maxMhz, std::vector<std::string>& notes);
    // The reading's time since the first, and whether it times its calls.
    void StartReading(LONGLONG now, Reading& r, std::vector<std::string>& notes);
    // The screen and its windows, and how many grid points show each process's windows.
    void WalkGrid(Reading& r, std::vector<VisibleProcess>& visible,
                  std::vector<std::string>& notes);
    void TakeSnapshot(Reading& r, std::vector<std::pair<uint32_t, uint32_t>>& order,
                      std::vector<std::string>& notes);
    // The processor times of the system, of the processes the recording holds, of the
    // agent's process and of the recorder, and the clock.
    void ReadProcessors(Reading& r, std::vector<std::string>& notes);
    void FindAgent(Reading& r, std::vector<std::string>& notes);
    // A process's times through a handle with no more rights than the query needs.
    bool ReadTimes(uint32_t pid, ProcessTimes& times, uint64_t& created, DWORD& error);
    // Runs one call of the kind, timed when this reading times its calls.
    template <class Call>
    auto TimeCall(Timed kind, Call&& call) -> decltype(call());
    void KeepTimings(Reading& r);
    void ReadTuning(Machine& machine);
    void Measure(Reading& r, double elapsed, std::vector<std::string>& notes);
    // The share of each node of one process opened with the agent's access; `kept` takes
    // the samples that go on.
    void MeasureNodes(Reading& r, uint32_t pid, const SeenProcess& seen, HANDLE process,
                      double elapsed, ProcessNodeQuery& query, Samples& kept,
                      std::vector<std::string>& notes);
    std::optional<uint32_t> DriverScale(std::vector<std::string>& notes);
    void ReadBattery(Reading& r, std::vector<std::string>& notes);
    // What the agent has applied, read without changing it: its scheme's processor
    // profile for battery and whether its backlight saving is engaged.
    void ReadApplied(Reading& r, std::vector<std::string>& notes);
    void ReadDefaults();
    void ReadProfile(Reading& r, std::vector<std::string>& notes);

    std::vector<AdapterInfo> adapters_;  // as the agent lists them
    HANDLE driver_ = INVALID_HANDLE_VALUE;
    DWORD agentInterval_ = kDefaultSamplingInterval;
    DWORD session_ = 0;
    DWORD self_ = 0;
    LONGLONG origin_ = 0, last_ = 0, frequency_ = 0;
    bool started_ = false;
    Samples samples_;
    // Each process's creation time as the reading before found it: a process under a
    // reused id has another.
    std::map<uint32_t, uint64_t> created_;
    // The buffer of the processor query, one record for each processor it reports.
    std::vector<PROCESSOR_POWER_INFORMATION> clock_;
    // When the calls are timed: never while `timeEvery_` is 0.
    double timeEvery_ = 0, gapAfter_ = 0;
    std::optional<double> lastTimed_, lastReading_;
    bool timing_ = false;  // this reading times its calls
    Timing timings_[kTimedKinds];
    // The two personalities' battery defaults of the processor settings, read once.
    bool defaultsRead_ = false;
    std::vector<std::optional<uint32_t>> balancedDefaults_, powerSaverDefaults_;
};

}  // namespace korvarec
