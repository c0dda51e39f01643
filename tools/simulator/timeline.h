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

#include "model/run.h"
#include "report/text.h"

namespace korvasim {

struct PowerModel;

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
