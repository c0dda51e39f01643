// Scenario files that JSON allows but the reader cannot hold: refused with a message
// like every other bad input, never with an exception that ends the simulator.
#include <gtest/gtest.h>

#include <string>

#include "scenario/scenario.h"

namespace {

TEST(ScenarioReaderLimits, NumbersBeyondADoubleAreRefusedWithAMessage) {
    for (const char* text :
         {R"({"duration": 1e999})", R"({"duration": 10, "screen": {"width": 1e400, "height": 5}})",
          R"({"duration": 10, "processes": [{"pid": -1e309}]})"}) {
        SCOPED_TRACE(text);
        try {
            korvasim::ParseScenario(text, "s.json");
            ADD_FAILURE() << "accepted";
        } catch (const korvasim::ScenarioError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("s.json: not valid JSON", 0), 0u) << e.what();
        }
    }
}

}  // namespace
