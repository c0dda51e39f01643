// The sweep's worker pool: every answer comes back whole and named by its task, and every
// way a worker can fail ends the pool with the task and the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <stdexcept>
#include <string>

#include "sweep/error.h"
#include "sweep/pool.h"

namespace {

// The failure messages checked below quote this text: task 5 becomes "the run of task 5 failed:
// ...".
std::string Name(size_t task) {
    return "task " + std::to_string(task);
}

// Bytes of every value, and more of them than a pipe holds at once.
std::string Answer(size_t task) {
    // The length differs by task, 200003 bytes for task 3, so a cut or swapped answer shows in its
    // size too.
    std::string bytes(200000 + task, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Task 3 begins 3, 10, 17; as 7 is odd, 256 steps pass through all byte values, zero among
        // them, so an answer handled as a C string would come back short.
        bytes[i] = static_cast<char>((i * 7 + task) & 0xFF);
    }
    return bytes;
}

TEST(SweepPool, EveryAnswerComesBackWholeOnceWhateverTheWorkers) {
    // One worker, fewer than the 8 tasks, as many, and more than there is work for.
    for (unsigned workers : {1u, 3u, 8u, 20u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        std::map<size_t, std::string> answers;
        korvasim::RunInWorkers(
            8, workers, Answer,
            [&](size_t task, std::string bytes) {
                // emplace gives false for a task already in the map, so a second delivery fails
                // here; a missing one fails the size check below.
                EXPECT_TRUE(answers.emplace(task, std::move(bytes)).second) << task;
            },
            Name);
        ASSERT_EQ(answers.size(), 8u);
        for (const auto& [task, bytes] : answers) {
            EXPECT_EQ(bytes, Answer(task)) << task;
        }
    }
    size_t calls = 0;
    // With no tasks the call must return normally and deliver nothing.
    korvasim::RunInWorkers(
        0, 4, Answer, [&](size_t, std::string) { ++calls; }, Name);
    EXPECT_EQ(calls, 0u);
}

TEST(SweepPool, AFailureNamesItsTaskAndWhy) {
    struct Case {
        const char* what;
        unsigned workers;
        void (*fail)();
        bool unreadable;
        const char* message;
    } cases[] = {
        {"a run that throws", 3, [] { throw std::runtime_error("no adapter answered"); }, false,
         "the run of task 5 failed: no adapter answered"},
        {"a killed worker", 2, [] { std::raise(SIGKILL); }, false,
         "the run of task 5 failed: its worker process was killed by signal 9"},
        {"a worker that ends with a status", 4, [] { _exit(7); }, false,
         "the run of task 5 failed: its worker process ended with exit code 7"},
        {"a worker that ends early", 4, [] { _exit(0); }, false,
         "the run of task 5 failed: its worker process stopped early"},
        {"an answer that cannot be read", 2, nullptr, true,
         "the run of task 5 failed: its worker process sent an unreadable answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            korvasim::RunInWorkers(
                9, c.workers,
                [&](size_t task) {
                    // The other eight tasks succeed, so the pool has to pick out the right one;
                    // fail is null where the run itself goes well.
                    if (task == 5 && c.fail) {
                        c.fail();
                    }
                    return std::string("figures");
                },
                [&](size_t task, std::string) {
                    if (task == 5 && c.unreadable) {
                        // Thrown while the answer is received, not while it is made, yet it must
                        // still be reported under its task.
                        throw korvasim::UnreadableAnswer();
                    }
                },
                Name);
            ADD_FAILURE() << "no failure reported";
        } catch (const korvasim::SweepError& e) {
            // Only the start is compared, so the pool may add more after the reason.
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.message).size()), c.message);
        }
    }
}

}  // namespace
