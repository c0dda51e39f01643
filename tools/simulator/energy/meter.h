// The energy a run used, term by term.
#pragma once

#include <optional>

#include "energy/power_model.h"

namespace korvasim {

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

}  // namespace korvasim
