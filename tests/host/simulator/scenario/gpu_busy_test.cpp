// The GPU work of a scenario's processes, summed over time.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "scenario/scenario.h"

namespace {

TEST(ScenarioReader, GpuBusySumsEveryRunningProcessesNodes) {
    korvasim::Scenario s = korvasim::ParseScenario(
        R"({"duration": 60, "adapters": [{"nodes": 2}, {"nodes": 1}], "processes": [
            {"pid": 8, "end": 30, "gpu": [{"at": 0, "busy": 0.5}, {"at": 10, "node": 1, "busy": 0.25},
                                          {"at": 20, "busy": 0}]},
            {"pid": 12, "start": 5, "gpu": [{"at": 0, "adapter": 1, "busy": 1}]},
            {"pid": 8, "start": 40, "gpu": [{"at": 45, "busy": 0.125}]}]})",
        "s.json");
    std::vector<std::pair<double, double>> got;
    for (const auto& c : korvasim::GpuBusyChanges(s)) {
        got.emplace_back(c.at, c.value);
    }
    // Work before a start counts from the start; an end takes the process's work away;
    // the same id's next start begins with none.
    const std::vector<std::pair<double, double>> want = {{0, 0.5},   {5, 1.5}, {10, 1.75},
                                                         {20, 1.25}, {30, 1},  {45, 1.125}};
    EXPECT_EQ(got, want);
}

}  // namespace
