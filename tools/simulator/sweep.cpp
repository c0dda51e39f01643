#include "sweep.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <numeric>
#include <tuple>

#include <nlohmann/json.hpp>

#include "energy/meter.h"
#include "fast_sweep.h"

namespace korvasim {

const char* const kAxisNames[5] = {"sampling-interval", "ref-sampling-count", "promote", "demote",
                                   "backlight"};

namespace {

constexpr size_t kMostValues = 10000;

[[noreturn]] void Bad(const std::string& argument, const std::string& fault) {
    throw SweepError("--sweep " + argument + ": " + fault);
}

// A whole number from 0 to 4294967295, digits only.
bool Whole(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    uint64_t v = std::stoull(text);
    if (v > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return parts;
        }
        from = at + 1;
    }
}

nlohmann::json ToJson(size_t task, const Figures& f) {
    return {{"task", task},
            {"boosted", f.boosted},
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

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string ExitText(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* what = strsignal(sig);
        return "its worker process was killed by signal " + std::to_string(sig) +
               (what ? std::string(" (") + what + ")" : std::string());
    }
    return "its worker process ended with exit code " + std::to_string(WEXITSTATUS(status));
}

SweepError RunFailed(const std::function<std::string(size_t)>& name, size_t task,
                     const std::string& reason) {
    return SweepError("the run of " + name(task) + " failed: " + reason);
}

// What a worker process sends for a task: its figures, or why its run failed (and then
// `status` is the worker's exit status, 4).
nlohmann::json Answer(size_t task, const std::function<Figures()>& run, int& status) {
    status = 0;
    try {
        return ToJson(task, run());
    } catch (const std::exception& e) {
        status = 4;
        return {{"task", task}, {"error", e.what()}};
    }
}

std::string AnswerLine(const nlohmann::json& answer) {
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Why an answer that carries an error says its run failed.
std::string ReasonOf(const nlohmann::json& answer) {
    const nlohmann::json& error = answer["error"];
    return error.is_string() ? error.get<std::string>() : std::string("no reason given");
}

// The value the agent would take without the sweep: the fixed option, the scenario's
// registry value, or the agent's default.
uint32_t InForce(const std::string& axis, const Overrides& base, const Scenario& s) {
    return TuningInForce(s, base).Value(*KnobOf(axis));
}

}  // namespace

std::vector<RecordedApart> RecordApart(
    const std::vector<size_t>& tasks,
    const std::function<std::pair<Figures, Recording>(size_t)>& record,
    const std::function<std::string(size_t)>& name) {
    auto failed = [&](size_t task, const std::string& reason) {
        return RunFailed(name, task, reason);
    };
    struct Child {
        pid_t pid;
        std::FILE* file;  // unnamed: gone with its last descriptor
        size_t task;
    };
    std::vector<Child> children;
    auto stopAll = [&children] {
        for (Child& c : children) {
            if (c.pid > 0) {
                kill(c.pid, SIGKILL);
                waitpid(c.pid, nullptr, 0);
            }
            std::fclose(c.file);
        }
    };
    for (size_t task : tasks) {
        std::FILE* file = std::tmpfile();
        pid_t pid = file ? fork() : -1;
        if (pid < 0) {
            const int error = errno;
            if (file) {
                std::fclose(file);
            }
            stopAll();
            throw SweepError(std::string("cannot start the sweep's worker processes: ") +
                             std::strerror(error));
        }
        if (pid == 0) {
            // The answer's line as a worker sends it, then the recording's bytes.
            Recording recording;
            int status = 0;
            const nlohmann::json answer = Answer(
                task,
                [&] {
                    auto [figures, made] = record(task);
                    recording = std::move(made);
                    return figures;
                },
                status);
            const std::string text =
                AnswerLine(answer) + (status == 0 ? SerializeRecording(recording) : "");
            _exit(WriteAll(fileno(file), text) ? status : 3);
        }
        children.push_back({pid, file, task});
    }
    std::vector<RecordedApart> made;
    std::optional<SweepError> failure;
    for (Child& c : children) {
        int status = 0;
        waitpid(c.pid, &status, 0);
        c.pid = -1;
        if (failure) {
            continue;
        }
        std::string bytes;
        std::rewind(c.file);
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, c.file)) > 0;) {
            bytes.append(buf, n);
        }
        const size_t line = bytes.find('\n');
        nlohmann::json j = nlohmann::json::parse(bytes.substr(0, line), nullptr, false);
        const bool readable = line != std::string::npos && !std::ferror(c.file) && j.is_object() &&
                              j.value("task", tasks.size() + 1) == c.task;
        if (readable && j.contains("error")) {
            failure = failed(c.task, ReasonOf(j));
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failure = failed(c.task, ExitText(status));
        } else if (!readable) {
            failure = failed(c.task, "its worker process sent an unreadable answer");
        } else {
            try {
                made.push_back({FromJson(j), ParseRecording(bytes.substr(line + 1))});
            } catch (const std::exception&) {
                failure = failed(c.task, "its worker process sent an unreadable answer");
            }
        }
    }
    for (Child& c : children) {
        std::fclose(c.file);
    }
    if (failure) {
        throw *failure;
    }
    return made;
}

std::optional<uint32_t> Overrides::*AxisField(const std::string& name) {
    if (name == "sampling-interval") {
        return &Overrides::samplingInterval;
    }
    if (name == "ref-sampling-count") {
        return &Overrides::refSamplingCount;
    }
    if (name == "promote") {
        return &Overrides::promoteThreshold;
    }
    if (name == "demote") {
        return &Overrides::demoteThreshold;
    }
    if (name == "backlight") {
        return &Overrides::backlightThreshold;
    }
    return nullptr;
}

Axis ParseAxis(const std::string& argument) {
    size_t eq = argument.find('=');
    if (eq == std::string::npos) {
        Bad(argument, "expected NAME=FROM:TO:STEP or NAME=A,B,C");
    }
    Axis axis;
    axis.name = argument.substr(0, eq);
    if (!AxisField(axis.name)) {
        std::string names;
        for (const char* n : kAxisNames) {
            names += std::string(names.empty() ? "" : ", ") + n;
        }
        Bad(argument, "no tuning value \"" + axis.name + "\" (expected one of: " + names + ")");
    }
    const std::string values = argument.substr(eq + 1);
    if (values.find(':') != std::string::npos) {
        std::vector<std::string> parts = Split(values, ':');
        uint32_t from = 0, to = 0, step = 0;
        if (parts.size() != 3 || !Whole(parts[0], from) || !Whole(parts[1], to) ||
            !Whole(parts[2], step)) {
            Bad(argument, "expected FROM:TO:STEP, three whole numbers from 0 to 4294967295");
        }
        if (step == 0) {
            Bad(argument, "the step must be above 0");
        }
        if (from > to) {
            Bad(argument, "FROM must not exceed TO");
        }
        // In 64 bits: 0:4294967295:1 holds 2^32 values, which 32 bits count as none.
        if (uint64_t{to - from} / step + 1 > kMostValues) {
            Bad(argument, "more than " + std::to_string(kMostValues) + " values");
        }
        for (uint64_t v = from; v <= to; v += step) {
            axis.values.push_back(static_cast<uint32_t>(v));
        }
    } else {
        for (const std::string& part : Split(values, ',')) {
            uint32_t v = 0;
            if (!Whole(part, v)) {
                Bad(argument, "\"" + part + "\" is not a whole number from 0 to 4294967295");
            }
            if (std::find(axis.values.begin(), axis.values.end(), v) != axis.values.end()) {
                Bad(argument, "the value " + part + " is listed twice");
            }
            axis.values.push_back(v);
        }
    }
    return axis;
}

bool Combination::InForceEverywhere() const {
    return !inForce.empty() &&
           std::all_of(inForce.begin(), inForce.end(), [](bool b) { return b; });
}

bool Combination::InForceSomewhere() const {
    return std::any_of(inForce.begin(), inForce.end(), [](bool b) { return b; });
}

void RunTasks(size_t count, unsigned jobs, const std::function<Figures(size_t)>& run,
              const std::function<void(size_t, Figures)>& done,
              const std::function<std::string(size_t)>& name) {
    auto failed = [&](size_t task, const std::string& reason) {
        return RunFailed(name, task, reason);
    };
    jobs = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), std::max<size_t>(count, 1)));
    if (jobs <= 1) {
        for (size_t task = 0; task < count; ++task) {
            Figures f;
            try {
                f = run(task);
            } catch (const std::exception& e) {
                throw failed(task, e.what());
            }
            done(task, std::move(f));
        }
        return;
    }
    // Each simulated laptop is process-wide state, so each worker runs its share one after
    // another and sends the figures back as JSON lines through a pipe; the task it is on
    // is the one after the last it sent, which names the run when the worker dies.
    struct Worker {
        pid_t pid;
        int fd;
        std::string pending;
        size_t next;
    };
    std::vector<Worker> workers;
    auto stopAll = [&workers] {
        for (Worker& w : workers) {
            if (w.fd >= 0) {
                close(w.fd);
            }
            kill(w.pid, SIGKILL);
            waitpid(w.pid, nullptr, 0);
        }
    };
    for (unsigned w = 0; w < jobs; ++w) {
        int fds[2];
        if (pipe(fds) != 0) {
            stopAll();
            throw SweepError(std::string("cannot start the sweep's worker processes: ") +
                             std::strerror(errno));
        }
        pid_t pid = fork();
        if (pid < 0) {
            const int error = errno;
            close(fds[0]);
            close(fds[1]);
            stopAll();
            throw SweepError(std::string("cannot start the sweep's worker processes: ") +
                             std::strerror(error));
        }
        if (pid == 0) {
            close(fds[0]);
            for (const Worker& other : workers) {
                close(other.fd);
            }
            for (size_t task = w; task < count; task += jobs) {
                int status = 0;
                const nlohmann::json answer = Answer(
                    task, [&] { return run(task); }, status);
                if (!WriteAll(fds[1], AnswerLine(answer))) {
                    _exit(3);
                }
                if (status != 0) {
                    _exit(status);
                }
            }
            _exit(0);
        }
        close(fds[1]);
        workers.push_back({pid, fds[0], "", w});
    }
    std::optional<SweepError> failure;
    size_t open = workers.size();
    while (open > 0 && !failure) {
        std::vector<pollfd> polls;
        for (const Worker& w : workers) {
            polls.push_back({w.fd, POLLIN, 0});
        }
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = SweepError(std::string("the sweep lost its worker processes: ") +
                                 std::strerror(errno));
            break;
        }
        for (size_t i = 0; i < polls.size() && !failure; ++i) {
            Worker& w = workers[i];
            if (w.fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buf[65536];
            ssize_t n = read(w.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n > 0) {
                w.pending.append(buf, static_cast<size_t>(n));
                for (size_t nl = w.pending.find('\n'); nl != std::string::npos && !failure;
                     nl = w.pending.find('\n')) {
                    const std::string line = w.pending.substr(0, nl);
                    w.pending.erase(0, nl + 1);
                    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
                    if (j.is_discarded() || !j.is_object() || j.value("task", count) != w.next) {
                        failure = failed(w.next, "its worker process sent an unreadable answer");
                    } else if (j.contains("error")) {
                        failure = failed(w.next, ReasonOf(j));
                    } else {
                        try {
                            done(w.next, FromJson(j));
                        } catch (const nlohmann::json::exception&) {
                            failure =
                                failed(w.next, "its worker process sent an unreadable answer");
                        }
                        w.next += jobs;
                    }
                }
                continue;
            }
            close(w.fd);
            w.fd = -1;
            --open;
            int status = 0;
            waitpid(w.pid, &status, 0);
            w.pid = -1;
            if (w.next < count) {
                failure = failed(w.next, WIFEXITED(status) && WEXITSTATUS(status) == 0
                                             ? "its worker process stopped early"
                                             : ExitText(status));
            }
        }
    }
    for (Worker& w : workers) {
        if (w.fd >= 0) {
            close(w.fd);
        }
        if (w.pid > 0) {
            if (failure) {
                kill(w.pid, SIGKILL);  // the sweep has no answer any more
            }
            waitpid(w.pid, nullptr, 0);
        }
    }
    if (failure) {
        throw *failure;
    }
}

Sweep RunSweep(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
               const Overrides& base, unsigned jobs,
               const std::function<void(size_t, size_t)>& progress, std::optional<double> need,
               bool replay) {
    Sweep sweep;
    sweep.axes = axes;
    const size_t n = scenarios.size();
    std::vector<std::vector<uint32_t>>& inForce = sweep.inForceValues;
    inForce.resize(n);
    for (size_t s = 0; s < n; ++s) {
        sweep.scenarios.push_back(scenarios[s].name);
        sweep.needs.push_back(need ? *need : InForce("promote", base, scenarios[s]));
        for (const Axis& a : axes) {
            inForce[s].push_back(InForce(a.name, base, scenarios[s]));
        }
    }
    sweep.baseline.values = n ? inForce[0] : std::vector<uint32_t>(axes.size(), 0);
    sweep.baseline.inForce.assign(n, true);
    sweep.baseline.perScenario.resize(n);
    // The grid, the first axis slowest.
    size_t combinations = 1;
    for (const Axis& a : axes) {
        combinations *= a.values.size();
    }
    for (size_t c = 0; c < combinations; ++c) {
        Combination combo;
        size_t rest = c;
        combo.values.resize(axes.size());
        for (size_t a = axes.size(); a-- > 0;) {
            combo.values[a] = axes[a].values[rest % axes[a].values.size()];
            rest /= axes[a].values.size();
        }
        combo.perScenario.resize(n);
        for (size_t s = 0; s < n; ++s) {
            combo.inForce.push_back(combo.values == inForce[s]);
        }
        sweep.combinations.push_back(std::move(combo));
    }

    // Row 0 of the tasks is the baseline, row k the k-th combination.
    auto row = [&](size_t task) -> Combination& {
        size_t r = task / n;
        return r == 0 ? sweep.baseline : sweep.combinations[r - 1];
    };
    auto overrides = [&](size_t task) {
        Overrides o = base;
        if (task >= n) {
            for (size_t a = 0; a < axes.size(); ++a) {
                o.*AxisField(axes[a].name) = row(task).values[a];
            }
        }
        return o;
    };
    // Runs of one scenario with the same sampling values are grouped, and each worker
    // (RunTasks hands worker w every jobs-th task from w) takes a stretch of the groups:
    // it runs a group once in full and replays the rest (fast_sweep.h), and a group is
    // run in full by one worker, or by two where a stretch ends inside it. Each worker
    // process has its own FastRuns and the one recording it keeps.
    const size_t tasks = (combinations + 1) * n;
    std::vector<size_t> grouped(tasks);
    std::iota(grouped.begin(), grouped.end(), size_t{0});
    std::stable_sort(grouped.begin(), grouped.end(), [&](size_t a, size_t b) {
        return std::make_tuple(a % n, SamplingOf(overrides(a))) <
               std::make_tuple(b % n, SamplingOf(overrides(b)));
    });
    const size_t workers = std::min<size_t>(std::max(jobs, 1u), std::max<size_t>(tasks, 1));
    std::vector<size_t> order(tasks);
    for (size_t w = 0, from = 0; w < workers; ++w) {
        for (size_t i = w; i < tasks; i += workers) {
            order[i] = grouped[from++];
        }
    }
    FastRuns fast(replay);
    auto run = [&](size_t task) {
        const Scenario& s = scenarios[task % n];
        FiguresMeter meter(sweep.needs[task % n]);
        EnergyMeter energy;
        const std::string how =
            fast.Run(s, overrides(task), [&meter, &energy](const TickRecord& t) {
                meter.Tick(t);
                energy.Tick(t);
            });
        Figures f = meter.Finish(s.duration);
        f.energy = energy.Finish(s.duration);
        f.how = how;
        return f;
    };
    auto name = [&](size_t task) {
        std::string text = "scenario \"" + Printable(scenarios[task % n].name) + "\" with ";
        if (task < n) {
            return text + "the values in force";
        }
        for (size_t a = 0; a < axes.size(); ++a) {
            text += (a ? ", " : "") + axes[a].name + " " + std::to_string(row(task).values[a]);
        }
        return text;
    };
    // A group that the stretches of two or more workers share would be run in full by each
    // of them. It is run in full once instead, in a process of its own before the workers
    // start (all such groups at once), and every worker inherits its recording and replays
    // the group's other runs from it.
    std::map<size_t, Figures> ready;  // by place in `order`
    if (replay && workers > 1) {
        struct Shared {
            size_t first;  // place in `order`
            std::set<size_t> workers;
        };
        std::map<std::tuple<size_t, decltype(SamplingOf(base))>, Shared> groups;
        for (size_t i = 0; i < tasks; ++i) {
            auto key = std::make_tuple(order[i] % n, SamplingOf(overrides(order[i])));
            Shared& g = groups.try_emplace(key, Shared{i, {}}).first->second;
            g.first = std::min(g.first, i);
            g.workers.insert(i % workers);
        }
        std::vector<size_t> apart;
        for (const auto& [key, g] : groups) {
            if (g.workers.size() > 1 && FullPathReason(scenarios[std::get<0>(key)]).empty()) {
                apart.push_back(g.first);
            }
        }
        std::vector<RecordedApart> made = RecordApart(
            apart,
            [&](size_t i) {
                Figures f = run(order[i]);
                return std::make_pair(std::move(f), *fast.Current());
            },
            [&](size_t i) { return name(order[i]); });
        for (size_t k = 0; k < made.size(); ++k) {
            const size_t task = order[apart[k]];
            fast.Adopt(scenarios[task % n], overrides(task), std::move(made[k].recording));
            ready[apart[k]] = std::move(made[k].figures);
        }
    }
    size_t finished = 0;
    auto done = [&](size_t task, Figures f) {
        row(task).perScenario[task % n] = std::move(f);
        if (progress) {
            progress(++finished, tasks);
        }
    };
    RunTasks(
        tasks, jobs,
        [&](size_t i) {
            auto it = ready.find(i);
            return it != ready.end() ? it->second : run(order[i]);
        },
        [&](size_t i, Figures f) { done(order[i], std::move(f)); },
        [&](size_t i) { return name(order[i]); });
    auto sum = [n](Combination& c) {
        for (size_t s = 0; s < n; ++s) {
            Add(c.total, c.perScenario[s], s);
        }
    };
    sum(sweep.baseline);
    std::for_each(sweep.combinations.begin(), sweep.combinations.end(), sum);
    return sweep;
}

void SortCombinations(Sweep& sweep, const std::string& requested) {
    std::string key = requested;
    bool descending = false;
    if (key.size() > 5 && key.compare(key.size() - 5, 5, ":desc") == 0) {
        descending = true;
        key.resize(key.size() - 5);
    } else if (key.size() > 4 && key.compare(key.size() - 4, 4, ":asc") == 0) {
        key.resize(key.size() - 4);
    }
    std::function<double(const Combination&)> value;
    if (key == "boosted") {
        value = [](const Combination& c) { return c.total.boosted; };
    } else if (key == "unserved") {
        value = [](const Combination& c) { return c.total.unserved; };
    } else if (key == "unneeded") {
        value = [](const Combination& c) { return c.total.unneeded; };
    } else if (key == "saving") {
        value = [](const Combination& c) { return c.total.saving; };
    } else if (key == "switches") {
        value = [](const Combination& c) { return static_cast<double>(c.total.switches); };
    } else if (key == "writes") {
        value = [](const Combination& c) { return static_cast<double>(c.total.writes); };
    } else if (key == "delay") {
        // Without a need nothing waited.
        value = [](const Combination& c) { return std::max(0.0, MeanDelay(c.total)); };
    } else {
        for (size_t a = 0; a < sweep.axes.size() && !value; ++a) {
            if (sweep.axes[a].name == key) {
                value = [a](const Combination& c) { return static_cast<double>(c.values[a]); };
            }
        }
    }
    if (!value) {
        std::string keys = "boosted, unserved, delay, unneeded, saving, switches, writes";
        for (const Axis& a : sweep.axes) {
            keys += ", " + a.name;
        }
        throw SweepError("--sort " + requested + ": no such column (expected one of: " + keys +
                         ", each with :desc for largest first)");
    }
    std::stable_sort(sweep.combinations.begin(), sweep.combinations.end(),
                     [&](const Combination& a, const Combination& b) {
                         return descending ? value(a) > value(b) : value(a) < value(b);
                     });
}

}  // namespace korvasim
