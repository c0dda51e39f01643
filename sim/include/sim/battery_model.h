// The laptop's battery, as the battery query (CallNtPowerInformation with
// SystemBatteryState) and GetSystemPowerStatus report it.
//
// What the laptop draws comes one of two ways. Given a description of how the laptop draws
// (sim/draw_model.h), the machine computes the draw from its own state: the battery reads
// that state each time the clock is about to move and whenever it is read, and the draw
// holds from one change of that state to the next, taken second by second where the
// description makes it vary within the second's steps (a drift, a wobbling share), never
// longer. Without one, whoever runs the machine says what the laptop draws and whether
// that drains the battery, each time it changes. Either way the battery drains while the
// laptop is on battery and awake, by the draw's integral.
//
// Like a real battery it reports in periods: every `update` it refreshes its rate (the mean
// draw over the period's draining time, with seeded Gaussian noise, rounded to `rateStep`)
// and its remaining capacity (whole mWh). Before the first refresh it tells the draw at the
// start; after a period with no draining time, its rate is unknown. Its remaining capacity
// stops at none, and it knows the moment it ran flat.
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

#include "sim/draw_model.h"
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

    // From the machine's now on, the machine computes the draw by this description.
    void Describe(const Draw& draw);
    // The laptop goes to sleep (it draws nothing) or wakes, from the machine's now on.
    void SetAsleep(bool asleep);
    // Without a description: from the machine's now on the laptop draws this much; it
    // drains the battery only when `draining`.
    void SetDraw(double watts, bool draining);
    // The answer at the machine's now, the supply's line status taken as it stands.
    Answer Read();

    // What the battery truly holds now (not what it reports), Wh.
    double TrueRemainingWh();
    // What the laptop draws now, W, whether or not it drains the battery.
    double DrawNow();
    // What the laptop drew from the battery since it was installed, Wh: more than it held
    // once it ran flat.
    double DrawnWh();
    // The moment it ran flat, virtual ms (to a fraction); none while it holds charge.
    std::optional<double> FlatAt();

    void ClockMoves(Machine& m, uint64_t to) override;
    // The noise of the refresh with this number (1 the first, 0 the start's), in units of its
    // standard deviation: the same for a seed whatever else happened.
    static double Noise(uint64_t seed, uint64_t refresh);

private:
    void Advance(uint64_t now);
    struct State;
    // A reported rate: the mean draw with the noise of that refresh, in steps.
    static double Report(const State& s, double meanW, uint64_t refresh);
    void Integrate(uint64_t to);
    // Drains `joules` drawn over `seconds` of draining time from `fromMs` on.
    void Drain(double joules, double seconds, double fromMs);
    // Up to now, the state of the moment taken.
    void Bring(Machine& m);
    // With a description: takes the draw up to now and the machine's state from now on,
    // when anything the draw depends on changed.
    void Refresh(Machine& m);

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
        double drawnJoules = 0;
        std::optional<double> flatAt;
        // With a description: the draw's inputs in force, and what had happened when they
        // were read (the journal's entries, every call's cost), so that a change shows.
        std::optional<Draw> draw;
        DrawInputs inputs;
        bool varies = false;
        bool asleep = false;
        size_t journalSeen = 0;
        uint64_t callNsSeen = 0;
    };
    std::optional<State> model_;
    std::vector<Recorded> recorded_;
};

}  // namespace sim
