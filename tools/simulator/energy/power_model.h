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

#include <Eigen/Core>

#include "energy/draw_state.h"

namespace korvasim {

// The normal distribution's 0.975 quantile: a model file's intervals are taken as normal.
constexpr double kNormal975 = 1.959963984540054;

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

// The terms' totals over a run, what the energy is made of: seconds on battery (base),
// GPU-busy seconds, seconds with the Balanced term, seconds with the saving term.
struct EnergyUse {
    Eigen::Vector4d seconds = Eigen::Vector4d::Zero();
    double recordedWh = 0;       // the battery's reported rate integrated where it reported one
    double recordedSeconds = 0;  // of the battery time, with a reported rate
    double BatterySeconds() const { return seconds[kBaseTerm]; }
};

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

}  // namespace korvasim
