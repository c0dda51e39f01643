// A run's figures for a person, built tick by tick.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/tick.h"
#include "model/tuning.h"

namespace korvasim {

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
    // A simulated battery that ran flat: when its charge was gone (the simulated laptop
    // runs on, where a real one would have shut down).
    std::optional<double> batteryFlatAt;
};

// Builds the summary tick by tick, so that a run of any length needs only the figures
// (a tick's state holds until the next tick, so each tick is counted when the next comes).
class Summarizer {
public:
    explicit Summarizer(float promoteThreshold = kDefaultThresholds.promote)
        : promote_(promoteThreshold) {}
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
                  float promoteThreshold = kDefaultThresholds.promote);

}  // namespace korvasim
