#include <algorithm>
#include <functional>

#include "sweep/sweep.h"

namespace korvasim {

namespace {

// A combination's figure in a column of the table; none: the figure is unknown (the
// energy's, for want of a model's term).
using SortValue = std::function<std::optional<double>(const Combination&)>;

// The column's figure; an empty function for no such column.
SortValue ValueOf(const Sweep& sweep, const std::string& key) {
    auto known = [](const Estimate& e) {
        return e.Known() ? std::optional<double>(e.value) : std::nullopt;
    };
    if (key == "boosted") {
        return [](const Combination& c) { return c.total.boosted; };
    }
    if (key == "unserved") {
        return [](const Combination& c) { return c.total.unserved; };
    }
    if (key == "unneeded") {
        return [](const Combination& c) { return c.total.unneeded; };
    }
    if (key == "saving") {
        return [](const Combination& c) { return c.total.saving; };
    }
    if (key == "switches") {
        return [](const Combination& c) { return static_cast<double>(c.total.switches); };
    }
    if (key == "writes") {
        return [](const Combination& c) { return static_cast<double>(c.total.writes); };
    }
    if (key == "delay") {
        // Without a need nothing waited.
        return [](const Combination& c) { return std::max(0.0, MeanDelay(c.total)); };
    }
    if (key == "energy") {
        // The table's "energy Wh", by the sweep's power model: set it before sorting.
        return [&sweep, known](const Combination& c) {
            return known(EnergyWh(sweep.model, c.total.energy));
        };
    }
    if (key == "minutes") {
        // The table's "battery min", against the values in force.
        return [&sweep, known](const Combination& c) {
            return known(MinutesGained(sweep.model, c.total.energy, sweep.baseline.total.energy));
        };
    }
    for (size_t a = 0; a < sweep.axes.size(); ++a) {
        if (sweep.axes[a].name == key) {
            return [a](const Combination& c) { return static_cast<double>(c.values[a]); };
        }
    }
    return {};
}

}  // namespace

void SortCombinations(Sweep& sweep, const std::string& requested) {
    std::string key = requested;
    bool descending = false;
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ":desc") == 0) {
        descending = true;
        key.resize(key.size() - 5);
    } else if (key.size() > 4 && key.compare(key.size() - 4, 4, ":asc") == 0) {
        key.resize(key.size() - 4);
    }
    const SortValue value = ValueOf(sweep, key);
    if (!value) {
        std::string keys =
            "boosted, unserved, delay, unneeded, saving, switches, writes, energy, minutes";
        for (const Axis& a : sweep.axes) {
            keys += ", " + a.name;
        }
        throw SweepError("--sort " + requested + ": no such column (expected one of: " + keys +
                         ", each with :desc for largest first)");
    }
    // Each figure once, not once a comparison: the energy's take a model's arithmetic.
    std::vector<std::pair<std::optional<double>, size_t>> keyed;
    for (size_t i = 0; i < sweep.combinations.size(); ++i) {
        keyed.emplace_back(value(sweep.combinations[i]), i);
    }
    // Unknown figures go last either way, in the grid's order.
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
        if (!a.first || !b.first) {
            return a.first.has_value() && !b.first.has_value();
        }
        return descending ? *a.first > *b.first : *a.first < *b.first;
    });
    std::vector<Combination> sorted;
    sorted.reserve(keyed.size());
    for (const auto& k : keyed) {
        sorted.push_back(std::move(sweep.combinations[k.second]));
    }
    sweep.combinations = std::move(sorted);
}

}  // namespace korvasim
