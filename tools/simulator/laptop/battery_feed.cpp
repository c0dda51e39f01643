#include "laptop/battery_feed.h"

#include "laptop/install.h"
#include "sim/battery_model.h"

namespace korvasim {

BatteryFeed::BatteryFeed(const Scenario& s, sim::Machine& m)
    : s_(s), m_(m), gpuBusy_(GpuBusyChanges(s)) {}

void BatteryFeed::Feed() {
    if (s_.battery) {
        m_.Model<sim::Battery>().SetAsleep(sleeping_);
    }
}

double BatteryFeed::GpuBusyNow() {
    // The machine's moments are whole milliseconds: a change falls on the moment it was
    // scheduled for.
    while (gpuAt_ + 1 < gpuBusy_.size() && Ms(gpuBusy_[gpuAt_ + 1].at) <= m_.Now()) {
        ++gpuAt_;
    }
    return gpuBusy_[gpuAt_].value;
}

}  // namespace korvasim
