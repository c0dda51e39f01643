// Tasks run in forked worker processes. Each simulated laptop is process-wide state, so a
// worker runs its share one after another: worker w takes tasks w, w + workers, ... and
// sends each task's answer back as it is made.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace korvasim {

// Thrown by a `done` that cannot read the answer it was given.
class UnreadableAnswer : public std::runtime_error {
public:
    UnreadableAnswer() : std::runtime_error("its worker process sent an unreadable answer") {}
};

// Runs tasks 0 to count - 1 in `workers` processes (at least one, at most one a task),
// all at once. `run`, in a worker, makes the task's answer; `done`, here, takes the
// answers in the order they come. A task whose run throws, a worker that dies, or an
// answer `done` cannot read ends it with a SweepError that names the task by `name` and
// says why; the other workers are then stopped.
void RunInWorkers(size_t count, unsigned workers, const std::function<std::string(size_t)>& run,
                  const std::function<void(size_t, std::string)>& done,
                  const std::function<std::string(size_t)>& name);

// "the run of NAME failed: REASON"
std::string RunFailedText(const std::string& name, const std::string& reason);

}  // namespace korvasim
