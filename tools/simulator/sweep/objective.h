// What one run did, as a sweep compares runs: what it cost (time boosted, backlight
// flapping) and how well it served the laptop's need for the boost, measured against a
// fixed need level so that runs with different thresholds meet the same yardstick.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "energy/power_model.h"
#include "model/tick.h"

namespace korvasim {

// The need: the unsmoothed demand (a tracked process's node usage times the driver's
// scale) at or above a level, while the agent is in charge (the gate open; with the
// gate shut the simulator reads no demand). A need episode is a stretch of ticks with
// the need present.
struct Figures {
    double boosted = 0;   // seconds with the Balanced profile in the agent's scheme
    double saving = 0;    // seconds with the backlight saving engaged
    int switches = 0;     // profile changes, the start-up's too
    int writes = 0;       // writes of the backlight record: engages and releases
    double needed = 0;    // seconds the need was present
    double unserved = 0;  // seconds the need was present and the profile not boosted
    double unneeded = 0;  // seconds boosted while the need was not present
    // Need episodes, and their waits summed: seconds from an episode's start to the first
    // boost within it (0 when it began boosted), or to its end when no boost came. Sums,
    // not a list, so that the figures of a long recording stay small.
    int episodes = 0;
    double delaySum = 0;
    int unservedEpisodes = 0;  // episodes that ended, or the run ended, without a boost
    // The longest wait of any episode, and when its episode began.
    double longestWait = -1;
    double longestWaitAt = 0;
    // In figures summed over scenarios: the scenario of the longest wait.
    size_t longestWaitScenario = 0;
    // What the energy is made of (an EnergyMeter's totals), for the power model's figures.
    EnergyUse energy;
    // In a sweep, how the run was made: in full and recorded, replayed from a recording,
    // or in full and why (sweep/replay.h). Not summed.
    std::string how;
};

// Adds a scenario's figures to a sum over scenarios.
void Add(Figures& total, const Figures& f, size_t scenario);
double MeanDelay(const Figures& f);  // -1 when there was no need
inline double LongestDelay(const Figures& f) {
    return f.longestWait;  // -1 when there was no need
}

// Fed the ticks of one run in order, one at a time, so that a run of any length needs
// no more than this.
class FiguresMeter {
public:
    explicit FiguresMeter(double need) : need_(need) {}
    void Tick(const TickRecord& t);
    // The figures, with the last tick's state held until `duration`.
    Figures Finish(double duration);

private:
    struct State {
        double time;
        bool needed;
        bool boosted;
        bool saving;
        bool asleep;  // a gap in a recording: none of its time counts
    };
    void Hold(const State& s, double until);
    void Wait(double wait);
    void EndEpisode(double at);

    double need_;
    std::optional<State> last_;
    std::optional<double> episodeStart_;
    bool episodeServed_ = false;
    Figures r_;
};

}  // namespace korvasim
