/*
 * Turns the two battery items of a scenario into specs: a modelled battery, and one recorded
 * reading of a real one. ReadBattery fills its spec key by key, leaves the spec's default where a
 * key is absent, and passes the costs per node and per process to ReadCosts. Those costs are
 * checked against the adapters, which must therefore be read before the battery.
 * ReadBatteryReading stands apart from both and needs nothing but its own item.
 */
#include <algorithm>
#include <optional>

#include "scenario/json_reader.h"
#include "scenario/read_parts.h"

namespace korvasim {

namespace {

// Appends to b.nodes and b.parts. A cost without "adapter" or "node" is for adapter 0 or node 0,
// and these defaults go through the same range checks as given values.
void ReadCosts(const JsonReader& r, BatterySpec& b, const std::vector<AdapterSpec>& adapters) {
    if (r.Has("nodes")) {
        for (const JsonReader& n : r.At("nodes").Items()) {
            n.Keys({"adapter", "node", "w", "exponent"});
            NodeCostSpec cost;
            cost.adapter = n.Has("adapter") ? n.At("adapter").U32() : 0;
            if (cost.adapter >= adapters.size()) {
                n.At("adapter").Fail("no adapter " + std::to_string(cost.adapter) + " (there are " +
                                     std::to_string(adapters.size()) + ")");
            }
            cost.node = n.Has("node") ? n.At("node").U32() : 0;
            // The adapter was checked above, so indexing with it is in range here. Nodes count
            // from 0: on an adapter of 4 nodes, 3 is accepted and 4 is refused.
            if (cost.node >= adapters[cost.adapter].nodes) {
                n.At("node").Fail("adapter " + std::to_string(cost.adapter) + " has " +
                                  std::to_string(adapters[cost.adapter].nodes) + " nodes");
            }
            // One cost for an adapter and node pair. The search covers the costs accepted so far,
            // so it is the later of two duplicates that is reported.
            for (const NodeCostSpec& other : b.nodes) {
                if (other.adapter == cost.adapter && other.node == cost.node) {
                    n.Fail("adapter " + std::to_string(cost.adapter) + " node " +
                           std::to_string(cost.node) + " has a cost already");
                }
            }
            cost.watts = n.At("w").Number(0, 1000);
            // Without "exponent" the cost keeps the default its struct gives it.
            if (n.Has("exponent")) {
                cost.exponent = n.At("exponent").Number(0.1, 10);
            }
            b.nodes.push_back(cost);
        }
    }
    if (r.Has("parts")) {
        for (const JsonReader& p : r.At("parts").Items()) {
            p.Keys({"process", "w"});
            const std::string image = p.At("process").String();
            if (image.empty()) {
                p.At("process").Fail("expected a process's image name");
            }
            b.parts.push_back({image, p.At("w").Number(0, 1000)});
        }
    }
}

}  // namespace

BatterySpec ReadBattery(const JsonReader& r, const std::vector<AdapterSpec>& adapters) {
    r.Keys({"capacity_wh", "start_wh", "base_w", "gpu_w", "balanced_w", "saving_w", "noise_w",
            "rate_step_w", "update_s", "seed", "nodes", "cpu_w", "cpu_exponent", "drift_w",
            "drift_period_s", "drift_seed", "parts", "gpu_wobble", "wobble_seed"});
    BatterySpec b;
    // Writes only when the key is present, so an absent key leaves the default in b. The limits
    // are passed with the key and bind only a given value.
    auto number = [&](const char* key, double& to, double min, double max) {
        if (r.Has(key)) {
            to = r.At(key).Number(min, max);
        }
    };
    auto whole = [&](const char* key, uint64_t& to) {
        if (r.Has(key)) {
            to = r.At(key).Whole(0, UINT64_MAX);
        }
    };
    number("capacity_wh", b.capacityWh, 0.001, 10000);
    // The capacity must be read before this, as it is the upper limit here: with a capacity of 50,
    // a start of 60 is refused.
    if (r.Has("start_wh")) {
        b.startWh = r.At("start_wh").Number(0, b.capacityWh, " Wh (the capacity)");
    }
    number("base_w", b.baseW, 0, 1000);
    number("gpu_w", b.gpuW, 0, 1000);
    // These two may be negative, unlike the other draws, so they can lower the total. The check of
    // the least draw below exists for that.
    number("balanced_w", b.balancedW, -1000, 1000);
    number("saving_w", b.savingW, -1000, 1000);
    number("noise_w", b.noiseW, 0, 1000);
    number("rate_step_w", b.rateStepW, 0.001, 1000);
    number("update_s", b.updateSeconds, 0.001, 3600);
    whole("seed", b.seed);
    ReadCosts(r, b, adapters);
    number("cpu_w", b.cpuW, 0, 1000);
    number("cpu_exponent", b.cpuExponent, 0, 10);
    number("drift_w", b.driftW, 0, 1000);
    number("drift_period_s", b.driftPeriodS, 1, 1e9);
    whole("drift_seed", b.driftSeed);
    number("gpu_wobble", b.gpuWobble, 0, 0.5);
    whole("wobble_seed", b.wobbleSeed);
    // A draw below nothing would be a charge, which no term here stands for.
    const double least = b.baseW - b.driftW + std::min(0.0, b.balancedW) + std::min(0.0, b.savingW);
    // The least takes the drift at its full depth and counts the two adjustments only where they
    // lower the draw. With base 5, drift 2, balanced -1 and saving -3 it is 5 - 2 - 1 - 3 = -1,
    // which is refused; with balanced +4 it is 0, which passes.
    if (least < 0) {
        r.Fail("base_w " + NumberText(b.baseW) + (b.driftW != 0 ? " less drift_w" : "") +
               " with balanced_w and saving_w gives a draw of " + NumberText(least) +
               " W; the draw must not fall below 0");
    }
    return b;
}

BatteryReading ReadBatteryReading(const JsonReader& r) {
    r.Keys({"at", "present", "rate_w", "remaining_wh", "full_wh", "profile", "saving",
            "agent_active"});
    BatteryReading b{};
    // The value initialisation matters: the fields a reading leaves out are not set anywhere
    // below.
    b.at = r.At("at").Time();
    b.present = !r.Has("present") || r.At("present").Bool();
    // An absent key and an explicit null both mean that the figure was not read, which is kept
    // apart from a figure of 0.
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
