/*
 * Adds up a run's figures from its ticks, one at a time, without keeping the whole list. A tick's
 * state is taken to last until the next one, so Add first charges the previous tick's span and
 * Finish charges the last one up to the run's duration. Ticks must therefore arrive in time order.
 */
#include "model/summary.h"

#include <algorithm>

namespace korvasim {

void Summarizer::Account(double until) {
    const TickRecord& t = *last_;
    // Ticks at 10 and 12 charge 2 to the first; a sleeping tick charges nothing.
    double span = t.asleep ? 0.0 : std::max(0.0, until - t.time);
    if (t.gate && !t.onMains) {
        s_.onBatteryGateOpen += span;
    }
    if (t.profile == Profile::kBalanced) {
        s_.boosted += span;
    }
    if (t.backlightSaving) {
        s_.backlightEngaged += span;
    }
    if (t.gate && t.loadPid) {
        Held& h = held_[{t.loadInstance, t.loadPid}];
        h.pid = t.loadPid;
        h.name = t.loadProcess;  // the latest says whether the id was since reused
        h.seconds += span;
    }
}

void Summarizer::Add(const TickRecord& t) {
    if (last_) {
        Account(t.time);
    }
    // As the machine saw them, so that the start-up's and the first tick's both count.
    s_.profileSwitches += t.profileSwitches;
    s_.backlightWrites += t.backlightWrites;
    if (t.gate && t.demand >= promote_) {
        // Keeps the start of an unbroken stretch of demand: rising at 4 and boosted at 10 gives a
        // delay of 6.
        if (!rise_) {
            rise_ = t.time;
        }
    } else {
        rise_.reset();
    }
    // Must be read before last_ is overwritten below.
    const bool wasBoosted = last_ && last_->profile == Profile::kBalanced;
    if (t.gate && t.profile == Profile::kBalanced && t.profileSwitches > 0 && !wasBoosted &&
        rise_) {
        s_.boostDelays.push_back(t.time - *rise_);
    }
    last_ = t;
}

Summary Summarizer::Finish(double duration) {
    if (last_) {
        Account(duration);
        // Cleared so that a repeated Finish does not charge the final span twice.
        last_.reset();
    }
    s_.duration = duration;
    s_.loadHolders.clear();
    for (auto& [key, h] : held_) {
        s_.loadHolders.push_back({h.pid, h.name, h.seconds, key.first});
    }
    std::stable_sort(
        s_.loadHolders.begin(), s_.loadHolders.end(),
        [](const LoadHolder& a, const LoadHolder& b) { return a.seconds > b.seconds; });
    return s_;
}

Summary Summarize(const std::vector<TickRecord>& ticks, double duration, float promoteThreshold) {
    Summarizer s(promoteThreshold);
    for (const TickRecord& t : ticks) {
        s.Add(t);
    }
    return s.Finish(duration);
}

}  // namespace korvasim
