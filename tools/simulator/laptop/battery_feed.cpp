#include "laptop/battery_feed.h"

#include "laptop/install.h"
#include "laptop/schemes.h"
#include "sim/battery_model.h"
#include "sim/display_control_model.h"
#include "sim/kernel_objects.h"
#include "sim/power_model.h"
#include "sim/text.h"
#include "sim/registry_model.h"

namespace korvasim {

BatteryFeed::BatteryFeed(const Scenario& s, sim::Machine& m)
    : s_(s), m_(m), gpuBusy_(GpuBusyChanges(s)) {}

std::vector<double> BatteryFeed::GpuChanges() const {
    std::vector<double> at;
    for (size_t i = 1; i < gpuBusy_.size(); ++i) {
        at.push_back(gpuBusy_[i].at);
    }
    return at;
}

bool BatteryFeed::SavingNow() {
    const BacklightRecord& record = m_.Model<sim::DisplayControlServer>().record;
    sim::Registry& registry = m_.Model<sim::Registry>();
    return record.Enabled == 1 && record.Level == 5 &&
           registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1") &&
           registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2");
}

void BatteryFeed::Feed() {
    if (!s_.battery) {
        return;
    }
    const BatterySpec& b = *s_.battery;
    const sim::Power& power = m_.Model<sim::Power>();
    const bool balanced = power.active && sim::SameGuid(*power.active, kAgentScheme) &&
                          SchemeProfile(m_) == Profile::kBalanced;
    const double draw = b.baseW + b.gpuW * GpuBusyNow() + (balanced ? b.balancedW : 0.0) +
                        (SavingNow() ? b.savingW : 0.0);
    m_.Model<sim::Battery>().SetDraw(draw,
                                     m_.Model<sim::PowerSupply>().acLineStatus == 0 && !sleeping_);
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
