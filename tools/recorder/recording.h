// What the recorder saw, reading by reading, and the scenario file made of it.
//
// Platform-neutral on purpose: the probe fills a Reading from the platform, and the
// Recording turns readings into what a scenario holds, which korva-sim makes its scenario
// of, so that a replay puts the simulated laptop at every reading in the state the real
// one was in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvarec {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool Contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

struct Point {
    int32_t x, y;
};

// A window found at one or more points of the agent's screen grid.
struct SeenWindow {
    uint64_t handle = 0;
    uint32_t pid = 0;
    Rect rect;
    std::vector<Point> points;  // where the grid walk found it
};

// One entry of the process snapshot.
struct SeenProcess {
    uint32_t parent = 0;
    std::string name;  // the image name, UTF-8
};

// A node's busy share for one process over the interval that ended at this reading.
struct NodeShare {
    uint32_t pid, adapter, node;
    double share;
};

struct Adapter {
    std::string description;
    uint32_t nodes;
};

// Processor time as Windows counts it, in 100 ns units: a process's since it started
// (GetProcessTimes), and all processors' together since the machine started
// (GetSystemTimes, whose kernel time holds the idle time).
struct ProcessTimes {
    uint64_t user = 0, kernel = 0;
};
struct SystemTimes {
    uint64_t idle = 0, kernel = 0, user = 0;
};

// The laptop's own cost of one kind of call the agent makes, timed with the performance
// counter while the recorder made the same calls for its reading: how many calls were
// timed and their wall-clock time together. `kind` is the simulated machine's word for
// the kind (snapshots, entries, opens, queries, window_lookups), so that a replay prices
// its own counts with it.
struct CallTiming {
    std::string kind;
    uint64_t calls = 0;
    uint64_t ns = 0;
};

struct Reading {
    double time = 0;  // seconds since the first reading
    int screenWidth = 0, screenHeight = 0;
    std::vector<SeenWindow> windows;            // in the order the grid walk first met them
    std::map<uint32_t, SeenProcess> processes;  // the whole snapshot
    std::vector<uint32_t> tracked;              // what the agent would track, in its order
    std::vector<uint32_t> refused;              // tracked, but not open to the agent's user
    // Tracked processes whose running time fell since the last reading: another process
    // under the same id (or a reset adapter), which the agent starts afresh too.
    std::vector<uint32_t> restarted;
    std::vector<NodeShare> shares;
    bool onMains = false;
    std::string activeScheme;             // agent, balanced, power_saver, other, none
    uint32_t console = 1;                 // 1: the recorder's own session is at the console
    std::optional<uint32_t> driverScale;  // none when the device did not answer
    std::optional<uint32_t> shellPid;     // the owner of the shell's desktop window
    // The battery through the battery query; `batteryRead` false when the query failed.
    // A rate is a draw in W, positive while discharging (negative: charging); none when
    // the battery could not tell it. Capacities in Wh.
    bool batteryRead = false;
    bool batteryPresent = false;
    std::optional<double> batteryRateW;
    std::optional<double> batteryRemainingWh;
    std::optional<double> batteryFullWh;
    // What the agent has applied, read only: the profile its scheme holds for battery
    // ("balanced", "power_saver", "neither", "no_scheme"; empty: not read) and whether the
    // per-user key holds a usable copy of the user's backlight values (the saving is
    // engaged; none: not read).
    std::string profile;
    std::optional<bool> saving;
    // Processor time, read only, at `cpuTime` (seconds, on the clock of `time`): the work
    // of an interval is reckoned from one reading's `cpuTime` to the next's, since the
    // reading's other parts before it take a varying time. The system's times (none: not
    // read); the times of each process read (those the recording holds, the agent's and
    // the recorder's own), a process that refused the query being absent, never 0; the
    // agent's process, KORVA.exe in the recorder's session (none: not running); and the
    // processors' mean current clock in MHz (none: not reported).
    double cpuTime = 0;
    std::optional<SystemTimes> system;
    std::map<uint32_t, ProcessTimes> times;
    std::optional<uint32_t> agentPid;
    std::optional<uint32_t> mhz;
    // The calls this reading timed, by kind; empty in a reading that timed none.
    std::vector<CallTiming> costs;
};

// Which profile eighteen processor values are: "balanced" or "power_saver" when each is
// that personality's battery default, "neither" otherwise. A value or default that could
// not be read (none) matches nothing.
const char* ProfileOf(size_t count, const std::optional<uint32_t>* values,
                      const std::optional<uint32_t>* balanced,
                      const std::optional<uint32_t>* powerSaver);

// What does not change over a recording, read once at its start.
struct Machine {
    std::vector<Adapter> adapters;
    std::vector<std::pair<std::string, uint32_t>> tuning;  // registry value name, value
    bool agentSchemeInstalled = true;
    uint32_t selfPid = 0;  // the recorder itself, left out of the recording
    // Which laptop this is, so that recordings of one laptop can be told from another's:
    // the name given to the recorder, else a hash of the machine's installation id; none
    // when neither was at hand.
    std::optional<std::string> laptop;
    uint32_t processors = 0;         // logical processors; 0: not read
    std::optional<uint32_t> maxMhz;  // the processors' highest specified clock; none: not reported
};

// What a recording made of its readings: the processes with their windows and work, the
// laptop's states as changes over time, and what was read at each reading for the reports.
// Times are seconds since the first reading.
struct WindowInstance {
    Rect rect;
    double open = 0;
    std::optional<double> close;
    std::optional<int> z;  // stacking among windows that open at the same moment
};
struct GpuChange {
    double at;
    uint32_t adapter, node;
    double busy;
};
// From `at` on the process works `cores` processors' worth, `kernel` of that in kernel mode.
struct CpuChange {
    double at;
    double cores, kernel;
};
struct ProcessInstance {
    uint32_t pid = 0, parent = 0;
    std::string name;
    double start = 0;
    std::optional<double> end;
    size_t trackedReadings = 0, refusedReadings = 0;
    std::vector<WindowInstance> windows;
    std::vector<GpuChange> gpu;
    std::vector<CpuChange> cpu;
    std::map<std::pair<uint32_t, uint32_t>, double> busy;  // last written, per node
    std::optional<ProcessTimes> times;                     // read at the reading before
};
// The battery and the agent's actuators as one reading read them.
struct BatterySample {
    double at = 0;
    bool read = false;     // the query answered; if not, every figure is unknown
    bool present = false;  // a battery was present
    std::optional<double> rateW, remainingWh, fullWh;
    std::string profile;  // empty: not read
    std::optional<bool> saving;
    bool agentActive = false;
};
// The processors over the interval that ended at a reading (none: not known there: the
// first reading, the one after a gap, or the times could not be read), and the agent's
// own processor time so far.
struct ProcessorSample {
    double at = 0;
    std::optional<double> busyCores;  // processors' worth of work, the system's
    double kernelShare = 0;           // of that work, in kernel mode
    std::optional<uint32_t> mhz;
    std::optional<uint32_t> agentPid;        // none: the agent was not running
    std::optional<ProcessTimes> agentTimes;  // none: not running, or its times not read
};
// The calls one reading timed.
struct CostSample {
    double at = 0;
    std::vector<CallTiming> timings;
};

class Recording {
public:
    explicit Recording(Machine machine) : machine_(std::move(machine)) {}

    void Add(const Reading& r);
    // Something the recorder could not read; kept once, in the order first met.
    void Note(const std::string& text);
    // Readings stopped at `from` (the last reading) and went on at `to` (the next): the
    // laptop slept or the recorder was held up. The replay sleeps through it.
    void Gap(double from, double to);

    size_t Readings() const { return readings_; }
    size_t ProcessesSeen() const { return processes_.size(); }
    size_t WindowsOpen() const { return stack_.size(); }
    const std::vector<std::string>& Notes() const { return notes_; }
    const Machine& Laptop() const { return machine_; }

    // What the readings made, for the scenario a replay plays.
    double LastReading() const { return last_; }
    // The screen's size at the first reading, when it was one a screen can have.
    std::optional<std::pair<int, int>> Screen() const;
    std::optional<uint32_t> DriverScale() const { return scale_; }
    const std::vector<ProcessInstance>& Processes() const { return processes_; }
    // The process of the shell's desktop window; none: no shell ran.
    std::optional<size_t> Shell() const { return shell_; }
    const std::vector<std::pair<double, bool>>& Mains() const { return mains_; }
    const std::vector<std::pair<double, std::string>>& ActiveScheme() const { return active_; }
    const std::vector<std::pair<double, uint32_t>>& Console() const { return console_; }
    const std::vector<std::pair<double, double>>& Gaps() const { return gaps_; }
    // A recording made before the recorder read the battery has none.
    const std::vector<BatterySample>& Battery() const { return battery_; }
    // Work of processes the recording does not hold: the system's less that of the
    // processes it read (the agent's and the recorder's among them).
    const std::vector<CpuChange>& OtherWork() const { return other_; }
    // A recording made before the recorder read the processors has none.
    const std::vector<ProcessorSample>& Processors() const { return processors_; }
    const std::vector<CostSample>& Costs() const { return costs_; }

private:
    // A window as it stands in the replay's stacking, bottom first.
    struct Stacked {
        uint64_t handle;
        uint32_t pid;
        Rect rect;
        size_t process, window;  // indexes of its instance
    };

    // The windows of a reading that the replay holds, with their owners' instances and
    // their rectangles as the grid tells them.
    struct Found {
        std::vector<size_t> windows;  // indexes into the reading's windows
        std::vector<size_t> owner;    // the owner's process instance, per found window
        std::vector<Rect> rects;      // as the grid tells them, per found window
    };

    static Rect GridRect(const SeenWindow& w, int screenWidth, int screenHeight);
    size_t Instance(uint32_t pid, const SeenProcess& seen, double now);
    void EndProcess(size_t index, double now);
    // The screen's size and the driver's scale the file keeps: the first read, noted
    // when a later reading differs.
    void KeepScreen(const Reading& r);
    void KeepScale(const Reading& r);
    // Ends the live processes that the reading no longer holds, or holds as others.
    void EndGone(const Reading& r);
    // The processes the agent would track, counted as tracked (and refused) once more.
    void CountTracked(const Reading& r);
    void Stack(const Reading& r);
    Found FindWindows(const Reading& r);
    // The stacked windows found again, bottom first; `old` takes each one's index into
    // `found`, `matched` marks those found. The others are closed.
    std::vector<Stacked> StillThere(const Reading& r, const Found& found, std::vector<size_t>& old,
                                    std::vector<bool>& matched);
    // The windows still to place (indexes into `found`), in an order that respects every
    // pair of `above`, bottom first; a note where none does.
    std::vector<size_t> StackOrder(std::vector<size_t> rest,
                                   const std::vector<std::vector<bool>>& above, double now);
    // Opens the windows of `order` on top of the stack, bottom first.
    void OpenOnTop(const Reading& r, const Found& found, const std::vector<size_t>& order,
                   double now);
    void AddBattery(const Reading& r);
    void AddShares(const Reading& r, bool acrossGap);
    void AddProcessorWork(const Reading& r, bool acrossGap);
    // The work of each live process over the interval (when the reading closes one).
    void AddProcessesWork(const Reading& r, bool interval, double seconds);
    // The system's work over the interval into the sample, and what is left of it once
    // the processes read have theirs: the other work.
    void AddOtherWork(const Reading& r, double seconds, ProcessorSample& sample);
    template <class T>
    void Change(std::vector<std::pair<double, T>>& changes, double now, const T& value);

    Machine machine_;
    size_t readings_ = 0;
    double last_ = 0, previous_ = 0;
    std::optional<std::pair<int, int>> screen_;
    std::optional<uint32_t> scale_;
    bool scaleSeen_ = false;
    std::vector<ProcessInstance> processes_;
    std::map<uint32_t, size_t> live_;  // pid: index of its live instance
    std::vector<Stacked> stack_;
    // The first shell process that the recording holds: the replay's shell.
    std::optional<size_t> shell_;
    std::vector<std::pair<double, bool>> mains_;
    std::vector<std::pair<double, std::string>> active_;
    std::vector<std::pair<double, uint32_t>> console_;
    std::vector<std::pair<double, double>> gaps_;
    std::vector<BatterySample> battery_;
    std::vector<CpuChange> other_;
    std::vector<ProcessorSample> processors_;
    std::vector<CostSample> costs_;
    // The reading before's system times and their moment, for the interval's work.
    std::optional<SystemTimes> system_;
    std::map<uint32_t, ProcessTimes> times_;
    double cpuTime_ = 0;
    bool acrossGap_ = false;  // the next reading's shares were measured across a gap
    std::vector<std::string> notes_;
    std::set<std::string> noted_;
};

}  // namespace korvarec
