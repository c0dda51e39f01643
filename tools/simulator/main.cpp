// Runs the agent on a default simulated laptop for a minute and prints what it changed
// on the machine, from the machine's journal.
#include <cstdio>

#include "support/laptop.h"

int main() {
    test::Laptop laptop;
    laptop.CloseAgentAt(60'000);
    sim::ProgramResult r = laptop.RunAgent();
    for (const sim::JournalEntry& e : laptop.machine.journal.Entries()) {
        std::printf("%8.3f s  %-18s %s\n", e.time / 1000.0, e.kind.c_str(), e.text.c_str());
    }
    std::printf("agent ended with status %d\n", r.exitCode);
    return r.Ended() ? 0 : 1;
}
