// A simulated laptop over time, as a scenario file describes it.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvasim {

constexpr double kForever = std::numeric_limits<double>::infinity();

// A value that holds from a time (seconds) on.
template <class T>
struct Change {
    double at;
    T value;
};

struct WindowSpec {
    int left, top, right, bottom;
    double open = 0;
    double close = kForever;
    // Windows that open at the same moment are stacked by z, the highest on top; the
    // same z keeps the order of the file.
    uint32_t z = 0;
};

struct GpuWork {
    double at;
    uint32_t adapter;
    uint32_t node;
    double busy;  // fraction of time the node works for the process, 0 to 1
};

// Processor work: from `at` on, the process keeps `cores` processors' worth busy (0.5:
// half of one), `kernel` of that in kernel mode.
struct CpuWork {
    double at;
    double cores;
    double kernel = 0;
};

struct ProcessSpec {
    uint32_t pid;
    uint32_t parent = 0;
    std::string name;
    double start = 0;
    double end = kForever;
    bool elevated = false;  // refuses all access to the agent's user
    std::vector<WindowSpec> windows;
    std::vector<GpuWork> gpu;
    std::vector<CpuWork> cpu;
};

// A stretch of a recording in which no reading was taken (the laptop slept): the
// replayed laptop sleeps through it.
struct GapSpec {
    double from;
    double to;
};

struct AdapterSpec {
    std::string description;
    uint32_t nodes;
};

struct FaultSpec {
    std::string call;
    uint64_t nth = 0;  // 0: every call
    double from = 0;
    double until = kForever;
};

// The platform calls a scenario's fault may name, sorted.
const std::vector<std::string>& KnownCalls();

struct TuningValue {
    std::string name;
    uint32_t value;
};

// Who owns the desktop and the taskbar of the session.
struct ShellSpec {
    enum Kind {
        Session,   // the session's own shell (explorer.exe) with its desktop and taskbar
        None,      // no shell: the base desktop window shows where no window lies
        Recorded,  // a scenario process is the shell; its windows are its own (a recording)
    };
    Kind kind = Session;
    uint32_t pid = 0;              // Recorded: the process
    std::string edge = "bottom";   // bottom, top, left, right
    std::optional<int> thickness;  // none: the default for the screen's scale
};

// The laptop's processors: how many, their highest clock and the clock they idle at.
struct ProcessorsSpec {
    uint32_t count = 4;
    uint32_t maxMhz = 2400;
    uint32_t idleMhz = 800;
};

// What one platform call of a kind costs the process that makes it, in processor time.
// The kind is the simulated machine's word for it ("snapshots", "entries", "opens",
// "queries", "window_lookups", ...).
struct CallCostSpec {
    std::string kind;
    double userUs = 0;
    double kernelUs = 0;
};

// A GPU node that costs apart from the others: watts x its busy share ^ exponent.
struct NodeCostSpec {
    uint32_t adapter = 0;
    uint32_t node = 0;
    double watts = 0;
    double exponent = 1;
};

// A part of the laptop that draws while a process of this image runs, unseen by any
// recorder (a disk or a radio that comes with a game).
struct PartSpec {
    std::string process;  // image name, compared without case
    double watts = 0;
};

// The battery's ground truth on a simulated laptop, which only the simulation knows: the
// draw it reports is made from these terms, and the laptop's own state decides each one
// (sim/draw_model.h). Today's simple form is the case with the terms below `seed` left at
// none.
struct BatterySpec {
    double capacityWh = 50;         // full charge capacity
    std::optional<double> startWh;  // remaining at the start; none: full
    double baseW = 6;               // draw with nothing else
    double gpuW = 0;                // per unit of GPU busy (see TickRecord::gpuBusy)
    double balancedW =
        0;               // extra while the agent's scheme is active and holds Balanced for battery
    double savingW = 0;  // change while the backlight saving is engaged (negative: it saves)
    double noiseW = 0;   // standard deviation of the reported rate's noise
    double rateStepW = 0.1;           // the reported rate's granularity
    double updateSeconds = 5;         // the reported rate and capacity are refreshed this often
    uint64_t seed = 1;                // the noise's seed, so a scenario replays the same
    std::vector<NodeCostSpec> nodes;  // nodes with a cost of their own; gpuW for the rest
    double cpuW = 0;                  // per busy processor at the highest clock
    double cpuExponent = 2;           // of clock / highest clock
    double driftW = 0;                // the base drifts by up to this much
    double driftPeriodS = 3600;       // over about this long
    uint64_t driftSeed = 1;
    std::vector<PartSpec> parts;
    double gpuWobble = 0;  // how far every GPU share wobbles, second by second
    uint64_t wobbleSeed = 1;
};

// A battery reading from a recording (what korva-record read on the laptop).
struct BatteryReading {
    double at;
    bool present = true;
    // Draw in W, positive while discharging; none: unknown rate (BATTERY_UNKNOWN_RATE) or absent.
    std::optional<double> rateW;
    std::optional<double> remainingWh;
    std::optional<double> fullWh;
    // What the agent had applied, read only: "balanced", "power_saver", "neither",
    // "no_scheme"; empty: not read.
    std::string profile;
    std::optional<bool> saving;       // the per-user key holds a usable copy; none: not read
    std::optional<bool> agentActive;  // the agent's scheme was the active one; none: not read
};

// What korva-record read of the processors at one of its readings (a recording's, for the
// reports and the power model; a replay makes its own).
struct ProcessorReading {
    double at = 0;
    // The system's processor work over the interval that ended at this reading, in
    // processors' worth, and the share of it in kernel mode; none where it is not known
    // (the first reading, the one after a gap, or times that could not be read).
    std::optional<double> busyCores;
    double kernelShare = 0;
    std::optional<uint32_t> mhz;  // the processors' mean current clock; none: not reported
    // The agent's process (KORVA.exe in the recorder's session); none: not running. Its
    // processor time since it started, in seconds, user and kernel mode; none: its times
    // could not be read. Another pid is another start of the agent, counted from 0.
    std::optional<uint32_t> agentPid;
    std::optional<double> agentUserSeconds;
    std::optional<double> agentKernelSeconds;
};

// A sample of the recorded laptop's own cost of the calls the agent makes: at one reading
// the recorder timed the same calls it made for it, by the wall clock, a few times a
// minute. One sample is one draw of a busy laptop's spread; a figure comes from many.
struct CallCostSample {
    struct Kind {
        std::string kind;    // the simulated machine's word (CallCostSpec's kinds)
        uint64_t calls = 0;  // calls timed
        uint64_t ns = 0;     // their time together
        double NsPerCall() const { return calls ? static_cast<double>(ns) / calls : 0; }
    };
    double at = 0;
    std::vector<Kind> kinds;
};

struct Scenario {
    std::string file;
    std::string name;
    std::string description;
    std::vector<std::string> notes;  // what a recording could not read
    double duration = 60;
    int screenWidth = 1920;
    int screenHeight = 1080;
    int screenScale = 100;  // display scale in percent: sizes the default taskbar
    ShellSpec shell;
    std::vector<AdapterSpec> adapters;
    std::optional<uint32_t> driverScale;  // none: no driver installed
    std::vector<TuningValue> tuning;      // machine-wide registry values
    std::vector<Change<bool>> mains;      // true: AC plugged in
    bool agentSchemeInstalled = true;
    // "agent", "balanced", "power_saver", "other" (a scheme of the user's own), "none"
    std::vector<Change<std::string>> activeScheme;
    std::vector<Change<uint32_t>> consoleSession;  // the agent runs in session 1
    bool componentInstalled = true;
    uint32_t backlightEnabled = 1;
    uint32_t backlightLevel = 80;
    // Values a previous run left in the per-user key (both, or none).
    std::optional<std::pair<uint32_t, uint32_t>> savedBacklight;
    std::vector<ProcessSpec> processes;
    ProcessorsSpec processors;
    std::vector<CallCostSpec> callCosts;  // kinds not named cost nothing
    std::vector<FaultSpec> faults;
    std::vector<GapSpec> gaps;                    // in time order, apart from each other
    std::optional<BatterySpec> battery;           // none: the laptop's battery is not modelled
    std::vector<BatteryReading> batteryReadings;  // from a recording, in time order

    // From a recording only: which laptop it is (none: not told; recordings of one laptop
    // share it), the work of the processes it does not hold (the system's less that of
    // the processes, the agent and the recorder, whose times it read; a replay gives it to
    // the System process), and its processor readings and call cost samples, in time order.
    std::optional<std::string> laptop;
    std::vector<CpuWork> otherCpu;
    std::vector<ProcessorReading> processorReadings;
    std::vector<CallCostSample> callCostSamples;
};

// The sum, over every running process, of the busy shares of the GPU nodes it uses, as it
// changes over the scenario (the first change at 0). The scenario alone sets it.
std::vector<Change<double>> GpuBusyChanges(const Scenario& s);
// The same for processor work: the processors' worth kept busy by every running process
// (a recording's other work among them).
std::vector<Change<double>> CpuBusyChanges(const Scenario& s);

// A scenario that cannot be read: the message names the file, the place in it and
// what is wrong.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file read whole, for the command's inputs (a scenario, a power model). A named pipe is
// opened without waiting for a writer: one that nothing writes to is refused rather than
// waited on for ever. Failures throw InputFileError with the reason alone, "a folder, not
// a file" or the system's; `opened` says whether the file could be opened at all.
class InputFileError : public std::runtime_error {
public:
    InputFileError(bool wasOpened, const std::string& why)
        : std::runtime_error(why), opened(wasOpened) {}
    bool opened;
};
std::string ReadInputFile(const std::string& path);

// A scenario's text (a scenario file, or a recording korva-record wrote), and a file of it.
Scenario ParseScenario(const std::string& text, const std::string& file);
Scenario LoadScenario(const std::string& path);
// A scenario file's text, which LoadScenario parses; a ScenarioError when it cannot be read.
std::string ScenarioText(const std::string& path);
// The scenario files of a path: the file itself, or every *.json in a folder, by name.
std::vector<std::string> ScenarioFiles(const std::string& path);

}  // namespace korvasim
