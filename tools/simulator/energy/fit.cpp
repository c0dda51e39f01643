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
#include "energy/fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include <Eigen/Dense>

namespace korvasim {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
using Sample = DrawFit::Sample;

// The readings kept, as the refreshes seen in each steady state: a new one where the
// value changed, or where a kept run of readings began.
struct SteadyStates {
    std::map<std::tuple<double, bool, bool>, std::vector<double>> refreshes;
    size_t readings = 0;
    double step = kInfinity;  // the smallest change of the value: the battery's step
};

SteadyStates Steady(const std::vector<Sample>& samples) {
    SteadyStates out;
    double spacing = 0;
    std::vector<double> gaps;       // between consecutive changes of the value
    double lastChange = kInfinity;  // none yet
    for (size_t i = 1; i < samples.size(); ++i) {
        const Sample& a = samples[i - 1];
        const Sample& b = samples[i];
        if (b.afterBreak) {
            lastChange = kInfinity;
            continue;
        }
        spacing = std::max(spacing, b.at - a.at);
        if (b.rate != a.rate) {
            out.step = std::min(out.step, std::fabs(b.rate - a.rate));
            if (!std::isinf(lastChange)) {
                gaps.push_back(b.at - lastChange);
            }
            lastChange = b.at;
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

    size_t from = 0;  // first reading of the current state within the unbroken stretch
    size_t stretch = 0;
    int changes = 0;  // of the value since `from`, after it
    bool keptBefore = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        if (s.afterBreak) {
            stretch = from = i;
            changes = 0;
        } else if (s.state != samples[i - 1].state) {
            from = i;
            changes = 0;
        } else if (s.rate != samples[i - 1].rate) {
            ++changes;
        }
        // The state held since the reading before `from` at the latest: held over the
        // lookback only when that reading is itself far enough back.
        const bool heldSinceStart = from == stretch;
        const double heldFrom = heldSinceStart ? samples[stretch].at : samples[from - 1].at;
        const bool keep = changes >= 2 || s.at - heldFrom >= lookback;
        if (keep) {
            std::vector<double>& g =
                out.refreshes[{s.state.gpuBusy, s.state.balanced, s.state.saving}];
            if (!keptBefore || i == from || s.rate != samples[i - 1].rate) {
                g.push_back(s.rate);
            }
            ++out.readings;
        }
        keptBefore = keep;
    }
    return out;
}

// Each state's mean has the refreshes' scatter over their number, and the rounding to
// the battery's step, which repeats alike in one state and does not average out.
struct Design {
    Eigen::MatrixXd x;  // a row per state: the terms' inputs
    Eigen::VectorXd y, count;
    double scatter = 0;
    int scatterDof = 0;
};

Design DesignOf(const SteadyStates& states) {
    const Eigen::Index n = static_cast<Eigen::Index>(states.refreshes.size());
    Design d{Eigen::MatrixXd(n, kPowerTerms), Eigen::VectorXd(n), Eigen::VectorXd(n)};
    Eigen::Index row = 0;
    for (const auto& [state, refreshes] : states.refreshes) {
        d.x.row(row) << 1.0, std::get<0>(state), std::get<1>(state) ? 1.0 : 0.0,
            std::get<2>(state) ? 1.0 : 0.0;
        double sum = 0;
        for (double v : refreshes) {
            sum += v;
        }
        d.y[row] = sum / static_cast<double>(refreshes.size());
        for (double v : refreshes) {
            d.scatter += (v - d.y[row]) * (v - d.y[row]);
        }
        d.scatterDof += static_cast<int>(refreshes.size()) - 1;
        d.count[row] = static_cast<double>(refreshes.size());
        ++row;
    }
    return d;
}

void AllUnknown(PowerModel& m, const std::string& reason) {
    for (auto& u : m.unknown) {
        u = reason;
    }
}

// Terms whose input never changed cannot be told from the base draw: the terms left.
std::vector<int> ChangingTerms(const Eigen::MatrixXd& x, PowerModel& m) {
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
            m.unknown[kBaseTerm] = std::string("cannot be told from the ") + kPowerTermNames[k] +
                                   " term: " + kAlways[k];
        }
    }
    return terms;
}

// With the base term unknown, every term still known shares its reason.
bool BaseUnknown(PowerModel& m, const std::vector<int>& terms) {
    if (m.Known(kBaseTerm)) {
        return false;
    }
    for (int k : terms) {
        if (m.Known(k)) {
            m.unknown[static_cast<size_t>(k)] = m.unknown[kBaseTerm];
        }
    }
    return true;
}

Eigen::MatrixXd Columns(const Eigen::MatrixXd& x, const std::vector<int>& terms) {
    Eigen::MatrixXd sub(x.rows(), static_cast<Eigen::Index>(terms.size()));
    for (size_t j = 0; j < terms.size(); ++j) {
        sub.col(static_cast<Eigen::Index>(j)) = x.col(terms[j]);
    }
    return sub;
}

// Inputs that move together (the saving engaged exactly while boosted, say) cannot be
// told apart: the columns the pivoting leaves beyond the rank, and the kept terms the
// dropped one's input is made of, which share its fate. The terms left.
std::vector<int> SeparableTerms(const Eigen::MatrixXd& x, const std::vector<int>& terms,
                                PowerModel& m) {
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(Columns(x, terms));
    qr.setThreshold(1e-9);
    const Eigen::Index rank = qr.rank();
    if (rank >= static_cast<Eigen::Index>(terms.size())) {
        return terms;
    }
    std::vector<int> kept, dropped;
    for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(terms.size()); ++j) {
        const int term = terms[static_cast<size_t>(qr.colsPermutation().indices()[j])];
        (j < rank ? kept : dropped).push_back(term);
    }
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> keptQr(Columns(x, kept));
    std::array<std::string, kPowerTerms> reasons;
    for (int d : dropped) {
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
                    others += (others.empty() ? "" : " and ") + std::string(kPowerTermNames[o]);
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
    return left;
}

// Weighted least squares over the terms left, with their covariance.
void Solve(const Design& d, const std::vector<int>& terms, double step, PowerModel& m) {
    const Eigen::Index n = d.x.rows(), p = static_cast<Eigen::Index>(terms.size());
    const double refreshVariance = d.scatterDof > 0 ? d.scatter / d.scatterDof : 0.0;
    const double rounding = std::isinf(step) ? 0.0 : step * step / 12;
    if (refreshVariance <= 0 && rounding <= 0) {
        AllUnknown(m, "the battery's rate never changed, so its scatter cannot be told");
        return;
    }
    const Eigen::MatrixXd sub = Columns(d.x, terms);
    const Eigen::VectorXd weight =
        (refreshVariance / d.count.array() + rounding).inverse().matrix();
    const Eigen::MatrixXd xtw = sub.transpose() * weight.asDiagonal();
    const Eigen::MatrixXd normal = xtw * sub;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(normal);
    const Eigen::VectorXd beta = ldlt.solve(xtw * d.y);
    Eigen::MatrixXd inverse = ldlt.solve(Eigen::MatrixXd::Identity(p, p));
    // Degrees of freedom of the scatter's estimate; none: the rounding alone, taken as known.
    m.dof = d.scatterDof;
    // Draw that the terms do not explain (a draw that is not linear in them, something
    // unmodelled) shows as residuals beyond the scatter: the intervals widen by it.
    const Eigen::VectorXd residual = d.y - sub * beta;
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
}

std::string TooFew(Eigen::Index n, size_t needed) {
    return "too few readings: " + std::to_string(n) + " steady states, at least " +
           std::to_string(needed) + " needed";
}

}  // namespace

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

void DrawFit::Append(const DrawFit& other) {
    const size_t first = samples_.size();
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
    if (first < samples_.size()) {
        samples_[first].afterBreak = true;
    }
    broken_ = true;
}

DrawFit DrawFit::OfSamples(std::vector<Sample> samples) {
    DrawFit fit;
    fit.samples_ = std::move(samples);
    return fit;
}

PowerModel DrawFit::Finish(const std::string& source) const {
    PowerModel m;
    m.unknown = {};
    m.source = source;
    const SteadyStates states = Steady(samples_);
    m.readings = states.readings;
    const Design d = DesignOf(states);
    const Eigen::Index n = d.x.rows();
    m.observations = states.refreshes.size();
    if (n == 0) {
        AllUnknown(m, samples_.empty() ? "no battery reading with a rate while on battery"
                                       : "no battery reading taken in a steady state");
        return m;
    }
    std::vector<int> terms = ChangingTerms(d.x, m);
    if (BaseUnknown(m, terms)) {
        return m;
    }
    // Fewer steady states than terms: nothing tells them apart, whatever moved together.
    if (n < static_cast<Eigen::Index>(terms.size())) {
        AllUnknown(m, TooFew(n, terms.size()));
        return m;
    }
    terms = SeparableTerms(d.x, terms, m);
    if (BaseUnknown(m, terms)) {
        return m;
    }
    if (n < static_cast<Eigen::Index>(terms.size())) {
        AllUnknown(m, TooFew(n, terms.size()));
        return m;
    }
    Solve(d, terms, states.step, m);
    return m;
}

}  // namespace korvasim
