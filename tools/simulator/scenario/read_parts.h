// The scenario reader's parts, one per kind of item in the document.
#pragma once

#include <cstddef>
#include <vector>

#include "scenario/json_reader.h"
#include "scenario/scenario.h"

namespace korvasim {

constexpr int kMaxScreen = 16384;
constexpr double kMaxProcessors = 64;

WindowSpec ReadWindow(const JsonReader& r);
ProcessSpec ReadProcess(const JsonReader& r, size_t adapterCount,
                        const std::vector<AdapterSpec>& adapters);
BatterySpec ReadBattery(const JsonReader& r, const std::vector<AdapterSpec>& adapters);
ProcessorsSpec ReadProcessors(const JsonReader& r);
std::vector<CallCostSpec> ReadCallCosts(const JsonReader& r);
BatteryReading ReadBatteryReading(const JsonReader& r);

// Gives a recorded process that has an id of the session's own processes a free id
// (every process of that id, and every child naming it as its parent), and notes it.
void MoveSessionIds(Scenario& s);

}  // namespace korvasim
