// The battery figures' end-to-end check over many simulated laptops (bench/README.md):
//   korva-bench-battery-proof SEEDS [SECONDS]
// Each laptop (seeds 1 to SEEDS, SECONDS of use each, 600 by default) is recorded by
// korva-record while the agent runs, its model fitted from the recording, and a sweep of
// the recording over one combination checked against a full run with the true draw.
// Prints, per term and for the sweep's energy, how often the 95 % interval held the
// truth, with a 95 % interval (Wilson's) for that rate itself.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "battery_proof.h"
#include "energy/power_model.h"

namespace {

// Wilson's score interval for a proportion, 95 %: honest at rates near 1, where the
// normal approximation's interval would reach past it.
void Wilson(int hits, int n, double& low, double& high) {
    const double z = 1.959963984540054, p = static_cast<double>(hits) / n;
    const double centre = (p + z * z / (2 * n)) / (1 + z * z / n);
    const double half = z * std::sqrt(p * (1 - p) / n + z * z / (4.0 * n * n)) / (1 + z * z / n);
    low = centre - half;
    high = centre + half;
}

void Line(const char* name, int hits, int n, int laptops) {
    if (n == 0) {
        std::printf("%-12s never known on the %d laptops\n", name, laptops);
        return;
    }
    double low, high;
    Wilson(hits, n, low, high);
    std::printf(
        "%-12s %4d of %4d covered: %5.1f %% (95 %% interval %5.1f to %5.1f %%); known on %d of %d "
        "laptops\n",
        name, hits, n, 100.0 * hits / n, 100 * low, 100 * high, n, laptops);
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long seeds = argc >= 2 ? std::strtol(argv[1], &end, 10) : 0;
    double seconds = 600;
    bool ok = argc >= 2 && argc <= 3 && end && *end == 0 && seeds > 0;
    if (ok && argc == 3) {
        seconds = std::strtod(argv[2], &end);
        ok = *end == 0 && seconds >= 60 && seconds <= 86400;
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: korva-bench-battery-proof SEEDS [SECONDS]\n"
                     "  SEEDS: laptops to check (seeds 1 to SEEDS), at least 1\n"
                     "  SECONDS: each laptop's use, 60 to 86400 (600 if not given)\n");
        return 2;
    }
    int covered[korvasim::kPowerTerms] = {}, known[korvasim::kPowerTerms] = {};
    int energyCovered = 0, energyKnown = 0;
    for (long seed = 1; seed <= seeds; ++seed) {
        const batteryproof::LaptopProof p =
            batteryproof::ProveLaptop(static_cast<uint64_t>(seed), seconds);
        for (int k = 0; k < korvasim::kPowerTerms; ++k) {
            known[k] += p.model.Known(k);
            covered[k] += p.Covers(k);
        }
        energyKnown += p.sweepWh.Known();
        energyCovered += p.EnergyCovered();
        std::fprintf(stderr, "\r%ld of %ld laptops", seed, seeds);
    }
    std::fprintf(stderr, "\n");
    std::printf("%ld laptops of %.0f s each, recorded each second while the agent ran\n", seeds,
                seconds);
    for (int k = 0; k < korvasim::kPowerTerms; ++k) {
        Line(korvasim::kPowerTermKeys[k], covered[k], known[k], static_cast<int>(seeds));
    }
    Line("sweep Wh", energyCovered, energyKnown, static_cast<int>(seeds));
    return 0;
}
