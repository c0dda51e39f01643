#include <algorithm>
#include <optional>

#include "scenario/json_reader.h"
#include "scenario/read_parts.h"

namespace korvasim {

BatterySpec ReadBattery(const JsonReader& r) {
    r.Keys({"capacity_wh", "start_wh", "base_w", "gpu_w", "balanced_w", "saving_w", "noise_w",
            "rate_step_w", "update_s", "seed"});
    BatterySpec b;
    auto number = [&](const char* key, double& to, double min, double max) {
        if (r.Has(key)) {
            to = r.At(key).Number(min, max);
        }
    };
    number("capacity_wh", b.capacityWh, 0.001, 10000);
    if (r.Has("start_wh")) {
        b.startWh = r.At("start_wh").Number(0, b.capacityWh, " Wh (the capacity)");
    }
    number("base_w", b.baseW, 0, 1000);
    number("gpu_w", b.gpuW, 0, 1000);
    number("balanced_w", b.balancedW, -1000, 1000);
    number("saving_w", b.savingW, -1000, 1000);
    number("noise_w", b.noiseW, 0, 1000);
    number("rate_step_w", b.rateStepW, 0.001, 1000);
    number("update_s", b.updateSeconds, 0.001, 3600);
    if (r.Has("seed")) {
        b.seed = r.At("seed").Whole(0, UINT64_MAX);
    }
    // A draw below nothing would be a charge, which no term here stands for.
    const double least = b.baseW + std::min(0.0, b.balancedW) + std::min(0.0, b.savingW);
    if (least < 0) {
        r.Fail("base_w " + NumberText(b.baseW) + " with balanced_w and saving_w gives a draw of " +
               NumberText(least) + " W; the draw must not fall below 0");
    }
    return b;
}

BatteryReading ReadBatteryReading(const JsonReader& r) {
    r.Keys({"at", "present", "rate_w", "remaining_wh", "full_wh", "profile", "saving",
            "agent_active"});
    BatteryReading b{};
    b.at = r.At("at").Time();
    b.present = !r.Has("present") || r.At("present").Bool();
    auto optional = [&](const char* key, double min, double max) -> std::optional<double> {
        if (!r.Has(key) || r.At(key).Value().is_null()) {
            return std::nullopt;
        }
        return r.At(key).Number(min, max);
    };
    b.rateW = optional("rate_w", -100000, 100000);
    b.remainingWh = optional("remaining_wh", 0, 100000);
    b.fullWh = optional("full_wh", 0, 100000);
    if (r.Has("profile")) {
        b.profile = r.At("profile").OneOf({"balanced", "power_saver", "neither", "no_scheme"});
    }
    if (r.Has("saving") && !r.At("saving").Value().is_null()) {
        b.saving = r.At("saving").Bool();
    }
    if (r.Has("agent_active") && !r.At("agent_active").Value().is_null()) {
        b.agentActive = r.At("agent_active").Bool();
    }
    return b;
}

}  // namespace korvasim
