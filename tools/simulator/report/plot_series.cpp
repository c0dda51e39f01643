#include "report/plot_series.h"

#include <algorithm>
#include <cmath>

#include "energy/draw_state.h"

namespace korvasim {

// Folds ticks one at a time into running maxima, capped lists of changes and load buckets, so that
// what is kept stays bounded however long the run. Ticks must arrive in time order: a new tick is
// compared with the last bucket alone, so a late one for an earlier bucket would open a second
// bucket of the same index. Ticks() turns the buckets back into a series to draw, and MaxModelledW
// works out the highest modelled draw afterwards from the ranges of GPU work gathered here.
void PlotSeries::Add(const TickRecord& t) {
    for (int which = 0; which < 2; ++which) {
        const std::string& cause = which == 0 ? t.profileCause : t.backlightCause;
        if (cause.empty()) {
            continue;
        }
        std::string text =
            which == 0
                ? std::string("profile ") + ProfileName(t.profile) + ": " + cause
                : std::string("backlight ") + (t.backlightSaving ? "saving: " : "user: ") + cause;
        ++changeCount_;
        if (changes_.size() < kListed) {
            changes_.emplace_back(t.time, std::move(text));
        } else if (which == 0 && later_.size() < kMarked) {
            later_.push_back({changeCount_, t.time, std::move(text)});
        } else if (which == 0) {
            ++unmarked_;
        }
    }
    const float load = std::isfinite(t.load) ? t.load : 0.0f;
    maxLoad_ = std::max(maxLoad_, load);
    if (std::isfinite(t.demand)) {
        maxDemand_ = std::max(maxDemand_, t.demand);
    }
    if (OnBattery(t)) {
        if (t.batteryRateW && std::isfinite(*t.batteryRateW)) {
            maxReportedW_ = std::max(maxReportedW_, *t.batteryRateW);
        }
        const DrawState state = StateOf(t);
        // Slots run from 0 to 3: 2 for balanced plus 1 for saving. MaxModelledW undoes this with k
        // >= 2 and k % 2, so the two must change together.
        auto& reach = gpuReach_[(state.balanced ? 2 : 0) + (state.saving ? 1 : 0)];
        if (!reach) {
            reach.emplace(state.gpuBusy, state.gpuBusy);
        }
        reach->first = std::min(reach->first, state.gpuBusy);
        reach->second = std::max(reach->second, state.gpuBusy);
    }
    // Ticks after the scenario's end (the agent's last ones) fall into the last bucket.
    double place = duration_ > 0 ? t.time / duration_ : 0;
    // With a duration of 3600 s a bucket spans 2 s: a tick at 5 s goes to bucket 2, and one at
    // 3601 s is clamped to 1799.
    size_t index = static_cast<size_t>(
        std::clamp(place * static_cast<double>(kBuckets), 0.0, static_cast<double>(kBuckets - 1)));
    TickRecord kept = t;
    kept.profileCause.clear();
    kept.backlightCause.clear();
    if (buckets_.empty() || buckets_.back().index != index) {
        buckets_.push_back({index, kept, kept, true});
        return;
    }
    Bucket& b = buckets_.back();
    auto value = [](const TickRecord& r) { return std::isfinite(r.load) ? r.load : 0.0f; };
    // The tick that replaces an end is the newest, so it becomes the later of the two; on equal
    // loads the earlier tick stays.
    if (load < value(b.low)) {
        b.low = std::move(kept);
        b.lowFirst = false;
    } else if (load > value(b.high)) {
        b.high = std::move(kept);
        b.lowFirst = true;
    }
}

double PlotSeries::MaxModelledW(const PowerModel& m) const {
    double most = 0;
    for (size_t k = 0; k < gpuReach_.size(); ++k) {
        if (!gpuReach_[k]) {
            continue;
        }
        for (double gpu : {gpuReach_[k]->first, gpuReach_[k]->second}) {
            if (std::optional<double> w = DrawW(m, {gpu, k >= 2, k % 2 == 1})) {
                most = std::max(most, *w);
            }
        }
    }
    return most;
}

std::vector<TickRecord> PlotSeries::Ticks() const {
    std::vector<TickRecord> out;
    for (const Bucket& b : buckets_) {
        const TickRecord& first = b.lowFirst ? b.low : b.high;
        const TickRecord& second = b.lowFirst ? b.high : b.low;
        out.push_back(first);
        // A bucket whose load never changed holds the same tick at both ends, which must come out
        // once.
        if (second.time != first.time) {
            out.push_back(second);
        }
    }
    return out;
}

}  // namespace korvasim
