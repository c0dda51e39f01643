// The end-to-end check of the battery figures on one simulated laptop whose draw is known:
// korva-record records it while the agent runs, the model is fitted from that recording,
// and a sweep of the recording gives a combination's energy, which a full run of the
// laptop with that combination and the true draw checks.
#pragma once

#include <cmath>
#include <cstdint>

#include <Eigen/Dense>

#include "energy/power_model.h"
#include "laptop/run.h"
#include "scenario/scenario.h"

namespace batteryproof {

struct LaptopProof {
    uint64_t seed = 0;
    korvasim::Scenario laptop;   // with its simulated battery, the ground truth
    Eigen::Vector4d truth;       // W, by PowerTerm
    korvasim::PowerModel model;  // fitted from the recording
    korvasim::Overrides combination;
    korvasim::Estimate sweepWh;  // the sweep's energy for the combination
    double trueWh = 0;           // the full run's energy with the true draw
    bool Covers(int term) const {
        return model.Known(term) &&
               std::fabs(model.value[term] - truth[term]) <= model.HalfWidth(term);
    }
    bool EnergyCovered() const {
        return sweepWh.Known() && sweepWh.low <= trueWh && trueWh <= sweepWh.high;
    }
};

// A laptop on battery with the agent's scheme active for `duration` seconds: quiet spells
// and programs with GPU work of random strength, and a battery whose terms and noise come
// from the seed.
korvasim::Scenario ProofLaptop(uint64_t seed, double duration);

// Records the laptop each second while the agent runs, fits the model from the recording,
// sweeps the recording over one combination of thresholds (chosen by the seed) and runs
// the laptop with that combination in full.
LaptopProof ProveLaptop(uint64_t seed, double duration);

}  // namespace batteryproof
