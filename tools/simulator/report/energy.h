// The power model and a run's energy figures as the reports show them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "energy/power_model.h"

namespace korvasim {

// The single run's energy lines for the summary, and the same as a JSON object.
void WriteEnergy(std::ostream& out, const PowerModel& m, const EnergyUse& u,
                 std::optional<double> capacityWh);
// The same figures a line each, without the summary's columns, for the plot's text.
std::vector<std::string> EnergyLines(const PowerModel& m, const EnergyUse& u,
                                     std::optional<double> capacityWh);
nlohmann::json EnergyJson(const PowerModel& m, const EnergyUse& u,
                          std::optional<double> capacityWh);
nlohmann::json EstimateJson(const Estimate& e);

// The model for a person: a line per term, and where it came from.
void WritePowerModel(std::ostream& out, const PowerModel& m);

}  // namespace korvasim
