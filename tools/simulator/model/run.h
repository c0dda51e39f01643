// A run of the agent on a simulated laptop, as the simulator hands it on.
#pragma once

#include <string>
#include <vector>

#include "model/summary.h"
#include "model/tick.h"
#include "model/tuning.h"

namespace korvasim {

struct Run {
    std::string scenario;
    Thresholds thresholds;
    // The demand that calls for a boost: the promotion threshold in force.
    float need = 0;
    std::vector<TickRecord> ticks;
    std::vector<Event> events;
    Summary summary;
};

}  // namespace korvasim
