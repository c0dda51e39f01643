// What the laptop draws from its battery, as a model fitted to the battery's own readings:
//   draw (W) = base + gpu * gpuBusy + balanced * B + saving * S
// where B is 1 while the agent's scheme is active and holds the Balanced profile, and S is 1
// while the backlight saving is engaged. Each term carries its uncertainty; a term the
// readings cannot tell is unknown, with the reason, and so is every figure that needs it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "timeline.h"

namespace korvasim {

enum PowerTerm : int { kBaseTerm, kGpuTerm, kBalancedTerm, kSavingTerm };
constexpr int kPowerTerms = 4;
// "base_w", "gpu_w", "balanced_w", "saving_w": the keys of a model file.
extern const char* const kPowerTermKeys[kPowerTerms];

// The model's inputs at a moment on battery.
struct DrawState {
    double gpuBusy = 0;
    bool balanced = false;
    bool saving = false;
    bool operator==(const DrawState& o) const {
        return gpuBusy == o.gpuBusy && balanced == o.balanced && saving == o.saving;
    }
    bool operator!=(const DrawState& o) const { return !(*this == o); }
};
DrawState StateOf(const TickRecord& t);
// Time at this tick draws from the battery: on battery and awake.
inline bool OnBattery(const TickRecord& t) {
    return !t.onMains && !t.asleep;
}

struct PowerModel {
    Eigen::Vector4d value = Eigen::Vector4d::Zero();  // W, by PowerTerm
    // Non-empty: the term is unknown, for this reason. A model nobody made knows nothing.
    std::array<std::string, kPowerTerms> unknown = {"no power model", "no power model",
                                                    "no power model", "no power model"};
    // Of the known terms' values; zero for exact ones.
    Eigen::Matrix4d covariance = Eigen::Matrix4d::Zero();
    // Degrees of freedom of a fit's residual, for Student's t; 0: the uncertainty is taken
    // as normal (a model file's intervals).
    int dof = 0;
    std::string source;  // where the model came from, for the reports
    // The fit's counts: battery readings used and the refreshes among them (observations).
    size_t readings = 0;
    size_t observations = 0;
    double residualW = 0;  // the residual's standard deviation, W

    bool Known(int term) const { return unknown[static_cast<size_t>(term)].empty(); }
    // The factor that turns a standard error into the half-width of a 95 % interval.
    double Quantile() const;
    double HalfWidth(int term) const;
};

// The 0.975 quantile of Student's t with `dof` degrees of freedom (two-sided 95 %).
double StudentT975(int dof);

// A figure with its 95 % interval, or unknown with the reason. `low` and `high` may be
// infinite (a battery time when the draw's interval reaches 0 W).
struct Estimate {
    double value = 0;
    double low = 0;
    double high = 0;
    std::string unknown;
    bool Known() const { return unknown.empty(); }
};
// "12.3 Wh (11.9 to 12.7)" or "unknown (the agent never boosted)".
std::string EstimateText(const Estimate& e, const std::string& unit, int decimals);

// Fits the model by least squares. A battery refreshes its rate every few seconds and in
// steps, so readings taken more often repeat a value: each refresh counts once (see
// power_model.cpp), so that the intervals are not narrowed by copies.
class DrawFit {
public:
    // A reading on battery: the reported draw, and the state the laptop was in then.
    void Reading(double at, double rateW, const DrawState& s);
    // No reading that can be used here (on mains, asleep, the rate unknown): the readings
    // on either side are not consecutive.
    void Break();
    // A simulated run's tick: its battery reading, when there is one.
    void Tick(const TickRecord& t);
    PowerModel Finish(const std::string& source) const;

private:
    struct Sample {
        double at;
        double rate;
        DrawState state;
        bool afterBreak;
    };
    std::vector<Sample> samples_;
    bool broken_ = true;
};

// The terms' totals over a run, what the energy is made of: seconds on battery (base),
// GPU-busy seconds, seconds with the Balanced term, seconds with the saving term.
struct EnergyUse {
    Eigen::Vector4d seconds = Eigen::Vector4d::Zero();
    double recordedWh = 0;       // the battery's reported rate integrated where it reported one
    double recordedSeconds = 0;  // of the battery time, with a reported rate
    double BatterySeconds() const { return seconds[kBaseTerm]; }
};

// Fed the ticks of one run in order; each tick's state holds until the next tick, and time
// asleep or on mains counts for nothing. The sweep's quick path feeds the same meter with
// ticks of its own, so every energy figure is made here.
class EnergyMeter {
public:
    void Tick(const TickRecord& t);
    EnergyUse Finish(double duration);

private:
    void Hold(double until);
    std::optional<TickRecord> last_;
    EnergyUse use_;
};

// The model's draw in a state, W; none when a term the state touches is unknown.
std::optional<double> DrawW(const PowerModel& m, const DrawState& s);
// Why DrawW is none in that state ("GPU term: ..."); empty when it is known.
std::string DrawUnknown(const PowerModel& m, const DrawState& s);

// The figures. Each needs every term its use touches to be known.
Estimate EnergyWh(const PowerModel& m, const EnergyUse& u);
Estimate MeanDrawW(const PowerModel& m, const EnergyUse& u);
// Hours a full charge of `capacityWh` lasts at the run's mean draw.
Estimate BatteryHours(const PowerModel& m, const EnergyUse& u, double capacityWh);
// Against a baseline over the same laptop and time: energy (Wh, positive: more drawn).
// The terms both runs share (the base, the GPU) cancel, and so does their uncertainty.
Estimate EnergyChangeWh(const PowerModel& m, const EnergyUse& u, const EnergyUse& base);
// Minutes of battery gained (negative: lost): over the run's battery time, the minutes
// the energy saved would run the laptop at the run's mean draw; per full charge, the
// difference in a full charge's battery time.
Estimate MinutesGained(const PowerModel& m, const EnergyUse& u, const EnergyUse& base);
Estimate MinutesGainedPerCharge(const PowerModel& m, const EnergyUse& u, const EnergyUse& base,
                                double capacityWh);

// A model file: {"base_w": 6.1, "gpu_w": {"value": 8, "interval": 0.4},
//   "balanced_w": {"unknown": "reason"}, ...}; a bare number is exact, "interval" is the
// half-width of a 95 % interval. A written fit also holds its covariance and degrees of
// freedom, so that it reads back the same. Errors are thrown as std::runtime_error naming
// the file and the fault.
PowerModel ReadPowerModel(const std::string& path);
PowerModel ParsePowerModel(const std::string& text, const std::string& file);
std::string PowerModelJson(const PowerModel& m);
// The model for a person: a line per term, and where it came from.
void WritePowerModel(std::ostream& out, const PowerModel& m);

}  // namespace korvasim
