// The five tuning values the agent reads from the registry, and the values a run holds:
// an option's, else the scenario's registry value, else the agent's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvasim {

struct Scenario;

// Tuning values that replace the scenario's, so that thresholds can be compared on the
// same laptop.
struct Overrides {
    std::optional<uint32_t> samplingInterval;
    std::optional<uint32_t> refSamplingCount;
    std::optional<uint32_t> promoteThreshold;
    std::optional<uint32_t> demoteThreshold;
    std::optional<uint32_t> backlightThreshold;
};

// One tuning value: the command's name for it (an option, a sweep's axis), the registry
// value's name, the agent's default, and the override that sets it.
struct TuningKnob {
    const char* option;
    const char* registry;
    uint32_t agentDefault;
    std::optional<uint32_t> Overrides::*field;
};
// In the agent's order, as kTuning lists them.
enum TuningIndex : size_t {
    kSamplingKnob,
    kRefCountKnob,
    kPromoteKnob,
    kDemoteKnob,
    kBacklightKnob
};
constexpr size_t kTuningKnobs = 5;
extern const TuningKnob kTuning[kTuningKnobs];
// The knob of an option's name; null for a name that is none.
const TuningKnob* KnobOf(const std::string& option);

// The thresholds as the agent holds them (a registry value goes through
// ThresholdFromRegistry, the agent's own conversion).
struct Thresholds {
    float promote, demote, backlight;
};
// What the agent holds when the registry gives none.
extern const Thresholds kDefaultThresholds;

// The registry values a run's laptop holds, by name: the scenario's, then the overrides.
std::map<std::string, uint32_t> TuningRegistry(const Scenario& scenario,
                                               const Overrides& overrides);

// The value of every knob in force on a run's laptop.
struct Tuning {
    uint32_t values[kTuningKnobs];
    uint32_t Value(const TuningKnob& knob) const { return values[&knob - kTuning]; }
    Thresholds Held() const;
};
Tuning TuningInForce(const Scenario& scenario, const Overrides& overrides);

}  // namespace korvasim
