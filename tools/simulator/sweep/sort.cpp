#include <algorithm>
#include <functional>

#include "sweep/sweep.h"

namespace korvasim {

void SortCombinations(Sweep& sweep, const std::string& requested) {
    std::string key = requested;
    bool descending = false;
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ":desc") == 0) {
        descending = true;
        key.resize(key.size() - 5);
    } else if (key.size() > 4 && key.compare(key.size() - 4, 4, ":asc") == 0) {
        key.resize(key.size() - 4);
    }
    std::function<double(const Combination&)> value;
    if (key == "boosted") {
        value = [](const Combination& c) { return c.total.boosted; };
    } else if (key == "unserved") {
        value = [](const Combination& c) { return c.total.unserved; };
    } else if (key == "unneeded") {
        value = [](const Combination& c) { return c.total.unneeded; };
    } else if (key == "saving") {
        value = [](const Combination& c) { return c.total.saving; };
    } else if (key == "switches") {
        value = [](const Combination& c) { return static_cast<double>(c.total.switches); };
    } else if (key == "writes") {
        value = [](const Combination& c) { return static_cast<double>(c.total.writes); };
    } else if (key == "delay") {
        // Without a need nothing waited.
        value = [](const Combination& c) { return std::max(0.0, MeanDelay(c.total)); };
    } else {
        for (size_t a = 0; a < sweep.axes.size() && !value; ++a) {
            if (sweep.axes[a].name == key) {
                value = [a](const Combination& c) { return static_cast<double>(c.values[a]); };
            }
        }
    }
    if (!value) {
        std::string keys = "boosted, unserved, delay, unneeded, saving, switches, writes";
        for (const Axis& a : sweep.axes) {
            keys += ", " + a.name;
        }
        throw SweepError("--sort " + requested + ": no such column (expected one of: " + keys +
                         ", each with :desc for largest first)");
    }
    std::stable_sort(sweep.combinations.begin(), sweep.combinations.end(),
                     [&](const Combination& a, const Combination& b) {
                         return descending ? value(a) > value(b) : value(a) < value(b);
                     });
}

}  // namespace korvasim
