// A scenario as text, every field a recording fills (of a modelled battery only whether
// there is one), so that two scenarios can be compared whole and a difference shown.
#pragma once

#include <string>

#include "scenario/scenario.h"

namespace test {

std::string ScenarioText(const korvasim::Scenario& s);

}  // namespace test
