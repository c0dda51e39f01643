// The simulated battery's draw, from its ground truth's terms and the laptop's state.
#pragma once

#include <vector>

#include "scenario/scenario.h"
#include "sim/machine.h"

namespace korvasim {

class BatteryFeed {
public:
    BatteryFeed(const Scenario& s, sim::Machine& m);
    // Tells the battery what the laptop draws from now on. Every write that can change a
    // term of the draw is in the machine's journal (the scheme's values and activation,
    // the backlight record and the per-user key), and the scenario's own changes are
    // scheduled: the laptop feeds it at each.
    void Feed();
    // Through a gap in a recording the laptop sleeps and draws nothing.
    void Sleep(bool asleep) { sleeping_ = asleep; }
    // The scenario's GPU work summed over the laptop, now (TickRecord::gpuBusy).
    double GpuBusyNow();
    // The moments at which the GPU work changes, the first one's (0) left out.
    std::vector<double> GpuChanges() const;

private:
    // The backlight saving is engaged: the component's record holds the saving values and
    // the per-user key a copy of the user's.
    bool SavingNow();

    const Scenario& s_;
    sim::Machine& m_;
    std::vector<Change<double>> gpuBusy_;
    size_t gpuAt_ = 0;  // the change in force now
    bool sleeping_ = false;
};

}  // namespace korvasim
