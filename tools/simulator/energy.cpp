/*
 * Supplies the power model and reports the energy a run drew under it. The model is read from a
 * file or fitted to battery data, where a recording's readings come before a simulated battery.
 * The reports take that model with a run's metered use and give the same estimates as console
 * text, as lines for a chart panel or as JSON. All three get the battery time through one helper,
 * so a missing capacity is explained alike in each.
 */
#include "energy.h"

#include <cstdio>

namespace korvasim {

// Feeds the fit one recording's usable readings, each paired with the GPU load in force at its
// time. The breaks at both ends keep this recording apart from whatever the fit is given before or
// after it.
void AddRecording(DrawFit& fit, const Scenario& s) {
    const std::vector<Change<double>> gpu = GpuBusyChanges(s);
    size_t at = 0;
    fit.Break();
    for (const BatteryReading& r : s.batteryReadings) {
        // The index only moves forward, so readings must come in time order. With changes at 0, 10
        // and 20 s, a reading at 10 s takes the second; one earlier than the first change takes
        // the first.
        while (at + 1 < gpu.size() && gpu[at + 1].at <= r.at) {
            ++at;
        }
        // A reading counts only with a positive rate and a fully known state. Any other one breaks
        // the series, so that its neighbours are not handed over as if nothing lay between them.
        if (!r.present || !r.rateW || *r.rateW <= 0 || r.profile.empty() || !r.saving ||
            !r.agentActive) {
            fit.Break();
            continue;
        }
        DrawState state;
        state.gpuBusy = gpu.empty() ? 0 : gpu[at].value;
        // The balanced profile counts only while the agent is active; under an inactive agent the
        // same profile leaves this false.
        state.balanced = *r.agentActive && r.profile == "balanced";
        state.saving = *r.saving;
        fit.Reading(r.at, *r.rateW, state);
    }
    fit.Break();
}

PowerModel LaptopModel(const std::vector<Scenario>& scenarios, const Overrides& overrides,
                       const std::string& modelFile) {
    // A given file settles the model at once: no scenario is run or fitted.
    if (!modelFile.empty()) {
        return ReadPowerModel(modelFile);
    }
    DrawFit fit;
    size_t recorded = 0, simulated = 0;
    for (const Scenario& s : scenarios) {
        // Recorded readings win even when the scenario also has a simulated battery, which is then
        // not run.
        if (!s.batteryReadings.empty()) {
            AddRecording(fit, s);
            ++recorded;
        } else if (s.battery) {
            Hooks hooks;
            hooks.ticks = TickMemory::kStreamed;
            hooks.journal = JournalMemory::kEmptied;
            hooks.summary = SummaryMemory::kSkipped;
            // The fit takes the ticks as they come and the run's result is dropped, so memory does
            // not grow with the stored ticks of each scenario.
            hooks.tick = [&fit](const TickRecord& t) { fit.Tick(t); };
            RunScenario(s, overrides, hooks);
            fit.Break();
            ++simulated;
        }
    }
    std::string source = "fitted";
    // Two recordings and one simulation give "fitted to the battery readings of 2 recordings and
    // to the simulated battery of 1 scenario run with the values in force". A recording is counted
    // even if none of its readings was usable.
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
    // Searched from the end, so the last positive full charge recorded is used and later readings
    // without one are passed over.
    for (auto r = s.batteryReadings.rbegin(); r != s.batteryReadings.rend(); ++r) {
        if (r->fullWh && *r->fullWh > 0) {
            return r->fullWh;
        }
    }
    return std::nullopt;
}

nlohmann::json EstimateJson(const Estimate& e) {
    if (!e.Known()) {
        return {{"unknown", e.unknown}};
    }
    // JSON has no infinity, so an unbounded end of the interval becomes null.
    auto bound = [](double v) {
        return std::isinf(v) ? nlohmann::json(nullptr) : nlohmann::json(v);
    };
    return {{"value", e.value}, {"low", bound(e.low)}, {"high", bound(e.high)}};
}

namespace {
Estimate Hours(const PowerModel& m, const EnergyUse& u, std::optional<double> capacityWh) {
    // An unknown draw is returned as it is, so its own reason is reported ahead of a missing
    // capacity.
    if (const Estimate draw = MeanDrawW(m, u); !draw.Known()) {
        return draw;
    }
    if (!capacityWh) {
        Estimate e;
        e.unknown = "the battery's full charge capacity is not known";
        return e;
    }
    return BatteryHours(m, u, *capacityWh);
}
}  // namespace

void WriteEnergy(std::ostream& out, const PowerModel& m, const EnergyUse& u,
                 std::optional<double> capacityWh) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  on battery                     %9.1f s\n",
                  u.BatterySeconds());
    out << buf;
    out << "  energy drawn (model)           " << EstimateText(EnergyWh(m, u), "Wh", 2) << "\n";
    out << "  mean draw (model)              " << EstimateText(MeanDrawW(m, u), "W", 2) << "\n";
    out << "  battery time at that draw      " << EstimateText(Hours(m, u, capacityWh), "h", 2);
    // The battery time's line is still open here: the capacity is added to it when known, and the
    // newline follows in either case.
    if (capacityWh) {
        std::snprintf(buf, sizeof buf, " for a full charge of %.1f Wh", *capacityWh);
        out << buf;
    }
    out << "\n";
    if (u.recordedSeconds > 0) {
        std::snprintf(buf, sizeof buf,
                      "  energy the battery reported    %9.2f Wh over %.1f s with a rate\n",
                      u.recordedWh, u.recordedSeconds);
        out << buf;
    }
    out << "  (model: the power model above; intervals 95 %)\n";
}

std::vector<std::string> EnergyLines(const PowerModel& m, const EnergyUse& u,
                                     std::optional<double> capacityWh) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "on battery %.1f s", u.BatterySeconds());
    std::vector<std::string> lines = {
        buf, "energy drawn (model): " + EstimateText(EnergyWh(m, u), "Wh", 2),
        "mean draw (model): " + EstimateText(MeanDrawW(m, u), "W", 2),
        "battery time at that draw: " + EstimateText(Hours(m, u, capacityWh), "h", 2)};
    if (capacityWh) {
        std::snprintf(buf, sizeof buf, " for a full charge of %.1f Wh", *capacityWh);
        // This must come before any further line is pushed, since it extends the last one, the
        // battery time.
        lines.back() += buf;
    }
    if (u.recordedSeconds > 0) {
        std::snprintf(buf, sizeof buf,
                      "energy the battery reported: %.2f Wh over %.1f s with a rate", u.recordedWh,
                      u.recordedSeconds);
        lines.push_back(buf);
    }
    lines.push_back("(model: " + m.source + "; intervals 95 %)");
    return lines;
}

nlohmann::json EnergyJson(const PowerModel& m, const EnergyUse& u,
                          std::optional<double> capacityWh) {
    // Each key is present whatever is known: an unknown estimate carries its reason and an unknown
    // capacity is null. The model's text is parsed so that it nests as an object, not as a quoted
    // string.
    return {{"type", "energy"},
            {"on_battery_s", u.BatterySeconds()},
            {"energy_wh", EstimateJson(EnergyWh(m, u))},
            {"mean_draw_w", EstimateJson(MeanDrawW(m, u))},
            {"battery_hours", EstimateJson(Hours(m, u, capacityWh))},
            {"capacity_wh", capacityWh ? nlohmann::json(*capacityWh) : nlohmann::json(nullptr)},
            {"reported_wh", u.recordedWh},
            {"reported_s", u.recordedSeconds},
            {"model", nlohmann::json::parse(PowerModelJson(m))}};
}

}  // namespace korvasim
