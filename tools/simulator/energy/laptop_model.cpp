/*
 * Collects battery readings one scenario at a time and fits a single power model to all of them. A
 * scenario with recorded readings supplies those; one with only a simulated battery is run in full
 * and its ticks are fed to the fit. The per-scenario fits are then appended in the caller's order
 * before one finish. Given a model file, none of this happens and the file is parsed instead.
 */
#include "energy/laptop_model.h"

#include "energy/fit.h"
#include "energy/model_file.h"
#include "laptop/run.h"

namespace korvasim {

void AddRecording(DrawFit& fit, const Scenario& s) {
    const std::vector<Change<double>> gpu = GpuBusyChanges(s);
    size_t at = 0;
    fit.Break();
    for (const BatteryReading& r : s.batteryReadings) {
        // The index only moves forward, so readings must come in time order. A change at the
        // reading's own time already counts: with changes at 0 and 10, a reading at 10 takes the
        // second value.
        while (at + 1 < gpu.size() && gpu[at + 1].at <= r.at) {
            ++at;
        }
        // The agent's flag only has to be present here; a reading with the agent inactive is still
        // used.
        if (!r.present || !r.rateW || *r.rateW <= 0 || r.profile.empty() || !r.saving ||
            !r.agentActive) {
            fit.Break();
            continue;
        }
        DrawState state;
        state.gpuBusy = gpu.empty() ? 0 : gpu[at].value;
        // A Balanced profile found while the agent was inactive is not counted to the Balanced
        // term.
        state.balanced = *r.agentActive && r.profile == "balanced";
        state.saving = *r.saving;
        fit.Reading(r.at, *r.rateW, state);
    }
    fit.Break();
}

BatteryEvidence EvidenceOf(const Scenario& s, const Overrides& overrides, bool readings) {
    BatteryEvidence e;
    e.capacityWh = CapacityWh(s);
    if (!readings) {
        return e;
    }
    // Recorded readings win over a simulated battery, even if every one of them turns out
    // unusable.
    if (!s.batteryReadings.empty()) {
        AddRecording(e.fit, s);
        e.source = BatteryEvidence::Source::kRecording;
    } else if (s.battery) {
        Hooks hooks;
        hooks.ticks = TickMemory::kStreamed;
        hooks.journal = JournalMemory::kEmptied;
        hooks.summary = SummaryMemory::kSkipped;
        DrawFit& fit = e.fit;
        hooks.tick = [&fit](const TickRecord& t) { fit.Tick(t); };
        RunScenario(s, overrides, hooks);
        fit.Break();
        e.source = BatteryEvidence::Source::kSimulatedBattery;
    }
    return e;
}

PowerModel FittedModel(const std::vector<const BatteryEvidence*>& evidence) {
    DrawFit fit;
    size_t recorded = 0, simulated = 0;
    for (const BatteryEvidence* e : evidence) {
        fit.Append(e->fit);
        recorded += e->source == BatteryEvidence::Source::kRecording;
        simulated += e->source == BatteryEvidence::Source::kSimulatedBattery;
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
    // The fit is still finished without samples, which marks every term unknown.
    if (!recorded && !simulated) {
        source =
            "no battery readings (neither a recording's nor a simulated battery; give "
            "--power-model)";
    }
    return fit.Finish(source);
}

PowerModel LaptopModel(const std::vector<Scenario>& scenarios, const Overrides& overrides,
                       const std::string& modelFile) {
    if (!modelFile.empty()) {
        return ReadPowerModel(modelFile);
    }
    std::vector<BatteryEvidence> evidence;
    for (const Scenario& s : scenarios) {
        evidence.push_back(EvidenceOf(s, overrides));
    }
    // Pointers are taken only once the vector is full, because growing it would move the elements.
    std::vector<const BatteryEvidence*> all;
    for (const BatteryEvidence& e : evidence) {
        all.push_back(&e);
    }
    return FittedModel(all);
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
