/*
 * Weighs the four terms of a linear power model by a run's totals and returns figures with 95 %
 * intervals. Each figure first asks Missing whether a term it weighs is unknown, and if so returns
 * only the reason. Otherwise it forms a value and its gradient in the terms, and Spread takes the
 * interval's half-width from the model's covariance and quantile. BatteryHours instead inverts the
 * bounds that MeanDrawW gives. Nothing is kept between calls, so they may come in any order.
 */
#include "energy/power_model.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include <nlohmann/json.hpp>

namespace korvasim {

const char* const kPowerTermKeys[kPowerTerms] = {"base_w", "gpu_w", "balanced_w", "saving_w"};
const char* const kPowerTermNames[kPowerTerms] = {"base", "gpu", "balanced", "saving"};

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// P(|T| < t) for Student's t with a whole number of degrees of freedom, by the closed
// sums in theta = atan(t / sqrt(dof)) (Abramowitz and Stegun 26.7.3 and 26.7.4).
double TwoSidedT(double t, int dof) {
    const double theta = std::atan(t / std::sqrt(static_cast<double>(dof)));
    const double c2 = std::cos(theta) * std::cos(theta);
    const double s = std::sin(theta);
    if (dof % 2 == 0) {
        // With 2 degrees the loop does not run and the result is sin(theta); with 4 it adds one
        // term, giving sin(theta) * (1 + c2 / 2).
        double term = 1, sum = 1;
        for (int k = 2; k <= dof - 2; k += 2) {
            term *= c2 * (k - 1) / k;
            sum += term;
        }
        return s * sum;
    }
    double sum = theta;
    // With one degree only theta itself counts, so the result is 2 / pi * atan(t); with 3 the
    // inner sum is just cos(theta).
    if (dof > 1) {
        double term = std::cos(theta), inner = term;
        for (int k = 3; k <= dof - 2; k += 2) {
            term *= c2 * (k - 1) / k;
            inner += term;
        }
        sum += s * inner;
    }
    return 2 / M_PI * sum;
}

bool Zero(double x) {
    // An absolute limit, in seconds for the run totals, so that a rounding residue does not make a
    // figure depend on an unknown term.
    return std::fabs(x) < 1e-12;
}

// The terms a use needs that the model does not know, as the figure's reason.
std::string Missing(const PowerModel& m, const Eigen::Vector4d& needed) {
    // Terms that share a reason are named together, in the reason's first place.
    std::vector<std::pair<std::string, std::string>> byReason;
    for (int k = 0; k < kPowerTerms; ++k) {
        if (Zero(needed[k]) || m.Known(k)) {
            continue;
        }
        const std::string& why = m.unknown[static_cast<size_t>(k)];
        auto same = std::find_if(byReason.begin(), byReason.end(),
                                 [&](const auto& r) { return r.second == why; });
        if (same == byReason.end()) {
            byReason.push_back({kPowerTermNames[k], why});
        } else {
            // A default model asked for base and gpu gives one entry, "base and gpu", and so the
            // text "base and gpu terms: no power model".
            same->first += std::string(" and ") + kPowerTermNames[k];
        }
    }
    std::string reason;
    for (const auto& [terms, why] : byReason) {
        reason += (reason.empty() ? "" : "; ") + terms +
                  (terms.find(" and ") == std::string::npos ? " term: " : " terms: ") + why;
    }
    return reason;
}

// A figure f(terms) with its gradient: the interval by the first-order spread of the
// terms' uncertainty (exact for the figures that are linear in the terms).
Estimate Spread(const PowerModel& m, double value, const Eigen::Vector4d& gradient) {
    Estimate e;
    // Rounding can leave a tiny negative variance, whose square root would be NaN; hence the floor
    // at zero.
    const double variance = std::max(0.0, gradient.dot(m.covariance * gradient));
    const double half = m.Quantile() * std::sqrt(variance);
    e.value = value;
    e.low = value - half;
    e.high = value + half;
    return e;
}

Estimate Unknown(const std::string& reason) {
    Estimate e;
    e.unknown = reason;
    return e;
}

std::string Number(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

double StudentT975(int dof) {
    if (dof <= 0) {
        return kNormal975;
    }
    // Bisection needs hi at or above the quantile. The largest one, for one degree, is about 12.7,
    // so 20 already holds it. A two-sided 0.95 is the one-sided 0.975, as the distribution is
    // symmetric.
    double lo = 0, hi = 20;
    while (TwoSidedT(hi, dof) < 0.95) {
        hi *= 2;
    }
    // Halving a width of 20 reaches 1e-12 after some 45 rounds; the count bounds the loop should
    // the width stop shrinking at the limit of a double.
    for (int i = 0; i < 200 && hi - lo > 1e-12; ++i) {
        const double mid = (lo + hi) / 2;
        (TwoSidedT(mid, dof) < 0.95 ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

double PowerModel::Quantile() const {
    return StudentT975(dof);
}

double PowerModel::HalfWidth(int term) const {
    return Quantile() * std::sqrt(std::max(0.0, covariance(term, term)));
}

std::string EstimateText(const Estimate& e, const std::string& unit, int decimals) {
    if (!e.Known()) {
        return "unknown (" + e.unknown + ")";
    }
    auto bound = [&](double v) {
        // BatteryHours gives an infinite upper bound when the draw's interval reaches 0 W or
        // below.
        return std::isinf(v) ? std::string("no limit") : Number(v, decimals);
    };
    return Number(e.value, decimals) + " " + unit + " (" + bound(e.low) + " to " + bound(e.high) +
           ")";
}

DrawState StateOf(const TickRecord& t) {
    return {t.gpuBusy, t.active == Scheme::kAgent && t.profile == Profile::kBalanced,
            t.backlightSaving};
}

namespace {
Eigen::Vector4d Features(const DrawState& s) {
    // The order must match the model's value and kPowerTermNames, as the products pair by
    // position. The constant 1 means that every draw needs a known base term.
    return {1.0, s.gpuBusy, s.balanced ? 1.0 : 0.0, s.saving ? 1.0 : 0.0};
}
}  // namespace

std::string DrawUnknown(const PowerModel& m, const DrawState& s) {
    return Missing(m, Features(s));
}

std::optional<double> DrawW(const PowerModel& m, const DrawState& s) {
    if (!DrawUnknown(m, s).empty()) {
        return std::nullopt;
    }
    return Features(s).dot(m.value);
}

Estimate EnergyWh(const PowerModel& m, const EnergyUse& u) {
    const std::string missing = Missing(m, u.seconds);
    if (!missing.empty()) {
        return Unknown(missing);
    }
    // Watts times seconds are joules, and 3600 of them make a watt-hour: 7200 s at a base of 5 W
    // with 3600 GPU-busy seconds at 10 W give 72000 / 3600 = 20 Wh.
    return Spread(m, u.seconds.dot(m.value) / 3600, u.seconds / 3600);
}

Estimate MeanDrawW(const PowerModel& m, const EnergyUse& u) {
    // Tested before the terms, because the gradient below divides by this time.
    if (u.BatterySeconds() <= 0) {
        return Unknown("no time on battery");
    }
    const std::string missing = Missing(m, u.seconds);
    if (!missing.empty()) {
        return Unknown(missing);
    }
    // Each total as a share of the battery time; the base's share is exactly 1.
    const Eigen::Vector4d g = u.seconds / u.BatterySeconds();
    return Spread(m, g.dot(m.value), g);
}

Estimate BatteryHours(const PowerModel& m, const EnergyUse& u, double capacityWh) {
    Estimate draw = MeanDrawW(m, u);
    if (!draw.Known()) {
        return draw;
    }
    if (draw.value <= 0) {
        return Unknown("the modelled draw is not above 0 W");
    }
    Estimate e;
    e.value = capacityWh / draw.value;
    // Hours fall as the draw rises, so the bounds change places: 60 Wh at 10 W (8 to 12) lasts 6 h
    // (5 to 7.5). The interval is therefore not symmetric about the value.
    e.low = capacityWh / draw.high;
    e.high = draw.low > 0 ? capacityWh / draw.low : kInfinity;
    return e;
}

Estimate EnergyChangeWh(const PowerModel& m, const EnergyUse& u, const EnergyUse& base) {
    const Eigen::Vector4d d = (u.seconds - base.seconds) / 3600;
    // Back in seconds, so that Zero's limit means the same as for the other figures. A term used
    // equally by both runs has weight 0 here and may be unknown.
    const std::string missing = Missing(m, d * 3600);
    if (!missing.empty()) {
        return Unknown(missing);
    }
    return Spread(m, d.dot(m.value), d);
}

Estimate MinutesGained(const PowerModel& m, const EnergyUse& u, const EnergyUse& base) {
    // A sum and not the difference: the result divides by the whole energy of u, so a term that
    // both runs use equally must still be known.
    Eigen::Vector4d both = u.seconds.cwiseAbs() + base.seconds.cwiseAbs();
    const std::string missing = Missing(m, both);
    if (!missing.empty()) {
        return Unknown(missing);
    }
    const double used = u.seconds.dot(m.value);
    if (used <= 0) {
        return Unknown(u.BatterySeconds() <= 0 ? "no time on battery"
                                               : "the modelled draw is not above 0 W");
    }
    // T (b - u).beta / u.beta seconds, in minutes.
    const Eigen::Vector4d d = base.seconds - u.seconds;
    const double scale = u.BatterySeconds() / 60;
    // The energy saved over the mean draw: 3600 J saved by a run that used 36000 J in 3600 s (10
    // W) is 60 * 3600 / 36000 = 6 minutes.
    const double value = scale * d.dot(m.value) / used;
    // The quotient rule, since the terms stand in both numerator and denominator; the interval is
    // thus a first-order one.
    const Eigen::Vector4d g = scale * (d * used - u.seconds * d.dot(m.value)) / (used * used);
    return Spread(m, value, g);
}

Estimate MinutesGainedPerCharge(const PowerModel& m, const EnergyUse& u, const EnergyUse& base,
                                double capacityWh) {
    Eigen::Vector4d both = u.seconds.cwiseAbs() + base.seconds.cwiseAbs();
    const std::string missing = Missing(m, both);
    if (!missing.empty()) {
        return Unknown(missing);
    }
    const double used = u.seconds.dot(m.value), was = base.seconds.dot(m.value);
    // Both energies are divisors, so both must be above zero, unlike in MinutesGained, where only
    // u's is.
    if (used <= 0 || was <= 0) {
        return Unknown(u.BatterySeconds() <= 0 || base.BatterySeconds() <= 0
                           ? "no time on battery"
                           : "the modelled draw is not above 0 W");
    }
    // A full charge lasts C / P hours at a mean draw P = x.beta / T.
    const double c = 60 * capacityWh;
    // With 50 Wh, c is 3000; 3600 s at 10 W against 3600 s at 12.5 W give 3000 * (0.1 - 0.08) = 60
    // minutes, that is 5 h instead of 4 h.
    const double value = c * (u.BatterySeconds() / used - base.BatterySeconds() / was);
    // The derivative of T / (x.beta) is -T * x / (x.beta)^2; the baseline is subtracted in the
    // value, so its part comes in with a plus.
    const Eigen::Vector4d g = c * (-u.BatterySeconds() * u.seconds / (used * used) +
                                   base.BatterySeconds() * base.seconds / (was * was));
    return Spread(m, value, g);
}

}  // namespace korvasim
