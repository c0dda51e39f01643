#include <string>

#include "scenario/json_reader.h"
#include "scenario/read_parts.h"
#include "sim/calls.h"

namespace korvasim {

ProcessorsSpec ReadProcessors(const JsonReader& r) {
    r.Keys({"count", "max_mhz", "idle_mhz"});
    ProcessorsSpec p;
    if (r.Has("count")) {
        p.count = static_cast<uint32_t>(r.At("count").Whole(1, kMostProcessors));
    }
    if (r.Has("max_mhz")) {
        p.maxMhz = static_cast<uint32_t>(r.At("max_mhz").Whole(1, 100000));
    }
    if (r.Has("idle_mhz")) {
        p.idleMhz = static_cast<uint32_t>(r.At("idle_mhz").Whole(1, p.maxMhz));
    } else if (p.idleMhz > p.maxMhz) {
        p.idleMhz = p.maxMhz;  // a slow processor idles at its one clock
    }
    return p;
}

std::map<std::string, CallCostSpec> ReadCallCosts(const JsonReader& r) {
    if (!r.Value().is_object()) {
        r.Fail("expected an object");
    }
    // The machine's own words for the kinds, in its order, as the reader's other
    // objects name their keys.
    std::string kinds;
    for (size_t k = 0; k < sim::kCallKinds; ++k) {
        kinds +=
            std::string(kinds.empty() ? "" : ", ") + sim::KindName(static_cast<sim::CallKind>(k));
    }
    std::map<std::string, CallCostSpec> costs;
    for (auto it = r.Value().begin(); it != r.Value().end(); ++it) {
        bool known = false;
        for (size_t k = 0; k < sim::kCallKinds; ++k) {
            known = known || it.key() == sim::KindName(static_cast<sim::CallKind>(k));
        }
        if (!known) {
            r.Fail("unknown key \"" + it.key() + "\" (expected one of: " + kinds + ")");
        }
        JsonReader cost = r.At(it.key());
        cost.Keys({"user_us", "kernel_us"});
        CallCostSpec c;
        // A second of processor time a call is beyond any call the agent makes.
        c.userUs = cost.Has("user_us") ? cost.At("user_us").Number(0, 1e6) : 0;
        c.kernelUs = cost.Has("kernel_us") ? cost.At("kernel_us").Number(0, 1e6) : 0;
        costs[it.key()] = c;
    }
    return costs;
}

}  // namespace korvasim
