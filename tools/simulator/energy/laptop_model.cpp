#include "energy/laptop_model.h"

#include "energy/fit.h"
#include "energy/model_file.h"
#include "laptop/run.h"

#include <cstdio>

namespace korvasim {

void AddRecording(DrawFit& fit, const Scenario& s) {
    const std::vector<Change<double>> gpu = GpuBusyChanges(s);
    size_t at = 0;
    fit.Break();
    for (const BatteryReading& r : s.batteryReadings) {
        while (at + 1 < gpu.size() && gpu[at + 1].at <= r.at) {
            ++at;
        }
        if (!r.present || !r.rateW || *r.rateW <= 0 || r.profile.empty() || !r.saving ||
            !r.agentActive) {
            fit.Break();
            continue;
        }
        DrawState state;
        state.gpuBusy = gpu.empty() ? 0 : gpu[at].value;
        state.balanced = *r.agentActive && r.profile == "balanced";
        state.saving = *r.saving;
        fit.Reading(r.at, *r.rateW, state);
    }
    fit.Break();
}

PowerModel LaptopModel(const std::vector<Scenario>& scenarios, const Overrides& overrides,
                       const std::string& modelFile) {
    if (!modelFile.empty()) {
        return ReadPowerModel(modelFile);
    }
    DrawFit fit;
    size_t recorded = 0, simulated = 0;
    for (const Scenario& s : scenarios) {
        if (!s.batteryReadings.empty()) {
            AddRecording(fit, s);
            ++recorded;
        } else if (s.battery) {
            Hooks hooks;
            hooks.ticks = TickMemory::kStreamed;
            hooks.journal = JournalMemory::kEmptied;
            hooks.summary = SummaryMemory::kSkipped;
            hooks.tick = [&fit](const TickRecord& t) { fit.Tick(t); };
            RunScenario(s, overrides, hooks);
            fit.Break();
            ++simulated;
        }
    }
    std::string source = "fitted";
    if (recorded) {
        source += " to the battery readings of " + std::to_string(recorded) + " recording" +
                  (recorded == 1 ? "" : "s");
    }
    if (simulated) {
        source += std::string(recorded ? " and" : "") + " to the simulated battery of " +
                  std::to_string(simulated) + " scenario" + (simulated == 1 ? "" : "s") +
                  " run with the values in force";
    }
    if (!recorded && !simulated) {
        source =
            "no battery readings (neither a recording's nor a simulated battery; give "
            "--power-model)";
    }
    return fit.Finish(source);
}

std::optional<double> CapacityWh(const Scenario& s) {
    if (s.battery) {
        return s.battery->capacityWh;
    }
    for (auto r = s.batteryReadings.rbegin(); r != s.batteryReadings.rend(); ++r) {
        if (r->fullWh && *r->fullWh > 0) {
            return r->fullWh;
        }
    }
    return std::nullopt;
}

}  // namespace korvasim
