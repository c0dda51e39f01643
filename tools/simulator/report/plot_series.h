// What the plot keeps of a run of any length.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/tick.h"

namespace korvasim {

struct PowerModel;

// What the plot draws of a run of any length. The time axis is cut into kBuckets
// buckets (two to a pixel of the plot); of the ticks in a bucket, the one with the
// lowest and the one with the highest load are kept (in their order), so that peaks and
// dips stay visible and a run with fewer ticks than buckets is drawn exactly. The band
// states and the demand line shown are those of the kept ticks: a state shorter than a
// bucket may not show (the scale still reaches the highest demand of any tick), but every
// actuator change is listed, up to kListed, and the profile's changes after those keep
// their numbered markers, up to kMarked more. So it is with the draw: the kept ticks' draw is
// shown, and the scale reaches the highest draw of any tick, reported or modelled.
class PlotSeries {
public:
    static constexpr size_t kBuckets = 1800;
    static constexpr size_t kListed = 40;
    static constexpr size_t kMarked = 200;
    // A change of the profile after the listed ones: its number among all the changes.
    struct Later {
        size_t number;
        double time;
        std::string text;
    };
    explicit PlotSeries(double duration) : duration_(duration) {}
    void Add(const TickRecord& t);
    // The kept ticks in time order; their causes are left out (see changes).
    std::vector<TickRecord> Ticks() const;
    // The first kListed actuator changes, "profile balanced: ...", and when.
    const std::vector<std::pair<double, std::string>>& Changes() const { return changes_; }
    size_t ChangeCount() const { return changeCount_; }
    // The first kMarked changes of the profile after the first kListed changes.
    const std::vector<Later>& LaterProfileChanges() const { return later_; }
    // How many changes of the profile came after those, unmarked.
    size_t UnmarkedProfileChanges() const { return unmarked_; }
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
    std::vector<Later> later_;
    size_t unmarked_ = 0;
    size_t changeCount_ = 0;
    float maxLoad_ = 0;
    float maxDemand_ = 0;
    double maxReportedW_ = 0;
    // By (Balanced term, saving term): the least and most GPU work on battery.
    std::array<std::optional<std::pair<double, double>>, 4> gpuReach_;
};

}  // namespace korvasim
