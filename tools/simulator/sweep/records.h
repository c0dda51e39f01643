// What a sweep's runs send and keep as JSON, written and read in this one place: a run's
// figures (with what its energy is made of), and what the battery figures take from a
// scenario (the fit's readings, the full charge). The worker processes send figures this
// way, and a sweep's pieces carry both (sweep/partial.h), so that a field added to one
// of these structures is added here once and reaches every machine a sweep runs on.
// JSON gives every finite double back as it was.
#pragma once

#include <nlohmann/json.hpp>

#include "energy/laptop_model.h"
#include "energy/power_model.h"
#include "sweep/objective.h"

namespace korvasim {

// Each FromJson throws nlohmann::json::exception on JSON that is not one.
nlohmann::json FiguresJson(const Figures& f);
Figures FiguresFromJson(const nlohmann::json& j);
nlohmann::json EnergyUseJson(const EnergyUse& u);
EnergyUse EnergyUseFromJson(const nlohmann::json& j);
nlohmann::json EvidenceJson(const BatteryEvidence& e);
BatteryEvidence EvidenceFromJson(const nlohmann::json& j);

// One line of JSON, its text as it came (bytes that are not UTF-8 become U+FFFD).
std::string JsonLine(const nlohmann::json& j);

}  // namespace korvasim
