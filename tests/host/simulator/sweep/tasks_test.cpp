// A sweep's runs as tasks spread over worker processes: each comes back whole or names
// its task and the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sweep/error.h"
#include "sweep/replay.h"
#include "sweep/tasks.h"

namespace {

TEST(SweepRun, AFailedRunNamesItsTaskAndTheReason) {
    // SIGKILL cannot be caught, so the killed case has to run in a worker process; in the test's
    // own process it would end the whole test program.
    struct Case {
        unsigned jobs;
        size_t bad;
        bool killed;
        const char* message;
    } cases[] = {
        {1, 2, false, "the run of task 2 failed: no adapter answered"},
        {2, 3, false, "the run of task 3 failed: no adapter answered"},
        {3, 4, true, "the run of task 4 failed: its worker process was killed by signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Filled by the callback that receives the figures, so it lists the tasks reported as
        // finished.
        std::vector<size_t> done;
        try {
            korvasim::RunTasks(
                8, c.jobs,
                [&](size_t task) {
                    if (task == c.bad) {
                        if (c.killed) {
                            std::raise(SIGKILL);  // in a worker process
                        }
                        throw std::runtime_error("no adapter answered");
                    }
                    return korvasim::Figures{};
                },
                [&](size_t task, korvasim::Figures) { done.push_back(task); },
                [](size_t task) { return "task " + std::to_string(task); });
            ADD_FAILURE() << "no failure reported";
        } catch (const korvasim::SweepError& e) {
            // The message may stand anywhere in the error's text, so words around it do not
            // matter.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The failed task must not be reported as finished as well. Which of the others were
        // finished by then is left open, as it depends on how the jobs share them.
        EXPECT_EQ(std::count(done.begin(), done.end(), c.bad), 0);
    }
}

TEST(SweepRun, ARunRecordedApartComesBackWholeOrNamesItsTask) {
    korvasim::Recording r;
    r.observations = {{0.5, 1.25, 181.5f, 0.25f, 3, 0}, {1.5, 0.0, 0.0f, 0.0f, 1, 1}};
    // One reading lacks its first value and the other its last, so each of the two is carried once
    // present and once absent.
    r.battery = {{7.25, 40.0, std::nullopt}, {std::nullopt, 39.5, 50.0}};
    r.startupSwitches = 1;
    korvasim::Figures f;
    f.boosted = 12.5;
    f.how = korvasim::kRecorded;
    f.energy.seconds[2] = 3.75;
    // Task 1 returns an empty recording, which must come back as an answer of its own and not as a
    // failure.
    const std::vector<korvasim::RecordedApart> made = korvasim::RecordApart(
        {0, 1}, [&](size_t task) { return std::make_pair(f, task ? korvasim::Recording{} : r); },
        [](size_t task) { return "task " + std::to_string(task); });
    ASSERT_EQ(made.size(), 2u);
    // Comparing the bytes covers all that is serialized at once. A field the serializer left out
    // would be missing on both sides and pass, so some values are also checked directly below.
    EXPECT_EQ(korvasim::SerializeRecording(made[0].recording), korvasim::SerializeRecording(r));
    EXPECT_EQ(made[0].recording.battery[1].rateW, std::nullopt);
    EXPECT_EQ(made[0].recording.battery[0].rateW, 7.25);
    EXPECT_EQ(made[1].recording.observations.size(), 0u);
    EXPECT_EQ(made[0].figures.boosted, 12.5);
    EXPECT_EQ(made[0].figures.how, korvasim::kRecorded);
    EXPECT_EQ(made[0].figures.energy.seconds[2], 3.75);

    for (const auto& [killed, message] : std::vector<std::pair<bool, std::string>>{
             {false, "the run of task 1 failed: no adapter answered"},
             {true, "the run of task 1 failed: its worker process was killed by signal 9"}}) {
        SCOPED_TRACE(message);
        try {
            // Tasks 0 and 2 succeed, so the error has to single out task 1. The capture killed =
            // killed makes a plain copy, because C++17 does not let a lambda capture a structured
            // binding by name.
            korvasim::RecordApart(
                {0, 1, 2},
                [&, killed = killed](size_t task) {
                    if (task == 1) {
                        if (killed) {
                            std::raise(SIGKILL);  // in its own process
                        }
                        throw std::runtime_error("no adapter answered");
                    }
                    return std::make_pair(f, r);
                },
                [](size_t task) { return "task " + std::to_string(task); });
            ADD_FAILURE() << "no failure reported";
        } catch (const korvasim::SweepError& e) {
            // Compares the start only; text after the reason is allowed.
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message);
        }
    }
    // Bytes that are not a whole recording are refused, never read past.
    const std::string bytes = korvasim::SerializeRecording(r);
    // One byte short, one byte too many, four bytes alone and nothing at all. The extra byte
    // matters: a parser that stopped once it had its fields would accept it.
    for (const std::string& bad :
         {bytes.substr(0, bytes.size() - 1), bytes + "x", std::string("KVR1"), std::string()}) {
        EXPECT_THROW(korvasim::ParseRecording(bad), std::runtime_error);
    }
}

}  // namespace
