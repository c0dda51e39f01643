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

// The model a run or sweep uses: the file's when one is given; otherwise fitted from the
// scenarios' recorded battery readings, and, for a scenario that has none but a simulated
// battery, from a run of it with the values in force (`overrides`). One laptop is assumed.
PowerModel LaptopModel(const std::vector<Scenario>& scenarios, const Overrides& overrides,
                       const std::string& modelFile);

// The battery's full charge: the simulated battery's, else the last one a recording read.
std::optional<double> CapacityWh(const Scenario& s);

}  // namespace korvasim
