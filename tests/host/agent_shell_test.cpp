// Start-up, window procedure, tick gate and shutdown of the agent, run through its
// message loop on the simulated laptop.
#include <gtest/gtest.h>

#include "agent/core/tick.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

TEST(AgentShell, RunsUntilClosedFromOutsideAndLeaksNothingButTheMutex) {
    Laptop laptop;
    laptop.CloseAgentAt(10'500);
    sim::ProgramResult r = laptop.RunAgent();
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
    EXPECT_EQ(r.comInitsAtExit, 0);
    EXPECT_EQ(r.localAllocsAtExit, 0u);
    EXPECT_TRUE(laptop.machine.misuse.empty());
    // Ten ticks at the default second, each re-armed by the one before.
    EXPECT_EQ(laptop.machine.faults.Count("KillTimer"), 10u + 1u);
}

}  // namespace
