// The scenario's changes as the simulated laptop goes through them.
#include <gtest/gtest.h>

#include <string>

#include "laptop/run.h"
#include "model/tick.h"
#include "scenario/scenario.h"
#include "sim/machine.h"
#include "sim/power_model.h"

namespace {

// "none" leaves no scheme active, on a laptop with the agent's scheme and on one
// without; no label activates the agent's scheme where the laptop does not have it.
TEST(SimulatorRun, NoneLeavesNoSchemeActive) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "agent's scheme installed" : "no agent's scheme");
        std::string first = installed ? "agent" : "balanced";
        korvasim::Scenario s =
            korvasim::ParseScenario(R"({"duration": 12, "power": {"agent_scheme": )" +
                                        std::string(installed ? "true" : "false") +
                                        R"(, "active": [{"at": 0, "scheme": ")" + first +
                                        R"("}, {"at": 5.5, "scheme": "none"}]}})",
                                    "s.json");
        bool activeAtEnd = true;
        korvasim::Hooks hooks;
        hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult&) {
            activeAtEnd = m.Model<sim::Power>().active.has_value();
        };
        korvasim::Run run = korvasim::RunScenario(s, {}, hooks);
        EXPECT_TRUE(run.summary.ended);
        ASSERT_GE(run.ticks.size(), 10u);
        for (const korvasim::TickRecord& t : run.ticks) {
            EXPECT_EQ(korvasim::SchemeName(t.active), t.time < 5.5 ? first : "none") << t.time;
        }
        EXPECT_FALSE(activeAtEnd);
    }
}

}  // namespace
