// A sweep's runs spread over worker processes: each run's figures, and a run recorded
// apart for the workers that share its group.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sweep/error.h"
#include "sweep/objective.h"
#include "sweep/replay.h"

namespace korvasim {

// Runs tasks 0 to count - 1 in `jobs` forked worker processes (1: in this one), handing
// each task's figures to `done` in the order they come. A task that throws, or a worker
// that dies, ends it with a SweepError that names the task by `name` and says why.
void RunTasks(size_t count, unsigned jobs, const std::function<Figures(size_t)>& run,
              const std::function<void(size_t, Figures)>& done,
              const std::function<std::string(size_t)>& name);

// Runs each of these tasks in a process of its own, all at once, and answers each one's
// figures and the recording its run made, in the order given; a run that fails is named
// as RunTasks names it. RunSweep records this way a group of runs that several workers
// share, so that it is run in full once.
struct RecordedApart {
    Figures figures;
    Recording recording;
};
std::vector<RecordedApart> RecordApart(
    const std::vector<size_t>& tasks,
    const std::function<std::pair<Figures, Recording>(size_t)>& record,
    const std::function<std::string(size_t)>& name);

}  // namespace korvasim
