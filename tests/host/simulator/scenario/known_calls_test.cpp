// The platform calls a scenario's fault may name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "laptop/run.h"
#include "scenario/scenario.h"
#include "sim/machine.h"

namespace {

// Every call the simulated platform knows can be named in a fault: the names the agent's
// calls carry on a whole run are all among the known ones.
TEST(ScenarioReader, KnowsTheCallsOfARun) {
    for (const char* name : {"default", "scheme_switch", "user_switch"}) {
        korvasim::Scenario s =
            korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + name + ".json");
        std::set<std::string> unknown;
        korvasim::Hooks hooks;
        hooks.prepare = [](sim::Machine& m) { m.faults.record = true; };
        hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            const std::vector<std::string>& known = korvasim::KnownCalls();
            for (const sim::CallInfo& c : m.faults.calls) {
                if (!std::binary_search(known.begin(), known.end(), c.name)) {
                    unknown.insert(c.name);
                }
            }
        };
        korvasim::RunScenario(s, {}, hooks);
        EXPECT_TRUE(unknown.empty()) << name << ": " << ::testing::PrintToString(unknown);
    }
}

}  // namespace
