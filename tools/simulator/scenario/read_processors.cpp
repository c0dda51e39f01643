/*
 * Reads the simulated processors and what the simulated machine's calls cost. Both readers return
 * specs by value and fall back on defaults for absent keys. The clocks are checked against each
 * other, and the kinds of call against the simulator's own names.
 */
#include <string>

#include "scenario/json_reader.h"
#include "scenario/read_parts.h"
#include "sim/calls.h"

namespace korvasim {

ProcessorsSpec ReadProcessors(const JsonReader& r) {
    r.Keys({"count", "max_mhz", "idle_mhz"});
    ProcessorsSpec p;
    if (r.Has("count")) {
        p.count = static_cast<uint32_t>(r.At("count").Whole(1, 64));
    }
    if (r.Has("max_mhz")) {
        p.maxMhz = static_cast<uint32_t>(r.At("max_mhz").Whole(100, 10000));
    }
    if (r.Has("idle_mhz")) {
        // The idle clock may equal the highest but not exceed it, so max_mhz has to be read first.
        p.idleMhz = static_cast<uint32_t>(r.At("idle_mhz").Whole(1, p.maxMhz));
    } else if (p.idleMhz > p.maxMhz) {
        // A default can break the rule as well: lowering only the highest clock may put it under
        // the default idle clock.
        r.At("max_mhz").Fail("below the idle clock's default " + std::to_string(p.idleMhz) +
                             " MHz; give idle_mhz too");
    }
    return p;
}

std::vector<CallCostSpec> ReadCallCosts(const JsonReader& r) {
    // The simulated machine's own words for its kinds of call, so that no list is kept
    // beside them.
    static const std::vector<std::string> kinds = [] {
        // Built once, on the first call, and kept for later ones.
        std::vector<std::string> words;
        for (size_t k = 0; k < sim::kCallKinds; ++k) {
            words.emplace_back(sim::KindName(static_cast<sim::CallKind>(k)));
        }
        return words;
    }();
    if (!r.Value().is_object()) {
        r.Fail("expected an object");
    }
    std::vector<CallCostSpec> costs;
    for (auto it = r.Value().begin(); it != r.Value().end(); ++it) {
        bool known = false;
        std::string list;
        // One pass both looks for the key and builds the list of kinds for the message.
        for (const std::string& k : kinds) {
            known = known || k == it.key();
            list += (list.empty() ? "" : ", ") + k;
        }
        if (!known) {
            r.Fail("unknown key \"" + it.key() + "\" (expected one of: " + list + ")");
        }
        const JsonReader cost = r.At(it.key());
        cost.Keys({"user_us", "kernel_us"});
        CallCostSpec c;
        c.kind = it.key();
        // A part left out costs 0, so an empty object makes a kind of call free.
        c.userUs = cost.Has("user_us") ? cost.At("user_us").Number(0, 1e6) : 0;
        c.kernelUs = cost.Has("kernel_us") ? cost.At("kernel_us").Number(0, 1e6) : 0;
        costs.push_back(c);
    }
    return costs;
}

}  // namespace korvasim
