// The laptop's battery.
#include "sim/battery_model.h"

#include <algorithm>
#include <cmath>
#include "sim/kernel_objects.h"

namespace sim {

namespace {

uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A uniform number in (0, 1), never 0, from 53 random bits.
double Uniform(uint64_t bits) {
    return (static_cast<double>(bits >> 11) + 0.5) / 9007199254740992.0;
}

}  // namespace

double Battery::Noise(uint64_t seed, uint64_t refresh) {
    // Each refresh's noise is drawn from its own number, so that it does not depend on
    // how often, or whether, anyone read the battery in between.
    const uint64_t a = Mix(Mix(seed) ^ Mix(refresh * 2 + 1));
    const uint64_t b = Mix(a);
    return std::sqrt(-2.0 * std::log(Uniform(a))) *
           std::cos(2.0 * 3.14159265358979323846 * Uniform(b));
}

void Battery::Install(const Ground& ground) {
    State s;
    s.ground = ground;
    s.ground.updateMs = std::max<uint64_t>(1, ground.updateMs);
    s.remainingWh = std::clamp(ground.startWh, 0.0, ground.capacityWh);
    s.reportedWh = s.remainingWh;
    s.last = s.origin = Machine::Current().Now();
    model_ = s;
    recorded_.clear();
}

void Battery::Replay(std::vector<Recorded> readings) {
    model_.reset();
    recorded_ = std::move(readings);
}

void Battery::SetDraw(double watts, bool draining) {
    if (!model_) {
        return;
    }
    const uint64_t now = Machine::Current().Now();
    Advance(now);
    State& s = *model_;
    s.drawW = watts;
    s.draining = draining;
    // A laptop that was running before the scenario began has a rate to tell from the
    // start: the draw then, with noise of its own.
    if (s.refreshes == 0 && now == s.origin && draining) {
        s.rateW = Report(s, watts, 0);
    }
}

double Battery::Report(const State& s, double meanW, uint64_t refresh) {
    const double noisy = meanW + s.ground.noiseW * Noise(s.ground.seed, refresh);
    // A rate below nothing would read as a charge, which nothing here causes.
    return std::max(0.0, std::round(noisy / s.ground.rateStepW) * s.ground.rateStepW);
}

void Battery::Integrate(uint64_t to) {
    State& s = *model_;
    if (to <= s.last) {
        return;
    }
    const double seconds = static_cast<double>(to - s.last) / 1000.0;
    if (s.draining) {
        s.periodJoules += s.drawW * seconds;
        s.periodSeconds += seconds;
        s.remainingWh = std::max(0.0, s.remainingWh - s.drawW * seconds / 3600.0);
    }
    s.last = to;
}

void Battery::Advance(uint64_t now) {
    State& s = *model_;
    for (;;) {
        const uint64_t boundary = s.origin + (s.refreshes + 1) * s.ground.updateMs;
        if (boundary > now) {
            break;
        }
        Integrate(boundary);
        ++s.refreshes;
        if (s.periodSeconds > 0) {
            s.rateW = Report(s, s.periodJoules / s.periodSeconds, s.refreshes);
        } else {
            s.rateW.reset();
        }
        s.reportedWh = s.remainingWh;
        s.periodJoules = 0;
        s.periodSeconds = 0;
    }
    Integrate(now);
}

double Battery::TrueRemainingWh() {
    if (!model_) {
        return 0;
    }
    Advance(Machine::Current().Now());
    return model_->remainingWh;
}

Battery::Answer Battery::Read() {
    Machine& m = Machine::Current();
    const bool mains = m.Model<PowerSupply>().acLineStatus == 1;
    Answer a;
    auto mwh = [](double wh) {
        return static_cast<uint32_t>(std::llround(std::clamp(wh, 0.0, 4e6) * 1000.0));
    };
    if (model_) {
        Advance(m.Now());
        const State& s = *model_;
        a.present = true;
        a.fullMWh = mwh(s.ground.capacityWh);
        a.remainingMWh = mwh(s.reportedWh);
        if (mains) {
            a.charging = a.remainingMWh < a.fullMWh;
            if (!a.charging) {
                a.rateMw = 0;
            }
        } else {
            a.discharging = true;
            if (s.rateW) {
                a.rateMw = -static_cast<int32_t>(std::llround(*s.rateW * 1000.0));
            }
        }
        return a;
    }
    if (recorded_.empty()) {
        return a;  // no battery
    }
    const uint64_t now = m.Now();
    auto it = std::upper_bound(recorded_.begin(), recorded_.end(), now,
                               [](uint64_t t, const Recorded& r) { return t < r.at; });
    const Recorded& r = it == recorded_.begin() ? recorded_.front() : *std::prev(it);
    a.present = r.present;
    if (!r.present) {
        return a;
    }
    a.fullMWh = r.fullWh ? mwh(*r.fullWh) : 0;
    a.remainingMWh = r.remainingWh ? mwh(*r.remainingWh) : 0;
    if (r.rateW) {
        a.rateMw = -static_cast<int32_t>(std::llround(std::clamp(*r.rateW, -2e6, 2e6) * 1000.0));
    }
    a.discharging = !mains && (!r.rateW || *r.rateW > 0);
    a.charging = mains && r.rateW && *r.rateW < 0;
    return a;
}

}  // namespace sim
