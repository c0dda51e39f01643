// The sweep's reports, one file each: a table for the terminal (sweep_table.cpp), CSV
// (sweep_csv.cpp) and a chart of the trade-offs (sweep_svg.cpp).
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sweep/sweep.h"

namespace korvasim {

void WriteSweepTable(std::ostream& out, const Sweep& sweep);
void WriteSweepCsv(std::ostream& out, const Sweep& sweep);
void WriteSweepSvg(std::ostream& out, const Sweep& sweep);

// A sentence on how a sweep's runs went, from each run's scenario name and how.
std::string RunPathsText(const std::vector<std::pair<std::string, std::string>>& runs);

}  // namespace korvasim
