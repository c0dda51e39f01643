// The recorder's eyes: what the agent observes, read the way the agent reads it, without
// changing anything on the machine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent/observe/adapters.h"
#include "platform/win.h"
#include "recording.h"

namespace korvarec {

class Probe {
public:
    Probe() = default;
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // What holds for the whole recording: the adapters, the tuning values and whether the
    // agent's scheme exists. What cannot be read is added to `notes`.
    Machine Start(std::vector<std::string>& notes);

    // One reading: the screen grid, the processes the agent would track and their busy
    // share per node since the previous reading, the power line, the active scheme, the
    // console session and the driver's scale.
    Reading Read(std::vector<std::string>& notes);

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

    void ListAdapters(Machine& machine, std::vector<std::string>& notes);
    void ReadTuning(Machine& machine);
    void Measure(Reading& r, double elapsed, std::vector<std::string>& notes);
    std::optional<uint32_t> DriverScale(std::vector<std::string>& notes);
    void ReadBattery(Reading& r, std::vector<std::string>& notes);
    // What the agent has applied, read without changing it: its scheme's processor
    // profile for battery and whether its backlight saving is engaged.
    void ReadApplied(Reading& r, std::vector<std::string>& notes);

    std::vector<AdapterInfo> adapters_;  // as the agent lists them
    HANDLE driver_ = INVALID_HANDLE_VALUE;
    DWORD agentInterval_ = 1000;
    DWORD session_ = 0;
    DWORD self_ = 0;
    LONGLONG origin_ = 0, last_ = 0, frequency_ = 0;
    bool started_ = false;
    std::map<std::tuple<uint32_t, size_t, UINT>, Sample> samples_;
    // The two personalities' battery defaults of the processor settings, read once.
    bool defaultsRead_ = false;
    std::vector<std::optional<uint32_t>> balancedDefaults_, powerSaverDefaults_;
};

}  // namespace korvarec
