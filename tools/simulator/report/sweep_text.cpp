/*
 * Turns a sweep's numbers into the short strings its reports print, and gathers a combination's
 * energy estimates. Signed, Delay, LongestWait and Cell all format through Fixed, so they round
 * alike. Missing data comes out as a placeholder: "-" for a delay, wait or need, "unknown" for an
 * estimate, and an empty optional for an axis without one shared value. Nothing is kept between
 * calls, so the functions can be called in any order.
 */
#include "report/sweep_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/text.h"

namespace korvasim {
namespace sweeptext {

std::string Fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A difference from the values in force: signed, and "0" when it rounds to nothing.
std::string Signed(double v, int decimals) {
    std::string text = Fixed(v, decimals);
    // The test reads the rounded text, not `v`: -0.04 at one decimal becomes "-0.0" and returns
    // "0", while 0.06 returns "+0.1".
    if (std::fabs(std::stod(text)) == 0) {
        return "0";
    }
    return (v > 0 ? "+" : "") + text;
}

std::string Delay(const Figures& f) {
    // A negative mean marks that there is no delay to report.
    double mean = MeanDelay(f);
    return mean < 0 ? "-" : Fixed(mean) + "/" + Fixed(LongestDelay(f));
}

// The longest wait for the boost, when its need began and, over several scenarios, where.
std::string LongestWait(const Sweep& sweep, const Figures& f, bool total) {
    if (f.longestWait < 0) {
        return "-";
    }
    std::string text = Fixed(f.longestWait) + " s from " + Fixed(f.longestWaitAt) + " s";
    // The scenario is named only for figures summed over several; otherwise it would say nothing
    // new.
    if (total && sweep.scenarios.size() > 1) {
        text += " in " + Printable(sweep.scenarios[f.longestWaitScenario]);
    }
    return text;
}

// An axis's value in force: the same in every scenario, or not.
std::optional<uint32_t> InForceValue(const Sweep& sweep, size_t axis) {
    if (sweep.inForceValues.empty()) {
        return std::nullopt;
    }
    uint32_t v = sweep.inForceValues[0][axis];
    for (const auto& values : sweep.inForceValues) {
        if (values[axis] != v) {
            return std::nullopt;
        }
    }
    return v;
}

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string NeedText(const Sweep& sweep) {
    if (sweep.needs.empty()) {
        return "-";
    }
    auto [lo, hi] = std::minmax_element(sweep.needs.begin(), sweep.needs.end());
    // Equal ends collapse to one number: needs of 25, 40 and 30 give "25 to 40", three of 30 give
    // "30".
    return *lo == *hi ? Number(*lo) : Number(*lo) + " to " + Number(*hi);
}

std::string Values(const Sweep& sweep, const Combination& c, const std::vector<size_t>& axes) {
    std::string out;
    for (size_t a : axes) {
        out += (out.empty() ? "" : ", ") + sweep.axes[a].name + " " + std::to_string(c.values[a]);
    }
    return out;
}

std::vector<size_t> AllAxes(const Sweep& sweep) {
    std::vector<size_t> all(sweep.axes.size());
    for (size_t a = 0; a < all.size(); ++a) {
        all[a] = a;
    }
    return all;
}

// An energy figure in a cell: "12.34 [12.10, 12.58]", or "unknown" (its reason is told
// below the table).
std::string Cell(const Estimate& e, int decimals, bool sign) {
    if (!e.Known()) {
        return "unknown";
    }
    auto bound = [&](double v) {
        // An unbounded end is told in words, before Fixed could print it as "inf".
        if (std::isinf(v)) {
            return std::string("no limit");
        }
        const std::string text = Fixed(v, decimals);
        return std::stod(text) == 0 ? Fixed(0, decimals) : text;  // no "-0.00"
    };
    // A signed value of 0.001 with bounds -0.004 and 0.006 gives "0 [0.00, 0.01]" at two decimals:
    // Signed shortens a zero, the bounds keep their decimals.
    return (sign ? Signed(e.value, decimals) : Fixed(e.value, decimals)) + " [" + bound(e.low) +
           ", " + bound(e.high) + "]";
}

EnergyFigures EnergyOf(const Sweep& sweep, const EnergyUse& u, const EnergyUse& base) {
    EnergyFigures f;
    f.energy = EnergyWh(sweep.model, u);
    f.change = EnergyChangeWh(sweep.model, u, base);
    f.minutes = MinutesGained(sweep.model, u, base);
    if (sweep.capacityWh) {
        f.perCharge = MinutesGainedPerCharge(sweep.model, u, base, *sweep.capacityWh);
    } else {
        f.perCharge.unknown = "the battery's full charge capacity is not known";
    }
    return f;
}

}  // namespace sweeptext
}  // namespace korvasim
