// Runs the real agent on the simulated laptop that a scenario describes.
#pragma once

#include <cstdint>
#include <optional>

#include "scenario.h"
#include "timeline.h"

namespace korvasim {

// Tuning values that replace the scenario's, so that thresholds can be compared on the
// same laptop.
struct Overrides {
    std::optional<uint32_t> samplingInterval;
    std::optional<uint32_t> refSamplingCount;
    std::optional<uint32_t> promoteThreshold;
    std::optional<uint32_t> demoteThreshold;
    std::optional<uint32_t> backlightThreshold;
};

Run RunScenario(const Scenario& scenario, const Overrides& overrides = {});

}  // namespace korvasim
