// The laptop's battery.
#include "sim/battery_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sim/kernel_objects.h"
#include "sim/processor_model.h"
#include "sim/seeded.h"

namespace sim {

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
    Machine& m = Machine::Current();
    if (model_->draw) {
        m.misuse.push_back("Battery::SetDraw on a laptop whose draw the machine computes");
        return;
    }
    const uint64_t now = m.Now();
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

void Battery::Describe(const Draw& draw) {
    if (!model_) {
        return;
    }
    Machine& m = Machine::Current();
    Advance(m.Now());
    model_->draw = draw;
    model_->inputs = DrawInputs{};
    model_->journalSeen = SIZE_MAX;  // so that the state is read now
    Refresh(m);
    m.WatchClock(*this);
}

void Battery::SetAsleep(bool asleep) {
    if (model_) {
        model_->asleep = asleep;
    }
}

void Battery::Refresh(Machine& m) {
    State& s = *model_;
    const bool draining = m.Model<PowerSupply>().acLineStatus == 0 && !s.asleep;
    DrawInputs next = ReadDrawInputs(m, *s.draw, draining, s.inputs);
    // A moment the journal recorded a change at is one the battery takes stock at, as it
    // always did when told the draw at each of them: the figures then add up to the bit.
    const size_t entries = m.journal.Entries().size();
    const uint64_t callNs = s.draw->cpuW != 0 ? m.Model<Processors>().CallNs() : 0;
    if (!DrawInputsDiffer(*s.draw, s.inputs, next) && entries == s.journalSeen &&
        callNs == s.callNsSeen) {
        return;
    }
    const uint64_t now = m.Now();
    Advance(now);
    if (callNs != s.callNsSeen && draining) {
        // The calls of this moment ran on a busy processor at the clock of now.
        const double seconds = static_cast<double>(callNs - s.callNsSeen) / 1e9;
        Drain(seconds * ProcessorJoulesPerSecond(*s.draw, next), 0, static_cast<double>(now));
    }
    s.inputs = std::move(next);
    s.varies = DrawVaries(*s.draw, s.inputs);
    s.drawW = DrawWatts(*s.draw, s.inputs, now);
    s.draining = draining;
    s.journalSeen = entries;
    s.callNsSeen = callNs;
    if (s.refreshes == 0 && now == s.origin && draining) {
        s.rateW = Report(s, s.drawW, 0);
    }
}

void Battery::ClockMoves(Machine& m, uint64_t) {
    if (model_ && model_->draw) {
        Refresh(m);
    }
}

double Battery::Report(const State& s, double meanW, uint64_t refresh) {
    const double noisy = meanW + s.ground.noiseW * Noise(s.ground.seed, refresh);
    // A rate below nothing would read as a charge, which nothing here causes.
    return std::max(0.0, std::round(noisy / s.ground.rateStepW) * s.ground.rateStepW);
}

void Battery::Drain(double joules, double seconds, double fromMs) {
    State& s = *model_;
    s.periodJoules += joules;
    s.periodSeconds += seconds;
    s.drawnJoules += joules;
    const double left = s.remainingWh - joules / 3600.0;
    if (left < 0 && !s.flatAt) {
        // The draw was steady over the piece: it ran out the share of the way through the
        // piece that what was left is of what the piece drew.
        s.flatAt = fromMs + seconds * 1000.0 * (s.remainingWh * 3600.0 / joules);
    }
    s.remainingWh = std::max(0.0, left);
}

void Battery::Integrate(uint64_t to) {
    State& s = *model_;
    if (to <= s.last) {
        return;
    }
    if (s.draining) {
        if (s.draw && s.varies) {
            // The draw holds for a second of the clock at most.
            for (uint64_t from = s.last; from < to;) {
                const uint64_t next = std::min(to, (from / 1000 + 1) * 1000);
                const double seconds = static_cast<double>(next - from) / 1000.0;
                Drain(DrawWatts(*s.draw, s.inputs, from) * seconds, seconds,
                      static_cast<double>(from));
                from = next;
            }
        } else {
            const double seconds = static_cast<double>(to - s.last) / 1000.0;
            Drain(s.drawW * seconds, seconds, static_cast<double>(s.last));
        }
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

void Battery::Bring(Machine& m) {
    if (model_->draw) {
        Refresh(m);
    }
    Advance(m.Now());
}

double Battery::TrueRemainingWh() {
    if (!model_) {
        return 0;
    }
    Bring(Machine::Current());
    return model_->remainingWh;
}

double Battery::DrawNow() {
    if (!model_) {
        return 0;
    }
    Machine& m = Machine::Current();
    Bring(m);
    const State& s = *model_;
    return s.draw ? DrawWatts(*s.draw, s.inputs, m.Now()) : s.drawW;
}

double Battery::DrawnWh() {
    if (!model_) {
        return 0;
    }
    Bring(Machine::Current());
    return model_->drawnJoules / 3600.0;
}

std::optional<double> Battery::FlatAt() {
    if (!model_) {
        return std::nullopt;
    }
    Bring(Machine::Current());
    return model_->flatAt;
}

Battery::Answer Battery::Read() {
    Machine& m = Machine::Current();
    const bool mains = m.Model<PowerSupply>().acLineStatus == 1;
    Answer a;
    auto mwh = [](double wh) {
        return static_cast<uint32_t>(std::llround(std::clamp(wh, 0.0, 4e6) * 1000.0));
    };
    if (model_) {
        Bring(m);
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
