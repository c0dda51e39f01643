// What the recorder saw, reading by reading, and the scenario file made of it.
//
// Platform-neutral on purpose: the probe fills a Reading from the platform, and the
// Recording turns readings into a scenario that korva-sim reads, so that a replay puts
// the simulated laptop at every reading in the state the real one was in.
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

    // The scenario, as korva-sim reads it.
    std::string Scenario(const std::string& name, const std::string& description) const;

private:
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
    struct ProcessInstance {
        uint32_t pid = 0, parent = 0;
        std::string name;
        double start = 0;
        std::optional<double> end;
        size_t trackedReadings = 0, refusedReadings = 0;
        std::vector<WindowInstance> windows;
        std::vector<GpuChange> gpu;
        std::map<std::pair<uint32_t, uint32_t>, double> busy;  // last written, per node
    };
    // A window as it stands in the replay's stacking, bottom first.
    struct Stacked {
        uint64_t handle;
        uint32_t pid;
        Rect rect;
        size_t process, window;  // indexes of its instance
    };

    static Rect GridRect(const SeenWindow& w, int screenWidth, int screenHeight);
    size_t Instance(uint32_t pid, const SeenProcess& seen, double now);
    void EndProcess(size_t index, double now);
    void Stack(const Reading& r);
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
    std::vector<std::string> battery_;  // each reading's, as scenario text
    bool acrossGap_ = false;            // the next reading's shares were measured across a gap
    std::vector<std::string> notes_;
    std::set<std::string> noted_;
};

}  // namespace korvarec
