/*
 * Charges the time between two ticks to the earlier tick's state, summing seconds per term, with
 * GPU time weighted by its load.
 */
#include "energy/meter.h"

#include <algorithm>

namespace korvasim {

void EnergyMeter::Hold(double until) {
    const TickRecord& t = *last_;
    if (!OnBattery(t)) {
        return;
    }
    const double span = std::max(0.0, until - t.time);
    const DrawState s = StateOf(t);
    use_.seconds +=
        span * Eigen::Vector4d(1.0, s.gpuBusy, s.balanced ? 1.0 : 0.0, s.saving ? 1.0 : 0.0);
    if (t.batteryRateW) {
        // Watts times seconds over 3600 gives Wh: 12 W held for 300 s adds 1.
        use_.recordedWh += span * *t.batteryRateW / 3600;
        use_.recordedSeconds += span;
    }
}

void EnergyMeter::Tick(const TickRecord& t) {
    if (last_) {
        Hold(t.time);
    }
    last_ = t;
}

EnergyUse EnergyMeter::Finish(double duration) {
    if (last_) {
        Hold(duration);
        last_.reset();
    }
    return use_;
}

}  // namespace korvasim
