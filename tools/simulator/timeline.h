// What the simulator saw on the simulated laptop, tick by tick, and its reports.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace korvasim {

struct PowerModel;

// The machine and the agent right after one sampling tick.
struct TickRecord {
    double time = 0;       // seconds
    bool onMains = false;  // the power supply
    bool gate = false;     // the agent's three conditions held for this tick
    float load = 0;        // the load figure the tick's evaluation saw
    int level = 0;         // 0 low, 1 medium, 2 high
    std::string profile;   // what the agent's scheme holds: "balanced", "power_saver", "other"
    std::string active;    // the active scheme: "agent", "balanced", ...
    bool backlightSaving = false;  // the component's record holds the saving values
    uint32_t backlightEnabled = 0;
    uint32_t backlightLevel = 0;
    std::optional<std::pair<uint32_t, uint32_t>> saved;  // the per-user copy
    size_t tracked = 0;                                  // processes the agent tracks
    // Who set the load figure: the tracked process whose node average the evaluation
    // took (0 and empty when none did).
    uint32_t loadPid = 0;
    std::string loadProcess;
    // The start of a process that record was made for (each start on the laptop has its
    // own number), so that a reused id is not taken for the same process; 0 when none.
    uint64_t loadInstance = 0;
    // The highest unsmoothed figure among those processes this tick: the node's usage
    // times the driver's scale, before the averaging.
    float demand = 0;
    // Changes of the agent's scheme's profile and writes of the backlight record since
    // the tick before (at the first tick, the start-up's too), as the machine saw them.
    int profileSwitches = 0;
    int backlightWrites = 0;
    // Why the actuators changed at this tick, when they did.
    std::string profileCause;
    std::string backlightCause;
    std::string gateReason;  // why the gate was shut, when it was
    // Why the demand is at the need and still no boost, at the first tick that is so.
    std::string noBoostCause;
    // Not a tick: the laptop slept from here to the next tick (a gap in a recording), and
    // the time between counts for nothing.
    bool asleep = false;
    // The sum, over every process on the laptop, of the busy fractions of the GPU nodes it
    // uses at this tick (1.0: one node busy all the time). Set by the scenario alone, never
    // by the agent, so it is the same in every run of a scenario whatever the thresholds.
    double gpuBusy = 0;
    // What the battery query (CallNtPowerInformation SystemBatteryState) answered at this
    // tick: the draw in W while discharging and the remaining capacity; none when on mains,
    // absent or the rate is unknown.
    std::optional<double> batteryRateW;
    std::optional<double> batteryRemainingWh;
    std::optional<double> batteryFullWh;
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

// A process that set the load figure, and for how long in all.
struct LoadHolder {
    uint32_t pid;
    std::string name;
    double seconds;
    uint64_t instance = 0;  // as in TickRecord::loadInstance
};

struct Summary {
    double duration = 0;
    double onBatteryGateOpen = 0;
    double boosted = 0;  // seconds with the Balanced profile in the agent's scheme
    double backlightEngaged = 0;
    int profileSwitches = 0;  // changes of what the agent's scheme holds, the start-up's too
    int backlightWrites = 0;  // writes of the backlight record: engages and releases
    // For each boost: seconds from the tick at which the demand reached the promotion
    // threshold (and stayed there, gate open) to the boost.
    std::vector<double> boostDelays;
    std::vector<LoadHolder> loadHolders;  // longest first
    int exitCode = 0;
    bool ended = true;
};

struct Run {
    std::string scenario;
    Thresholds thresholds;
    // The demand that calls for a boost: the promotion threshold in force.
    float need = 0;
    std::vector<TickRecord> ticks;
    std::vector<Event> events;
    Summary summary;
};

// Builds the summary tick by tick, so that a run of any length needs only the figures
// (a tick's state holds until the next tick, so each tick is counted when the next comes).
class Summarizer {
public:
    explicit Summarizer(float promoteThreshold = 180.0f) : promote_(promoteThreshold) {}
    void Add(const TickRecord& t);
    Summary Finish(double duration);

private:
    void Account(double until);

    float promote_;
    Summary s_;
    std::optional<TickRecord> last_;  // counted when the next tick (or the end) comes
    std::optional<double> rise_;      // first tick of the demand's current run at the threshold
    struct Held {
        uint32_t pid = 0;
        std::string name;
        double seconds = 0;
    };
    // By the process start a record was made for (0, then the id, for the session's own).
    std::map<std::pair<uint64_t, uint32_t>, Held> held_;
};

Summary Summarize(const std::vector<TickRecord>& ticks, double duration,
                  float promoteThreshold = 180.0f);
// "game.exe 4200", or "-" when no process set the figure.
std::string LoadHolderText(uint32_t pid, const std::string& name);
// Text for a terminal: control characters (ESC among them), bytes that are not UTF-8
// and other characters that cannot be shown are written out as \xNN or \u{NNNN}.
std::string Printable(const std::string& text);
// Text for SVG: printable as above, and the characters XML reserves escaped.
std::string Escaped(const std::string& text);
// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text);

// Takes a run as the simulator makes it: events and ticks in time order (the events of
// a moment before its tick), then the end with the complete summary. A writer keeps
// only what it needs, so that its memory does not grow with the run's length.
class RunWriter {
public:
    virtual ~RunWriter() = default;
    // The scenario, its thresholds and its duration are known; no tick yet.
    virtual void Start(const Run& /*run*/) {}
    virtual void OnEvent(const Event& /*event*/) {}
    virtual void OnTick(const TickRecord& /*tick*/) {}
    virtual void Finish(const Run& /*run*/) {}
};

// Hands the run to each writer in turn, so that several outputs take one stream of ticks.
class RunWriters : public RunWriter {
public:
    void Add(std::unique_ptr<RunWriter> w) { list_.push_back(std::move(w)); }
    void Start(const Run& run) override {
        for (auto& w : list_) {
            w->Start(run);
        }
    }
    void OnEvent(const Event& e) override {
        for (auto& w : list_) {
            w->OnEvent(e);
        }
    }
    void OnTick(const TickRecord& t) override {
        for (auto& w : list_) {
            w->OnTick(t);
        }
    }
    void Finish(const Run& run) override {
        for (auto& w : list_) {
            w->Finish(run);
        }
    }

private:
    std::vector<std::unique_ptr<RunWriter>> list_;
};

std::unique_ptr<RunWriter> TimelineWriter(std::ostream& out, bool everyTick);
// What the plot's draw panel shows besides the ticks: the power model in use (none: no
// model) and the run's energy figures, a line each.
struct DrawPanel {
    const PowerModel* model = nullptr;
    std::vector<std::string> figures;
};
// Asked for at the run's end, when a model fitted to the run's own battery is known.
using DrawPanelSource = std::function<DrawPanel(const Run&)>;

// With a model, each tick's modelled draw is in a column (it must be known at the start).
std::unique_ptr<RunWriter> CsvWriter(std::ostream& out, const PowerModel* model = nullptr);
std::unique_ptr<RunWriter> JsonLinesWriter(std::ostream& out);
// The plot keeps a bounded series: see PlotSeries.
// Without a source, the draw panel shows the battery's reported rate only.
std::unique_ptr<RunWriter> SvgWriter(std::ostream& out, DrawPanelSource draw = {});
std::unique_ptr<RunWriter> ActuatorsWriter(std::ostream& out);

// Hands a finished run (ticks kept) to a writer in the order the simulator would have.
void Replay(const Run& run, RunWriter& writer);

// What the plot draws of a run of any length. The time axis is cut into kBuckets
// buckets (two to a pixel of the plot); of the ticks in a bucket, the one with the
// lowest and the one with the highest load are kept (in their order), so that peaks and
// dips stay visible and a run with fewer ticks than buckets is drawn exactly. The band
// states and the demand line shown are those of the kept ticks: a state shorter than a
// bucket may not show (the scale still reaches the highest demand of any tick), but every
// actuator change is listed, up to kListed. So it is with the draw: the kept ticks' draw is
// shown, and the scale reaches the highest draw of any tick, reported or modelled.
class PlotSeries {
public:
    static constexpr size_t kBuckets = 1800;
    static constexpr size_t kListed = 40;
    explicit PlotSeries(double duration) : duration_(duration) {}
    void Add(const TickRecord& t);
    // The kept ticks in time order; their causes are left out (see changes).
    std::vector<TickRecord> Ticks() const;
    // The first kListed actuator changes, "profile balanced: ...", and when.
    const std::vector<std::pair<double, std::string>>& Changes() const { return changes_; }
    size_t ChangeCount() const { return changeCount_; }
    float MaxLoad() const { return maxLoad_; }
    // The highest demand of any tick, kept or not, so that the scale holds every peak.
    float MaxDemand() const { return maxDemand_; }
    // The highest rate the battery reported at any tick on battery (0 when none).
    double MaxReportedW() const { return maxReportedW_; }
    // The highest draw `m` gives any tick on battery, kept or not, of those whose draw it
    // knows (0 when none). The model is linear in the GPU work, so the least and most GPU
    // work seen with each setting of the other terms is enough.
    double MaxModelledW(const PowerModel& m) const;

private:
    struct Bucket {
        size_t index;
        TickRecord low, high;
        bool lowFirst;
    };
    double duration_;
    std::vector<Bucket> buckets_;  // at most kBuckets, in time order
    std::vector<std::pair<double, std::string>> changes_;
    size_t changeCount_ = 0;
    float maxLoad_ = 0;
    float maxDemand_ = 0;
    double maxReportedW_ = 0;
    // By (Balanced term, saving term): the least and most GPU work on battery.
    std::array<std::optional<std::pair<double, double>>, 4> gpuReach_;
};

// A line per change of what a person cares about (and every tick with --every).
void WriteTimeline(std::ostream& out, const Run& run, bool everyTick);
void WriteSummary(std::ostream& out, const Run& run);
void WriteCsv(std::ostream& out, const Run& run, const PowerModel* model = nullptr);
void WriteJsonLines(std::ostream& out, const Run& run);
void WriteSvg(std::ostream& out, const Run& run, DrawPanelSource draw = {});
// The actuators' changes only, one per line: what the scenario tests compare.
void WriteActuators(std::ostream& out, const Run& run);

}  // namespace korvasim
