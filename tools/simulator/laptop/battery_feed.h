// What the simulator tells a simulated battery: the machine computes the draw from its own
// state by the battery's description (sim/draw_model.h), all but the sleep of a gap.
#pragma once

#include <vector>

#include "scenario/scenario.h"
#include "sim/machine.h"

namespace korvasim {

class BatteryFeed {
public:
    BatteryFeed(const Scenario& s, sim::Machine& m);
    // Tells the battery whether the laptop sleeps, from now on.
    void Feed();
    // Through a gap in a recording the laptop sleeps and draws nothing.
    void Sleep(bool asleep) { sleeping_ = asleep; }
    // The scenario's GPU work summed over the laptop, now (TickRecord::gpuBusy).
    double GpuBusyNow();

private:
    const Scenario& s_;
    sim::Machine& m_;
    std::vector<Change<double>> gpuBusy_;
    size_t gpuAt_ = 0;  // the change in force now
    bool sleeping_ = false;
};

}  // namespace korvasim
