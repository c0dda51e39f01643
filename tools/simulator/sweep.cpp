#include "sweep.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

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

Figures FiguresOf(const Run& run) {
    Figures f;
    f.boosted = run.summary.boosted;
    f.saving = run.summary.backlightEngaged;
    f.switches = run.summary.profileSwitches;
    f.writes = run.summary.backlightWrites;
    f.delays = run.summary.boostDelays;
    f.holders = run.summary.loadHolders;
    return f;
}

nlohmann::json ToJson(size_t task, const Figures& f) {
    nlohmann::json holders = nlohmann::json::array();
    for (const LoadHolder& h : f.holders) {
        holders.push_back({h.pid, h.name, h.seconds});
    }
    return {{"task", task},           {"boosted", f.boosted}, {"saving", f.saving},
            {"switches", f.switches}, {"writes", f.writes},   {"delays", f.delays},
            {"holders", holders}};
}

Figures FromJson(const nlohmann::json& j) {
    Figures f;
    f.boosted = j.at("boosted").get<double>();
    f.saving = j.at("saving").get<double>();
    f.switches = j.at("switches").get<int>();
    f.writes = j.at("writes").get<int>();
    f.delays = j.at("delays").get<std::vector<double>>();
    for (const auto& h : j.at("holders")) {
        f.holders.push_back(
            {h.at(0).get<uint32_t>(), h.at(1).get<std::string>(), h.at(2).get<double>()});
    }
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

// Runs the tasks in `jobs` forked workers: each simulated laptop is process-wide state,
// so each worker runs its share one after another and sends the figures back as JSON
// lines through a pipe.
void RunInWorkers(size_t count, unsigned jobs, const std::function<Figures(size_t)>& run,
                  const std::function<void(size_t, Figures)>& done) {
    struct Worker {
        pid_t pid;
        int fd;
        std::string pending;
    };
    std::vector<Worker> workers;
    for (unsigned w = 0; w < jobs; ++w) {
        int fds[2];
        if (pipe(fds) != 0) {
            throw SweepError("cannot start the sweep's worker processes (pipe failed)");
        }
        pid_t pid = fork();
        if (pid < 0) {
            throw SweepError("cannot start the sweep's worker processes (fork failed)");
        }
        if (pid == 0) {
            close(fds[0]);
            for (const Worker& other : workers) {
                close(other.fd);
            }
            for (size_t task = w; task < count; task += jobs) {
                if (!WriteAll(fds[1], ToJson(task, run(task)).dump() + "\n")) {
                    _exit(3);
                }
            }
            _exit(0);
        }
        close(fds[1]);
        workers.push_back({pid, fds[0], ""});
    }
    size_t received = 0;
    std::vector<pollfd> polls;
    for (const Worker& w : workers) {
        polls.push_back({w.fd, POLLIN, 0});
    }
    size_t open = workers.size();
    while (open > 0) {
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buf[65536];
            ssize_t n = read(polls[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                close(polls[i].fd);
                polls[i].fd = -1;
                --open;
                continue;
            }
            std::string& pending = workers[i].pending;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                nlohmann::json j = nlohmann::json::parse(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                done(j.at("task").get<size_t>(), FromJson(j));
                ++received;
            }
        }
    }
    bool failed = false;
    for (const Worker& w : workers) {
        int status = 0;
        waitpid(w.pid, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed || received != count) {
        throw SweepError("a worker process of the sweep failed (" + std::to_string(received) +
                         " of " + std::to_string(count) + " runs came back)");
    }
}

void Merge(Figures& total, const Figures& f) {
    total.boosted += f.boosted;
    total.saving += f.saving;
    total.switches += f.switches;
    total.writes += f.writes;
    total.delays.insert(total.delays.end(), f.delays.begin(), f.delays.end());
    for (const LoadHolder& h : f.holders) {
        auto it =
            std::find_if(total.holders.begin(), total.holders.end(),
                         [&](const LoadHolder& t) { return t.pid == h.pid && t.name == h.name; });
        if (it == total.holders.end()) {
            total.holders.push_back(h);
        } else {
            it->seconds += h.seconds;
        }
    }
    std::stable_sort(
        total.holders.begin(), total.holders.end(),
        [](const LoadHolder& a, const LoadHolder& b) { return a.seconds > b.seconds; });
}

// The value the agent would take without the sweep: the fixed option, the scenario's
// registry value, or the agent's default.
uint32_t InForce(const std::string& axis, const Overrides& base, const Scenario& s) {
    const char* registry[] = {"SamplingInterval", "RefSamplingCount", "PromoteThreshold",
                              "DemoteThreshold", "BacklightThreshold"};
    const uint32_t defaults[] = {1000, 5, 180, 160, 20};
    for (size_t i = 0; i < 5; ++i) {
        if (axis != kAxisNames[i]) {
            continue;
        }
        if (const auto& fixed = base.*AxisField(axis)) {
            return *fixed;
        }
        for (const TuningValue& t : s.tuning) {
            if (t.name == registry[i]) {
                return t.value;
            }
        }
        return defaults[i];
    }
    return 0;
}

}  // namespace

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
        if ((to - from) / step + 1 > kMostValues) {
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

std::vector<std::string> ScenarioFiles(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        return {path};
    }
    std::vector<std::string> files;
    fs::directory_iterator entries(path, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        std::error_code kind;
        if (entries->is_regular_file(kind) && entries->path().extension() == ".json") {
            files.push_back(entries->path().string());
        }
    }
    if (ec) {
        throw ScenarioError(path + ": the folder cannot be read (" + ec.message() + ")");
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        throw ScenarioError(path + ": no scenario (*.json) in this folder");
    }
    return files;
}

Sweep RunSweep(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
               const Overrides& base, unsigned jobs,
               const std::function<void(size_t, size_t)>& progress) {
    Sweep sweep;
    sweep.axes = axes;
    for (const Scenario& s : scenarios) {
        sweep.scenarios.push_back(s.name);
    }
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
        combo.perScenario.resize(scenarios.size());
        combo.inForce = !scenarios.empty();
        for (size_t a = 0; a < axes.size() && !scenarios.empty(); ++a) {
            combo.inForce =
                combo.inForce && combo.values[a] == InForce(axes[a].name, base, scenarios.front());
        }
        sweep.combinations.push_back(std::move(combo));
    }

    const size_t tasks = combinations * scenarios.size();
    auto run = [&](size_t task) {
        const Combination& combo = sweep.combinations[task / scenarios.size()];
        Overrides o = base;
        for (size_t a = 0; a < axes.size(); ++a) {
            o.*AxisField(axes[a].name) = combo.values[a];
        }
        // The figures come from the summary, built as the ticks come: a long scenario
        // keeps none of them.
        Hooks hooks;
        hooks.keepTicks = false;
        return FiguresOf(RunScenario(scenarios[task % scenarios.size()], o, hooks));
    };
    size_t finished = 0;
    auto done = [&](size_t task, Figures f) {
        sweep.combinations[task / scenarios.size()].perScenario[task % scenarios.size()] =
            std::move(f);
        if (progress) {
            progress(++finished, tasks);
        }
    };
    jobs = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), std::max<size_t>(tasks, 1)));
    if (jobs <= 1) {
        for (size_t task = 0; task < tasks; ++task) {
            done(task, run(task));
        }
    } else {
        RunInWorkers(tasks, jobs, run, done);
    }
    for (Combination& combo : sweep.combinations) {
        for (const Figures& f : combo.perScenario) {
            Merge(combo.total, f);
        }
    }
    return sweep;
}

double MeanDelay(const Figures& f) {
    if (f.delays.empty()) {
        return -1;
    }
    double sum = 0;
    for (double d : f.delays) {
        sum += d;
    }
    return sum / static_cast<double>(f.delays.size());
}

double LongestDelay(const Figures& f) {
    return f.delays.empty() ? -1 : *std::max_element(f.delays.begin(), f.delays.end());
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
    } else if (key == "saving") {
        value = [](const Combination& c) { return c.total.saving; };
    } else if (key == "switches") {
        value = [](const Combination& c) { return static_cast<double>(c.total.switches); };
    } else if (key == "writes") {
        value = [](const Combination& c) { return static_cast<double>(c.total.writes); };
    } else if (key == "delay") {
        // No boost at all sorts after every delay.
        value = [](const Combination& c) {
            double d = MeanDelay(c.total);
            return d < 0 ? 1e300 : d;
        };
    } else {
        for (size_t a = 0; a < sweep.axes.size() && !value; ++a) {
            if (sweep.axes[a].name == key) {
                value = [a](const Combination& c) { return static_cast<double>(c.values[a]); };
            }
        }
    }
    if (!value) {
        std::string keys = "boosted, saving, switches, writes, delay";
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
