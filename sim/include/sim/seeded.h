// Seeded numbers of the simulated machine: each drawn from its own seed and index, so that
// a run repeats and a number does not depend on how often, or whether, anything else was
// drawn before it.
#pragma once

#include <cstdint>

namespace sim {

// splitmix64's finalizer, after its increment.
inline uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A uniform number in (0, 1), never 0, from 53 random bits.
inline double Uniform(uint64_t bits) {
    return (static_cast<double>(bits >> 11) + 0.5) / 9007199254740992.0;
}

}  // namespace sim
