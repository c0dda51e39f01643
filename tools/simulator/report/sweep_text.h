// What the sweep's table, CSV and chart say alike: the figures as text, the values in
// force, and the energy figures of a combination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "energy/power_model.h"
#include "sweep/sweep.h"

namespace korvasim {
namespace sweeptext {

std::string Fixed(double v, int decimals = 1);
// A difference from the values in force: signed, and "0" when it rounds to nothing.
std::string Signed(double v, int decimals = 1);
std::string Delay(const Figures& f);
// The longest wait for the boost, when its need began and, over several scenarios, where.
std::string LongestWait(const Sweep& sweep, const Figures& f, bool total);
// An axis's value in force: the same in every scenario, or not.
std::optional<uint32_t> InForceValue(const Sweep& sweep, size_t axis);
std::string Number(double v);
std::string NeedText(const Sweep& sweep);
std::string Values(const Sweep& sweep, const Combination& c, const std::vector<size_t>& axes);
std::vector<size_t> AllAxes(const Sweep& sweep);
// An energy figure in a cell: "12.34 [12.10, 12.58]", or "unknown" (its reason is told
// below the table).
std::string Cell(const Estimate& e, int decimals, bool sign);

// The energy figures of a combination, defined once for the table and the CSV.
struct EnergyFigures {
    Estimate energy, change, minutes, perCharge;
};
EnergyFigures EnergyOf(const Sweep& sweep, const EnergyUse& u, const EnergyUse& base);

}  // namespace sweeptext
}  // namespace korvasim
