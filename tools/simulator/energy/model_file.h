// A power model as a file, to use one laptop's model for another run.
#pragma once

#include <string>

#include "energy/power_model.h"

namespace korvasim {

// A model file: {"base_w": 6.1, "gpu_w": {"value": 8, "interval": 0.4},
//   "balanced_w": {"unknown": "reason"}, ...}; a bare number is exact, "interval" is the
// half-width of a 95 % interval. A written fit also holds its covariance and degrees of
// freedom, so that it reads back the same. Errors are thrown as std::runtime_error naming
// the file and the fault.
PowerModel ReadPowerModel(const std::string& path);
PowerModel ParsePowerModel(const std::string& text, const std::string& file);
std::string PowerModelJson(const PowerModel& m);

}  // namespace korvasim
