/*
 * Spreads runs over worker processes, or does them here one after another when one job or one task
 * leaves nothing to share out. Results cross back as text: the task lambda turns figures into a
 * JSON line, and the answer lambda parses it before passing the figures on. A recorded run appends
 * its recording to that line, so reading splits at the first newline and the figures' text must
 * hold none. Text that cannot be parsed becomes an UnreadableAnswer.
 */
#include "sweep/tasks.h"

#include <nlohmann/json.hpp>

#include "sweep/pool.h"
#include "sweep/records.h"

namespace korvasim {

namespace {

// A run's figures as a worker sends them (sweep/records.h).
std::string FiguresText(const Figures& f) {
    return JsonLine(FiguresJson(f));
}

Figures FiguresOf(const std::string& text) {
    try {
        return FiguresFromJson(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception&) {
        throw UnreadableAnswer();
    }
}

}  // namespace

void RunTasks(size_t count, unsigned jobs, const std::function<Figures(size_t)>& run,
              const std::function<void(size_t, Figures)>& done,
              const std::function<std::string(size_t)>& name) {
    if (std::min<size_t>(jobs, count) <= 1) {
        for (size_t task = 0; task < count; ++task) {
            Figures f;
            try {
                f = run(task);
            } catch (const std::exception& e) {
                throw SweepError(RunFailedText(name(task), e.what()));
            }
            // Outside the try, so an error thrown while taking the figures is not reported as a
            // failed run.
            done(task, std::move(f));
        }
        return;
    }
    RunInWorkers(
        count, jobs, [&](size_t task) { return FiguresText(run(task)); },
        [&](size_t task, std::string answer) { done(task, FiguresOf(answer)); }, name);
}

std::vector<RecordedApart> RecordApart(
    const std::vector<size_t>& tasks,
    const std::function<std::pair<Figures, Recording>(size_t)>& record,
    const std::function<std::string(size_t)>& name) {
    // The answer: the figures' line, then the recording's bytes.
    std::vector<RecordedApart> made(tasks.size());
    // Both lambdas get an index into tasks, not a task number, so made keeps the caller's order
    // whichever answer comes first.
    RunInWorkers(
        tasks.size(), static_cast<unsigned>(tasks.size()),
        [&](size_t i) {
            auto [figures, recording] = record(tasks[i]);
            return FiguresText(figures) + "\n" + SerializeRecording(recording);
        },
        [&](size_t i, std::string answer) {
            const size_t line = answer.find('\n');
            if (line == std::string::npos) {
                throw UnreadableAnswer();
            }
            made[i].figures = FiguresOf(answer.substr(0, line));
            try {
                made[i].recording = ParseRecording(answer.substr(line + 1));
            } catch (const std::exception&) {
                throw UnreadableAnswer();
            }
        },
        [&](size_t i) { return name(tasks[i]); });
    return made;
}

}  // namespace korvasim
