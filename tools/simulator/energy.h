// The laptop's power model for a run or a sweep, and the energy figures as the reports
// show them. Every figure is made in power_model.cpp from a meter's totals.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "power_model.h"
#include "laptop/run.h"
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

// The single run's energy lines for the summary, and the same as a JSON object.
void WriteEnergy(std::ostream& out, const PowerModel& m, const EnergyUse& u,
                 std::optional<double> capacityWh);
// The same figures a line each, without the summary's columns, for the plot's text.
std::vector<std::string> EnergyLines(const PowerModel& m, const EnergyUse& u,
                                     std::optional<double> capacityWh);
nlohmann::json EnergyJson(const PowerModel& m, const EnergyUse& u,
                          std::optional<double> capacityWh);
nlohmann::json EstimateJson(const Estimate& e);

}  // namespace korvasim
