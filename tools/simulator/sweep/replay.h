// The fast way through a sweep: one full run per scenario and sampling values, the rest
// replayed from it.
//
// On a simulated laptop nothing the agent does changes what it observes: the scenario
// drives the windows, the processes and the GPU time, and neither a profile switch nor a
// backlight write changes them. The thresholds act only on the load figure once it is
// made. So the load figure of every tick, the gate and what the meters read besides the
// agent's own state depend on the scenario and the sampling values, never on the
// thresholds. A full run records them (an Observation a tick); another combination of
// thresholds then needs only the agent's decisions (DecideLoad and DecideRest, the
// functions its tick calls) and what its actuators' plans leave on the machine when every
// call succeeds (PlanProcessorProfile; PlanBacklightSaving over what FindBacklight reads,
// carried out by AfterBacklightPlan), which is all the replay computes.
//
// What cannot be replayed runs in full, and says why: a scenario with injected faults,
// without the agent's scheme or the backlight component (the actuators' outcome then
// depends on what the platform answers), a run whose agent acted at the moment of its
// start-up, a run whose ticks carry the battery's readings, and any run whose own replay (under its
// own thresholds, tick by tick) does not give exactly the ticks it made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "laptop/run.h"
#include "scenario/scenario.h"
#include "model/tick.h"

namespace korvasim {

using TickSink = std::function<void(const TickRecord&)>;

// What a tick showed that no threshold changes.
struct Observation {
    double time;
    double gpuBusy;  // TickRecord::gpuBusy
    float load;      // the figure the agent's evaluation saw; 0 with the gate shut
    float demand;    // TickRecord::demand
    uint8_t flags;
    uint8_t active;  // the active scheme, a Scheme
    static constexpr uint8_t kOnMains = 1, kGate = 2, kAsleep = 4;
};

// The per-tick inputs of one full run, and whether a replay may stand in for another
// run of its scenario and sampling values.
struct Recording {
    std::vector<Observation> observations;
    // What the battery reported at each observation, when any tick had a reading: a
    // recorded laptop's readings come back by time, whatever the agent does.
    struct BatteryObserved {
        std::optional<double> rateW, remainingWh, fullWh;
    };
    std::vector<BatteryObserved> battery;
    // Changes of the profile the start-up made (the installation's values replaced).
    int startupSwitches = 0;
    // Why a replay cannot stand in for a full run; empty when it can.
    std::string fullBecause;
    size_t Bytes() const;
};

// Why no run of the scenario can be replayed, whatever its recording shows; empty when
// one can.
std::string FullPathReason(const Scenario& scenario);

// A full run, its ticks handed to `tick`, recorded for replays.
Recording RecordRun(const Scenario& scenario, const Overrides& overrides, const TickSink& tick);

// The ticks of a run of the recording's scenario and sampling values under other
// thresholds. Every field a meter may read is as the full run makes it: time, onMains,
// gate, load, level, profile, active, backlightSaving, backlightEnabled, backlightLevel,
// saved, demand, profileSwitches, backlightWrites, asleep, gpuBusy and the battery's
// readings (none: a run whose ticks carry them is not replayed, as the draw they report
// follows the agent's state). The rest (the causes, the load holder, the tracked count)
// is left empty. Only for a recording with no fullBecause.
void Replay(const Recording& recording, const Scenario& scenario, const Overrides& overrides,
            const TickSink& tick);

// The first field a meter may read in which two ticks differ ("profile", ...); empty
// when none does.
std::string DifferingField(const TickRecord& a, const TickRecord& b);

// How a sweep's run was made.
constexpr const char* kRecorded = "recorded";  // in full, and recorded for replays
constexpr const char* kReplayed = "replayed";
// In full for the reason after "full: ".
constexpr const char* kFullPrefix = "full: ";

// A sweep's runs, in the order given: each scenario and sampling values run once in
// full and recorded, the runs after it replayed while they share them. Keeps one
// recording of its own at a time, so its tasks should come grouped, and the ones adopted
// (a sweep adopts one for each group that several workers share, fewer than its workers).
class FastRuns {
public:
    explicit FastRuns(bool enabled = true) : enabled_(enabled) {}
    // Makes the run, handing its ticks to `tick`; answers how (kRecorded, kReplayed, or
    // kFullPrefix and the reason).
    std::string Run(const Scenario& scenario, const Overrides& overrides, const TickSink& tick);
    // The recording the last run made or used; none before the first run or with replays
    // turned off.
    const Recording* Current() const { return recording_ ? &*recording_ : nullptr; }
    // A recording made elsewhere (in another process) for the scenario and the sampling
    // values of these overrides: the runs that share them replay it instead of recording
    // their own. Kept beside the one recording a run makes.
    void Adopt(const Scenario& scenario, const Overrides& overrides, Recording recording);

private:
    struct Held {
        const Scenario* scenario;
        std::pair<std::optional<uint32_t>, std::optional<uint32_t>> sampling;
        Recording recording;
    };
    std::string FromRecording(const Recording& recording, const Scenario& scenario,
                              const Overrides& overrides, const TickSink& tick);

    bool enabled_;
    const Scenario* scenario_ = nullptr;
    std::pair<std::optional<uint32_t>, std::optional<uint32_t>> sampling_;
    std::optional<Recording> recording_;
    std::vector<Held> adopted_;
};

// A recording as bytes, to hand it to another process of the same program (the layout is
// this build's own), and back; ParseRecording throws std::runtime_error on bytes that are
// not one.
std::string SerializeRecording(const Recording& recording);
Recording ParseRecording(const std::string& bytes);

// The sampling values a run's recording is made for (the options that set them; unset:
// the scenario's own).
inline std::pair<std::optional<uint32_t>, std::optional<uint32_t>> SamplingOf(const Overrides& o) {
    return {o.samplingInterval, o.refSamplingCount};
}

}  // namespace korvasim
