// A scenario of a simulated laptop for the runner's tests.
#pragma once

#include <string>

#include "scenario/scenario.h"

namespace quietlaptop {

// A laptop on battery with the agent's scheme active, a quiet editor on screen and what
// `extra` adds at the top level of the scenario.
korvasim::Scenario Laptop(const std::string& extra, const std::string& processes = "");

}  // namespace quietlaptop
