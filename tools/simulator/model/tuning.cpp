/*
 * Settles the tuning values of a run from three layers. TuningRegistry puts the overrides on top
 * of the scenario's values, TuningInForce fills what is still absent from the defaults, and
 * Tuning::Held turns the thresholds into what the agent compares with. All of them rely on
 * kTuning, whose row order must match TuningIndex because values are found by position.
 */
#include "model/tuning.h"

#include "agent/core/policy.h"
#include "agent/core/settings.h"
#include "scenario/scenario.h"

namespace korvasim {

// A default of the agent's is a value the registry can hold.
static_assert(static_cast<float>(static_cast<uint32_t>(kDefaultPromoteThreshold)) ==
                  kDefaultPromoteThreshold &&
              static_cast<float>(static_cast<uint32_t>(kDefaultDemoteThreshold)) ==
                  kDefaultDemoteThreshold &&
              static_cast<float>(static_cast<uint32_t>(kDefaultBacklightThreshold)) ==
                  kDefaultBacklightThreshold);

const Thresholds kDefaultThresholds = {kDefaultPromoteThreshold, kDefaultDemoteThreshold,
                                       kDefaultBacklightThreshold};

const TuningKnob kTuning[kTuningKnobs] = {
    {"sampling-interval", "SamplingInterval", kDefaultSamplingInterval,
     &Overrides::samplingInterval},
    {"ref-sampling-count", "RefSamplingCount", kDefaultRefSamplingCount,
     &Overrides::refSamplingCount},
    {"promote", "PromoteThreshold", static_cast<uint32_t>(kDefaultPromoteThreshold),
     &Overrides::promoteThreshold},
    {"demote", "DemoteThreshold", static_cast<uint32_t>(kDefaultDemoteThreshold),
     &Overrides::demoteThreshold},
    {"backlight", "BacklightThreshold", static_cast<uint32_t>(kDefaultBacklightThreshold),
     &Overrides::backlightThreshold},
};

// The pointer leads into kTuning itself, which Tuning::Value needs: it gets the index from the
// address, so a copy of the knob would not do.
const TuningKnob* KnobOf(const std::string& option) {
    for (const TuningKnob& k : kTuning) {
        if (option == k.option) {
            return &k;
        }
    }
    return nullptr;
}

std::map<std::string, uint32_t> TuningRegistry(const Scenario& scenario,
                                               const Overrides& overrides) {
    std::map<std::string, uint32_t> values;
    for (const TuningValue& t : scenario.tuning) {
        values[t.name] = t.value;  // the last one, as the registry keeps it
    }
    for (const TuningKnob& k : kTuning) {
        // Presence counts, not the value: an override of 0 still replaces the scenario's. With 30
        // and then 40 in the scenario and an override of 0, the map ends up with 0.
        if (const std::optional<uint32_t>& v = overrides.*k.field) {
            values[k.registry] = *v;
        }
    }
    return values;
}

Tuning TuningInForce(const Scenario& scenario, const Overrides& overrides) {
    const std::map<std::string, uint32_t> registry = TuningRegistry(scenario, overrides);
    Tuning t{};
    for (size_t i = 0; i < kTuningKnobs; ++i) {
        auto it = registry.find(kTuning[i].registry);
        // The default applies only when the name is absent; a registry value of 0 is kept as 0.
        t.values[i] = it == registry.end() ? kTuning[i].agentDefault : it->second;
    }
    return t;
}

// The values stay in registry form until here; the sampling interval and count need no conversion
// and are read from the array.
Thresholds Tuning::Held() const {
    return {ThresholdFromRegistry(values[kPromoteKnob]), ThresholdFromRegistry(values[kDemoteKnob]),
            ThresholdFromRegistry(values[kBacklightKnob])};
}

}  // namespace korvasim
