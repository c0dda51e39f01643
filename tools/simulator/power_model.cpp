#include "power_model.h"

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

namespace {

constexpr double kNormal975 = 1.959963984540054;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
const char* const kTermNames[kPowerTerms] = {"base", "gpu", "balanced", "saving"};

// P(|T| < t) for Student's t with a whole number of degrees of freedom, by the closed
// sums in theta = atan(t / sqrt(dof)) (Abramowitz and Stegun 26.7.3 and 26.7.4).
double TwoSidedT(double t, int dof) {
    const double theta = std::atan(t / std::sqrt(static_cast<double>(dof)));
    const double c2 = std::cos(theta) * std::cos(theta);
    const double s = std::sin(theta);
    if (dof % 2 == 0) {
        double term = 1, sum = 1;
        for (int k = 2; k <= dof - 2; k += 2) {
            term *= c2 * (k - 1) / k;
            sum += term;
        }
        return s * sum;
    }
    double sum = theta;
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
            byReason.push_back({kTermNames[k], why});
        } else {
            same->first += std::string(" and ") + kTermNames[k];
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
    double lo = 0, hi = 20;
    while (TwoSidedT(hi, dof) < 0.95) {
        hi *= 2;
    }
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
        return std::isinf(v) ? std::string("no limit") : Number(v, decimals);
    };
    return Number(e.value, decimals) + " " + unit + " (" + bound(e.low) + " to " + bound(e.high) +
           ")";
}

DrawState StateOf(const TickRecord& t) {
    return {t.gpuBusy, t.active == Scheme::kAgent && t.profile == Profile::kBalanced,
            t.backlightSaving};
}

void DrawFit::Reading(double at, double rateW, const DrawState& s) {
    samples_.push_back({at, rateW, s, broken_});
    broken_ = false;
}

void DrawFit::Break() {
    broken_ = true;
}

void DrawFit::Tick(const TickRecord& t) {
    if (OnBattery(t) && t.batteryRateW) {
        Reading(t.time, *t.batteryRateW, StateOf(t));
    } else {
        Break();
    }
}

// The battery reports a value it measured at its last refresh, up to one refresh period
// ago, and repeats it until the next. So:
// - a reading is used only when the state was the same at every reading over the last
//   two refresh periods and one reading's spacing before it, so that the value it repeats
//   was measured in that state (whether the battery reports the draw at its refresh or the
//   mean over the period before it), or when the value changed twice since the state did;
//   the period is taken as the shortest time between two changes of the value, which can
//   only overstate it;
// - the readings of one state are averaged into one observation over its refreshes
//   (repeats of a refresh are not new measurements), whose variance is the refreshes'
//   scatter over their number plus the rounding to the battery's step, which repeats
//   alike in one state and does not average out; the fit weighs each state by it.
PowerModel DrawFit::Finish(const std::string& source) const {
    PowerModel m;
    m.unknown = {};
    m.source = source;
    double spacing = 0, step = kInfinity;
    std::vector<double> gaps;  // between consecutive changes of the value
    {
        double lastChange = kInfinity;  // none yet
        for (size_t i = 1; i < samples_.size(); ++i) {
            const Sample& a = samples_[i - 1];
            const Sample& b = samples_[i];
            if (b.afterBreak) {
                lastChange = kInfinity;
                continue;
            }
            spacing = std::max(spacing, b.at - a.at);
            if (b.rate != a.rate) {
                step = std::min(step, std::fabs(b.rate - a.rate));
                if (!std::isinf(lastChange)) {
                    gaps.push_back(b.at - lastChange);
                }
                lastChange = b.at;
            }
        }
    }
    // Changes come only at refreshes: the shortest gap between two is at least a period,
    // less a reading's spacing (it can only overstate it, which costs readings, not
    // honesty). Without two changes nothing tells it: a generous one.
    const double period = gaps.empty() ? 60.0 : *std::min_element(gaps.begin(), gaps.end());
    // A battery may report the mean over the period that ended at its refresh: the value
    // read now may then reach back two periods. Two changes of the value since the state
    // changed tell the same sooner: the second came from a refresh whose whole period lay
    // in the new state.
    const double lookback = 2 * period + spacing;

    // Per state, the refreshes seen in it: a new one where the value changed, or where a
    // kept run of readings began.
    struct Group {
        std::vector<double> refreshes;
    };
    std::map<std::tuple<double, bool, bool>, Group> groups;
    size_t from = 0;  // first reading of the current state within the unbroken stretch
    size_t stretch = 0;
    int changes = 0;  // of the value since `from`, after it
    bool keptBefore = false;
    for (size_t i = 0; i < samples_.size(); ++i) {
        const Sample& s = samples_[i];
        if (s.afterBreak) {
            stretch = from = i;
            changes = 0;
        } else if (s.state != samples_[i - 1].state) {
            from = i;
            changes = 0;
        } else if (s.rate != samples_[i - 1].rate) {
            ++changes;
        }
        // The state held since the reading before `from` at the latest: held over the
        // lookback only when that reading is itself far enough back.
        const bool heldSinceStart = from == stretch;
        const double heldFrom = heldSinceStart ? samples_[stretch].at : samples_[from - 1].at;
        const bool keep = changes >= 2 || s.at - heldFrom >= lookback;
        if (keep) {
            Group& g = groups[{s.state.gpuBusy, s.state.balanced, s.state.saving}];
            if (!keptBefore || i == from || s.rate != samples_[i - 1].rate) {
                g.refreshes.push_back(s.rate);
            }
            ++m.readings;
        }
        keptBefore = keep;
    }

    // Each state's mean has the refreshes' scatter over their number, and the rounding to
    // the battery's step, which repeats alike in one state and does not average out.
    const Eigen::Index n = static_cast<Eigen::Index>(groups.size());
    Eigen::MatrixXd x(n, kPowerTerms);
    Eigen::VectorXd y(n), count(n);
    double scatter = 0;
    int scatterDof = 0;
    Eigen::Index row = 0;
    for (const auto& [state, g] : groups) {
        x.row(row) << 1.0, std::get<0>(state), std::get<1>(state) ? 1.0 : 0.0,
            std::get<2>(state) ? 1.0 : 0.0;
        double sum = 0;
        for (double v : g.refreshes) {
            sum += v;
        }
        y[row] = sum / static_cast<double>(g.refreshes.size());
        for (double v : g.refreshes) {
            scatter += (v - y[row]) * (v - y[row]);
        }
        scatterDof += static_cast<int>(g.refreshes.size()) - 1;
        count[row] = static_cast<double>(g.refreshes.size());
        ++row;
    }
    m.observations = groups.size();
    auto allUnknown = [&m](const std::string& reason) {
        for (auto& u : m.unknown) {
            u = reason;
        }
        return m;
    };
    if (n == 0) {
        return allUnknown(samples_.empty() ? "no battery reading with a rate while on battery"
                                           : "no battery reading taken in a steady state");
    }

    // Terms whose input never changed cannot be told from the base draw.
    std::vector<int> terms = {kBaseTerm};
    for (int k = kGpuTerm; k < kPowerTerms; ++k) {
        const double lo = x.col(k).minCoeff(), hi = x.col(k).maxCoeff();
        if (lo != hi) {
            terms.push_back(k);
            continue;
        }
        static const char* const kNever[kPowerTerms] = {
            "", "the GPU load never changed while on battery",
            "the agent never held the Balanced profile while on battery",
            "the backlight saving never engaged while on battery"};
        static const char* const kAlways[kPowerTerms] = {
            "", "the GPU load never changed while on battery",
            "the agent held the Balanced profile at every reading",
            "the backlight saving was engaged at every reading"};
        m.unknown[static_cast<size_t>(k)] = lo == 0 ? kNever[k] : kAlways[k];
        if (lo != 0) {
            m.unknown[kBaseTerm] =
                std::string("cannot be told from the ") + kTermNames[k] + " term: " + kAlways[k];
        }
    }
    if (!m.Known(kBaseTerm)) {
        for (int k : terms) {
            if (m.Known(k)) {
                m.unknown[static_cast<size_t>(k)] = m.unknown[kBaseTerm];
            }
        }
        return m;
    }
    // Fewer steady states than terms: nothing tells them apart, whatever moved together.
    if (n < static_cast<Eigen::Index>(terms.size())) {
        return allUnknown("too few readings: " + std::to_string(n) + " steady states, at least " +
                          std::to_string(terms.size()) + " needed");
    }
    // Inputs that move together (the saving engaged exactly while boosted, say) cannot
    // be told apart: the columns the pivoting leaves beyond the rank.
    {
        Eigen::MatrixXd sub(n, static_cast<Eigen::Index>(terms.size()));
        for (size_t j = 0; j < terms.size(); ++j) {
            sub.col(static_cast<Eigen::Index>(j)) = x.col(terms[j]);
        }
        Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(sub);
        qr.setThreshold(1e-9);
        const Eigen::Index rank = qr.rank();
        if (rank < static_cast<Eigen::Index>(terms.size())) {
            std::vector<int> kept, dropped;
            for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(terms.size()); ++j) {
                const int term = terms[static_cast<size_t>(qr.colsPermutation().indices()[j])];
                (j < rank ? kept : dropped).push_back(term);
            }
            Eigen::MatrixXd keptX(n, static_cast<Eigen::Index>(kept.size()));
            for (size_t j = 0; j < kept.size(); ++j) {
                keptX.col(static_cast<Eigen::Index>(j)) = x.col(kept[j]);
            }
            const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> keptQr(keptX);
            std::array<std::string, kPowerTerms> reasons;
            for (int d : dropped) {
                // The kept terms the dropped one's input is made of share its fate.
                const Eigen::VectorXd coef = keptQr.solve(x.col(d));
                std::vector<int> group = {d};
                for (size_t j = 0; j < kept.size(); ++j) {
                    if (std::fabs(coef[static_cast<Eigen::Index>(j)]) > 1e-6) {
                        group.push_back(kept[j]);
                    }
                }
                for (int k : group) {
                    std::string others;
                    for (int o : group) {
                        if (o != k) {
                            others += (others.empty() ? "" : " and ") + std::string(kTermNames[o]);
                        }
                    }
                    if (reasons[static_cast<size_t>(k)].empty()) {
                        reasons[static_cast<size_t>(k)] =
                            "cannot be told from the " + others +
                            " term: their inputs moved together in these readings";
                    }
                }
            }
            std::vector<int> left;
            for (int k : terms) {
                if (!reasons[static_cast<size_t>(k)].empty()) {
                    m.unknown[static_cast<size_t>(k)] = reasons[static_cast<size_t>(k)];
                } else {
                    left.push_back(k);
                }
            }
            if (!m.Known(kBaseTerm)) {
                for (int k : left) {
                    m.unknown[static_cast<size_t>(k)] = m.unknown[kBaseTerm];
                }
                return m;
            }
            terms = left;
        }
    }
    const Eigen::Index p = static_cast<Eigen::Index>(terms.size());
    if (n < p) {
        return allUnknown("too few readings: " + std::to_string(n) + " steady states, at least " +
                          std::to_string(p) + " needed");
    }
    const double refreshVariance = scatterDof > 0 ? scatter / scatterDof : 0.0;
    const double rounding = std::isinf(step) ? 0.0 : step * step / 12;
    if (refreshVariance <= 0 && rounding <= 0) {
        return allUnknown("the battery's rate never changed, so its scatter cannot be told");
    }
    Eigen::MatrixXd sub(n, p);
    for (Eigen::Index j = 0; j < p; ++j) {
        sub.col(j) = x.col(terms[static_cast<size_t>(j)]);
    }
    const Eigen::VectorXd weight = (refreshVariance / count.array() + rounding).inverse().matrix();
    const Eigen::MatrixXd xtw = sub.transpose() * weight.asDiagonal();
    const Eigen::MatrixXd normal = xtw * sub;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(normal);
    const Eigen::VectorXd beta = ldlt.solve(xtw * y);
    Eigen::MatrixXd inverse = ldlt.solve(Eigen::MatrixXd::Identity(p, p));
    // Degrees of freedom of the scatter's estimate; none: the rounding alone, taken as known.
    m.dof = scatterDof;
    // Draw that the terms do not explain (a draw that is not linear in them, something
    // unmodelled) shows as residuals beyond the scatter: the intervals widen by it.
    const Eigen::VectorXd residual = y - sub * beta;
    const double chi2 = residual.dot(weight.asDiagonal() * residual);
    if (n > p && chi2 / static_cast<double>(n - p) > 1) {
        inverse *= chi2 / static_cast<double>(n - p);
        m.dof = static_cast<int>(n - p);
    }
    m.residualW = std::sqrt(refreshVariance + rounding);
    for (Eigen::Index i = 0; i < p; ++i) {
        m.value[terms[static_cast<size_t>(i)]] = beta[i];
        for (Eigen::Index j = 0; j < p; ++j) {
            m.covariance(terms[static_cast<size_t>(i)], terms[static_cast<size_t>(j)]) =
                inverse(i, j);
        }
    }
    return m;
}

void EnergyMeter::Hold(double until) {
    const TickRecord& t = *last_;
    if (!OnBattery(t)) {
        return;
    }
    const double span = std::max(0.0, until - t.time);
    const DrawState s = StateOf(t);
    use_.seconds +=
        span * Eigen::Vector4d(1.0, s.gpuBusy, s.balanced ? 1.0 : 0.0, s.saving ? 1.0 : 0.0);
    if (t.batteryRateW) {
        use_.recordedWh += span * *t.batteryRateW / 3600;
        use_.recordedSeconds += span;
    }
}

void EnergyMeter::Tick(const TickRecord& t) {
    if (last_) {
        Hold(t.time);
    }
    last_ = t;
}

EnergyUse EnergyMeter::Finish(double duration) {
    if (last_) {
        Hold(duration);
        last_.reset();
    }
    return use_;
}

namespace {
Eigen::Vector4d Features(const DrawState& s) {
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
    return Spread(m, u.seconds.dot(m.value) / 3600, u.seconds / 3600);
}

Estimate MeanDrawW(const PowerModel& m, const EnergyUse& u) {
    if (u.BatterySeconds() <= 0) {
        return Unknown("no time on battery");
    }
    const std::string missing = Missing(m, u.seconds);
    if (!missing.empty()) {
        return Unknown(missing);
    }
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
    e.low = capacityWh / draw.high;
    e.high = draw.low > 0 ? capacityWh / draw.low : kInfinity;
    return e;
}

Estimate EnergyChangeWh(const PowerModel& m, const EnergyUse& u, const EnergyUse& base) {
    const Eigen::Vector4d d = (u.seconds - base.seconds) / 3600;
    const std::string missing = Missing(m, d * 3600);
    if (!missing.empty()) {
        return Unknown(missing);
    }
    return Spread(m, d.dot(m.value), d);
}

Estimate MinutesGained(const PowerModel& m, const EnergyUse& u, const EnergyUse& base) {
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
    const double value = scale * d.dot(m.value) / used;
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
    if (used <= 0 || was <= 0) {
        return Unknown(u.BatterySeconds() <= 0 || base.BatterySeconds() <= 0
                           ? "no time on battery"
                           : "the modelled draw is not above 0 W");
    }
    // A full charge lasts C / P hours at a mean draw P = x.beta / T.
    const double c = 60 * capacityWh;
    const double value = c * (u.BatterySeconds() / used - base.BatterySeconds() / was);
    const Eigen::Vector4d g = c * (-u.BatterySeconds() * u.seconds / (used * used) +
                                   base.BatterySeconds() * base.seconds / (was * was));
    return Spread(m, value, g);
}

PowerModel ParsePowerModel(const std::string& text, const std::string& file) {
    auto bad = [&file](const std::string& what) { return std::runtime_error(file + ": " + what); };
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        throw bad(
            "not a power model (expected a JSON object with base_w, gpu_w, balanced_w, "
            "saving_w)");
    }
    auto finite = [&](const nlohmann::json& v, const std::string& where) {
        if (!v.is_number() || !std::isfinite(v.get<double>())) {
            throw bad(where + ": expected a number");
        }
        return v.get<double>();
    };
    PowerModel m;
    m.unknown = {};
    m.source = "read from " + file;
    for (int k = 0; k < kPowerTerms; ++k) {
        const std::string key = kPowerTermKeys[k];
        if (!j.contains(key)) {
            throw bad("no " + key +
                      " (every term is needed: a number, {\"value\": W, "
                      "\"interval\": W}, or {\"unknown\": \"why\"})");
        }
        const nlohmann::json& t = j[key];
        if (t.is_number()) {
            m.value[k] = finite(t, key);
        } else if (t.is_object() && t.contains("unknown")) {
            if (!t["unknown"].is_string() || t["unknown"].get<std::string>().empty()) {
                throw bad(key + ".unknown: expected the reason, a text");
            }
            m.unknown[static_cast<size_t>(k)] = t["unknown"].get<std::string>();
        } else if (t.is_object() && t.contains("value")) {
            m.value[k] = finite(t["value"], key + ".value");
            if (t.contains("interval")) {
                const double half = finite(t["interval"], key + ".interval");
                if (half < 0) {
                    throw bad(key + ".interval: the half-width of the 95 % interval, not below 0");
                }
                m.covariance(k, k) = (half / kNormal975) * (half / kNormal975);
            }
        } else {
            throw bad(key +
                      ": expected a number, {\"value\": W, \"interval\": W} or "
                      "{\"unknown\": \"why\"}");
        }
    }
    if (j.contains("dof") || j.contains("covariance")) {
        if (!j.contains("dof") || !j.contains("covariance")) {
            throw bad("a fitted model has both dof and covariance");
        }
        if (!j["dof"].is_number_integer() || j["dof"].get<int64_t>() < 1 ||
            j["dof"].get<int64_t>() > 100000000) {
            throw bad("dof: expected a whole number from 1");
        }
        m.dof = j["dof"].get<int>();
        const nlohmann::json& c = j["covariance"];
        if (!c.is_array() || c.size() != kPowerTerms) {
            throw bad("covariance: expected 4 rows of 4 numbers");
        }
        for (int r = 0; r < kPowerTerms; ++r) {
            if (!c[r].is_array() || c[r].size() != kPowerTerms) {
                throw bad("covariance: expected 4 rows of 4 numbers");
            }
            for (int col = 0; col < kPowerTerms; ++col) {
                m.covariance(r, col) = finite(c[r][col], "covariance");
            }
        }
        if (!m.covariance.isApprox(m.covariance.transpose()) ||
            (m.covariance.diagonal().array() < 0).any()) {
            throw bad("covariance: not a covariance (asymmetric or a negative variance)");
        }
    }
    for (int k = 0; k < kPowerTerms; ++k) {
        if (!m.Known(k)) {
            m.covariance.row(k).setZero();
            m.covariance.col(k).setZero();
        }
    }
    if (j.contains("source") && j["source"].is_string()) {
        m.source = j["source"].get<std::string>() + ", read from " + file;
    }
    return m;
}

PowerModel ReadPowerModel(const std::string& path) {
    auto unreadable = [&path](const std::string& why) {
        return std::runtime_error(path + ": the power model cannot be read (" + why + ")");
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw unreadable("a folder, not a file");
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw unreadable(std::strerror(errno ? errno : EIO));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParsePowerModel(text.str(), path);
}

std::string PowerModelJson(const PowerModel& m) {
    nlohmann::json j = nlohmann::json::object();
    for (int k = 0; k < kPowerTerms; ++k) {
        if (!m.Known(k)) {
            j[kPowerTermKeys[k]] = {{"unknown", m.unknown[static_cast<size_t>(k)]}};
        } else if (m.covariance(k, k) > 0) {
            j[kPowerTermKeys[k]] = {{"value", m.value[k]}, {"interval", m.HalfWidth(k)}};
        } else {
            j[kPowerTermKeys[k]] = m.value[k];
        }
    }
    if (m.dof > 0) {
        j["dof"] = m.dof;
        nlohmann::json c = nlohmann::json::array();
        for (int r = 0; r < kPowerTerms; ++r) {
            c.push_back(
                {m.covariance(r, 0), m.covariance(r, 1), m.covariance(r, 2), m.covariance(r, 3)});
        }
        j["covariance"] = c;
    }
    j["source"] = m.source;
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

void WritePowerModel(std::ostream& out, const PowerModel& m) {
    static const char* const kMeaning[kPowerTerms] = {
        "W with nothing else (the laptop on battery, the GPU idle)", "W per GPU node kept busy",
        "W more while the agent's scheme holds the Balanced profile",
        "W more while the backlight saving is engaged (negative: it saves)"};
    out << "power model, " << Printable(m.source);
    if (m.dof > 0) {
        out << ": " << m.readings << " readings in " << m.observations
            << " steady states, residual " << Number(m.residualW, 3) << " W, " << m.dof
            << " degrees of freedom";
    }
    out << "\n";
    for (int k = 0; k < kPowerTerms; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "  %-9s", kTermNames[k]);
        out << name;
        if (!m.Known(k)) {
            out << "unknown (" << Printable(m.unknown[static_cast<size_t>(k)]) << ")\n";
            continue;
        }
        const double half = m.HalfWidth(k);
        out << Number(m.value[k], 3);
        if (half > 0) {
            out << " +/- " << Number(half, 3);
        } else {
            out << " (exact)";
        }
        out << "  " << kMeaning[k] << "\n";
    }
    out << "  draw = base + gpu x GPU busy + balanced while boosted + saving while engaged; "
           "+/-: 95 % interval"
        << (m.dof > 0 ? " (Student's t)" : "") << "\n";
}

}  // namespace korvasim
