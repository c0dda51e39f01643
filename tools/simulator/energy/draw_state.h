// The power model's terms and the laptop's state they are taken in, and a figure with
// its uncertainty, for the files that read the model's figures but do not compute them.
#pragma once

#include <optional>
#include <string>

#include "model/tick.h"

namespace korvasim {

struct PowerModel;

enum PowerTerm : int { kBaseTerm, kGpuTerm, kBalancedTerm, kSavingTerm };
constexpr int kPowerTerms = 4;
// "base_w", "gpu_w", "balanced_w", "saving_w": the keys of a model file; "base", "gpu",
// "balanced", "saving": the names the reasons give.
extern const char* const kPowerTermKeys[kPowerTerms];
extern const char* const kPowerTermNames[kPowerTerms];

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

// The model's draw in a state, W; none when a term the state touches is unknown.
std::optional<double> DrawW(const PowerModel& m, const DrawState& s);
// Why DrawW is none in that state ("GPU term: ..."); empty when it is known.
std::string DrawUnknown(const PowerModel& m, const DrawState& s);

}  // namespace korvasim
