// The laptop's power model for a run or a sweep: read from a file, or fitted to the
// recordings' battery readings and the simulated batteries' draw.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "energy/fit.h"
#include "energy/power_model.h"
#include "model/tuning.h"
#include "scenario/scenario.h"

namespace korvasim {

// The battery readings a recording holds, with what the agent had applied then and the
// scenario's GPU work at that moment. Readings without a rate, without the agent's state,
// or with the battery charging or absent break the sequence.
void AddRecording(DrawFit& fit, const Scenario& s);

// What the power model and the battery figures take from one scenario: the readings the
// fit uses (a recording's, or a simulated battery's in a run with the values in force)
// and the battery's full charge. A sweep keeps it per scenario, so that a sweep cut into
// pieces fits its model where the pieces are merged, from every scenario's readings.
struct BatteryEvidence {
    enum class Source { kNone, kRecording, kSimulatedBattery };
    Source source = Source::kNone;
    DrawFit fit;  // this scenario's readings alone
    std::optional<double> capacityWh;
};
// With `readings` false only the capacity is taken (a model from a file needs no fit);
// a simulated battery's readings cost a full run with `overrides`.
BatteryEvidence EvidenceOf(const Scenario& s, const Overrides& overrides, bool readings = true);

// The model fitted to the evidence of these scenarios, in this order. One laptop is
// assumed.
PowerModel FittedModel(const std::vector<const BatteryEvidence*>& evidence);

// The model a run or sweep uses: the file's when one is given; otherwise fitted from the
// scenarios' evidence.
PowerModel LaptopModel(const std::vector<Scenario>& scenarios, const Overrides& overrides,
                       const std::string& modelFile);

// The battery's full charge: the simulated battery's, else the last one a recording read.
std::optional<double> CapacityWh(const Scenario& s);

}  // namespace korvasim
