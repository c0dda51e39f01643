// What the simulator saw on the simulated laptop, tick by tick, and its reports.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace korvasim {

// The machine and the agent right after one sampling tick.
struct TickRecord {
    double time = 0;       // seconds
    bool onMains = false;  // the power supply
    bool gate = false;     // the agent's three conditions held for this tick
    float load = 0;        // the load figure the tick's evaluation saw
    int level = 0;         // 0 low, 1 medium, 2 high
    std::string profile;   // what the agent's scheme holds: "balanced", "power_saver", "mixed"
    std::string active;    // the active scheme: "agent", "balanced", ...
    bool backlightSaving = false;  // the component's record holds the saving values
    uint32_t backlightEnabled = 0;
    uint32_t backlightLevel = 0;
    std::optional<std::pair<uint32_t, uint32_t>> saved;  // the per-user copy
    size_t tracked = 0;                                  // processes the agent tracks
};

// A change on the machine that matters to a user, from the machine's journal.
struct Event {
    double time;
    std::string kind;
    std::string text;
};

struct Thresholds {
    float promote, demote, backlight;
    static constexpr float kFloor = 20.0f;
};

struct Summary {
    double duration = 0;
    double onBatteryGateOpen = 0;
    double boosted = 0;  // seconds with the Balanced profile in the agent's scheme
    double backlightEngaged = 0;
    int profileSwitches = 0;
    int exitCode = 0;
    bool ended = true;
};

struct Run {
    std::string scenario;
    Thresholds thresholds;
    std::vector<TickRecord> ticks;
    std::vector<Event> events;
    Summary summary;
};

Summary Summarize(const std::vector<TickRecord>& ticks, double duration);

// A line per change of what a person cares about (and every tick with --every).
void WriteTimeline(std::ostream& out, const Run& run, bool everyTick);
void WriteSummary(std::ostream& out, const Run& run);
void WriteCsv(std::ostream& out, const Run& run);
void WriteJsonLines(std::ostream& out, const Run& run);
void WriteSvg(std::ostream& out, const Run& run);
// The actuators' changes only, one per line: what the scenario tests compare.
void WriteActuators(std::ostream& out, const Run& run);

}  // namespace korvasim
