#include "sweep/tasks.h"

#include <nlohmann/json.hpp>

#include "sweep/pool.h"

namespace korvasim {

namespace {

// A run's figures as a worker sends them: JSON gives every double back as it was.
nlohmann::json ToJson(const Figures& f) {
    return {{"boosted", f.boosted},
            {"saving", f.saving},
            {"switches", f.switches},
            {"writes", f.writes},
            {"needed", f.needed},
            {"unserved", f.unserved},
            {"unneeded", f.unneeded},
            {"episodes", f.episodes},
            {"delay_sum", f.delaySum},
            {"unserved_episodes", f.unservedEpisodes},
            {"longest_wait", f.longestWait},
            {"longest_wait_at", f.longestWaitAt},
            {"how", f.how},
            {"energy_s",
             {f.energy.seconds[0], f.energy.seconds[1], f.energy.seconds[2], f.energy.seconds[3]}},
            {"reported_wh", f.energy.recordedWh},
            {"reported_s", f.energy.recordedSeconds}};
}

Figures FromJson(const nlohmann::json& j) {
    Figures f;
    f.boosted = j.at("boosted").get<double>();
    f.saving = j.at("saving").get<double>();
    f.switches = j.at("switches").get<int>();
    f.writes = j.at("writes").get<int>();
    f.needed = j.at("needed").get<double>();
    f.unserved = j.at("unserved").get<double>();
    f.unneeded = j.at("unneeded").get<double>();
    f.episodes = j.at("episodes").get<int>();
    f.delaySum = j.at("delay_sum").get<double>();
    f.unservedEpisodes = j.at("unserved_episodes").get<int>();
    f.longestWait = j.at("longest_wait").get<double>();
    f.longestWaitAt = j.at("longest_wait_at").get<double>();
    f.how = j.at("how").get<std::string>();
    const nlohmann::json& seconds = j.at("energy_s");
    for (int k = 0; k < kPowerTerms; ++k) {
        f.energy.seconds[k] = seconds.at(static_cast<size_t>(k)).get<double>();
    }
    f.energy.recordedWh = j.at("reported_wh").get<double>();
    f.energy.recordedSeconds = j.at("reported_s").get<double>();
    return f;
}

std::string FiguresText(const Figures& f) {
    return ToJson(f).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Figures FiguresOf(const std::string& text) {
    try {
        return FromJson(nlohmann::json::parse(text));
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
