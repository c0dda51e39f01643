// The laptop's battery, as the battery query (CallNtPowerInformation with
// SystemBatteryState) and GetSystemPowerStatus report it.
//
// Whoever runs the machine says what the laptop draws and whether that drains the battery
// (on battery and awake), each time it changes; the battery integrates the draw between
// those moments. Like a real battery it reports in periods: every `update` it refreshes
// its rate (the mean draw over the period's draining time, with seeded Gaussian noise,
// rounded to `rateStep`) and its remaining capacity (whole mWh). Until the first refresh,
// and after a period with no draining time, its rate is unknown.
//
// There is no charging model: on mains the capacity stays where it is, and a battery
// short of full says it charges at an unknown rate.
//
// A replay of a recording answers with the recorded readings instead, each in force from
// its time on, so that a program reading the battery on the replay reads what was read on
// the laptop.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/machine.h"

namespace sim {

class Battery : public Model {
public:
    struct Ground {
        double capacityWh = 50;
        double startWh = 50;
        double noiseW = 0;
        double rateStepW = 0.1;
        uint64_t updateMs = 5000;
        uint64_t seed = 1;
    };
    // What the battery said at a moment of a recording.
    struct Recorded {
        uint64_t at;  // ms
        bool present = true;
        std::optional<double> rateW;  // positive while discharging
        std::optional<double> remainingWh;
        std::optional<double> fullWh;
    };
    // What the battery answers now.
    struct Answer {
        bool present = false;
        bool charging = false;
        bool discharging = false;
        std::optional<int32_t> rateMw;  // negative while discharging; none: unknown
        uint32_t remainingMWh = 0;
        uint32_t fullMWh = 0;
    };

    // A battery with this ground truth, full of its start charge, at the machine's now.
    void Install(const Ground& ground);
    // A battery that answers with these readings, in time order.
    void Replay(std::vector<Recorded> readings);
    bool Modelled() const { return model_.has_value() || !recorded_.empty(); }

    // From the machine's now on the laptop draws this much; it drains the battery only
    // when `draining`.
    void SetDraw(double watts, bool draining);
    // The answer at the machine's now, the supply's line status taken as it stands.
    Answer Read();

    // What the battery truly holds now (not what it reports), Wh.
    double TrueRemainingWh();
    // The noise of the refresh with this number (1 the first), in units of its standard
    // deviation: the same for a seed whatever else happened.
    static double Noise(uint64_t seed, uint64_t refresh);

private:
    void Advance(uint64_t now);
    void Integrate(uint64_t to);

    struct State {
        Ground ground;
        double remainingWh;
        double drawW = 0;
        bool draining = false;
        uint64_t last = 0;            // integrated up to here
        uint64_t refreshes = 0;       // done so far
        uint64_t origin = 0;          // the first period starts here
        double periodJoules = 0;      // drawn in the period under way
        double periodSeconds = 0;     // of draining in it
        std::optional<double> rateW;  // the last refresh's, before rounding to mW
        double reportedWh;
    };
    std::optional<State> model_;
    std::vector<Recorded> recorded_;
};

}  // namespace sim
