#include <gtest/gtest.h>

#include "energy/power_model.h"
#include "support/battery_proof.h"

namespace {

using korvasim::kPowerTermKeys;
using korvasim::kPowerTerms;

// End to end on simulated laptops whose draw is known: korva-record records each one while
// the agent runs, the model is fitted from the recording alone, and a sweep of the
// recording gives a combination's energy. Each term's 95 % interval holds the true term,
// and the sweep's interval the energy a full run with that combination truly draws, in at
// least nine cases of ten. bench/battery_proof.cpp runs the same over many more laptops.
TEST(BatteryProof, RecordedFitsAndSweepsHoldTheTruth) {
    constexpr int kLaptops = 30;
    int covered[kPowerTerms] = {}, known[kPowerTerms] = {};
    int energyCovered = 0, energyKnown = 0;
    for (uint64_t seed = 1; seed <= kLaptops; ++seed) {
        const batteryproof::LaptopProof p = batteryproof::ProveLaptop(seed, 600);
        for (int k = 0; k < kPowerTerms; ++k) {
            known[k] += p.model.Known(k);
            covered[k] += p.Covers(k);
        }
        energyKnown += p.sweepWh.Known();
        energyCovered += p.EnergyCovered();
        // A figure the recording cannot tell is unknown only for a term it never saw move.
        if (!p.sweepWh.Known()) {
            EXPECT_NE(p.sweepWh.unknown.find("balanced"), std::string::npos)
                << "seed " << seed << ": " << p.sweepWh.unknown;
        }
    }
    for (int k = 0; k < kPowerTerms; ++k) {
        // The agent does not boost on every laptop (its programs' GPU work is random), so
        // the Balanced term is sometimes unknown; the others always move.
        EXPECT_GE(known[k], k == korvasim::kBalancedTerm ? kLaptops / 2 : kLaptops)
            << kPowerTermKeys[k];
        EXPECT_GE(covered[k] * 10, known[k] * 9)
            << kPowerTermKeys[k] << " " << covered[k] << " of " << known[k];
    }
    EXPECT_GE(energyKnown, kLaptops / 2);
    EXPECT_GE(energyCovered * 10, energyKnown * 9) << energyCovered << " of " << energyKnown;
}

}  // namespace
