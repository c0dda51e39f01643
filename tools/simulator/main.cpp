// korva-sim: runs the real agent on a simulated laptop that a scenario file describes
// and shows what it did, from what the simulated machine saw; or sweeps tuning values
// over scenarios and compares what each combination did.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "runner.h"
#include "scenario.h"
#include "sweep.h"
#include "timeline.h"

namespace {

// Writes under a temporary name and renames, so that a failed write leaves no half file
// and an earlier file of that name stays whole until the new one is complete.
bool WriteFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
    std::error_code special;
    if (std::filesystem::exists(path, special) &&
        !std::filesystem::is_regular_file(path, special)) {
        // A device or a pipe (/dev/stdout): written to as it is.
        std::ofstream out(path, std::ios::binary);
        if (out) {
            write(out);
            out.flush();
        }
        if (!out) {
            std::cerr << "korva-sim: " << path << ": cannot be written\n";
        }
        return static_cast<bool>(out);
    }
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary);
        if (out) {
            write(out);
            out.flush();
        }
        if (!out) {
            std::cerr << "korva-sim: " << path << ": cannot be written\n";
            std::error_code ec;
            std::filesystem::remove(partial, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::cerr << "korva-sim: " << path << ": cannot be written (" << ec.message() << ")\n";
        std::filesystem::remove(partial, ec);
        return false;
    }
    return true;
}

// A bar on standard error while a sweep runs, only where a person watches a terminal.
class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}
    void Update(size_t done, size_t total) {
        if (!shown_ || total == 0) {
            return;
        }
        // A few redraws a second are enough for a person and cheap for a long sweep.
        const auto now = std::chrono::steady_clock::now();
        if (done != total && now - drawn_ < std::chrono::milliseconds(100)) {
            return;
        }
        drawn_ = now;
        constexpr int kWidth = 40;
        int filled = static_cast<int>(kWidth * done / total);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "\r[%s%s] %zu/%zu runs  %.1f s", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done, total, seconds);
        if (done == total) {
            std::fputs("\n", stderr);
        }
        std::fflush(stderr);
    }

private:
    bool shown_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
};

int Sweep(const std::string& path, const std::vector<std::string>& axesText,
          const korvasim::Overrides& base, const std::string& sort, unsigned jobs, bool quiet,
          const std::string& csv, const std::string& svg) {
    std::vector<korvasim::Axis> axes;
    std::vector<korvasim::Scenario> scenarios;
    try {
        for (const std::string& text : axesText) {
            axes.push_back(korvasim::ParseAxis(text));
            for (size_t i = 0; i + 1 < axes.size(); ++i) {
                if (axes[i].name == axes.back().name) {
                    throw korvasim::SweepError("--sweep " + text + ": " + axes.back().name +
                                               " is swept twice");
                }
            }
            if (base.*korvasim::AxisField(axes.back().name)) {
                throw korvasim::SweepError("--sweep " + text + ": --" + axes.back().name +
                                           " also fixes it; give one or the other");
            }
        }
        size_t combinations = 1;
        for (const korvasim::Axis& a : axes) {
            combinations *= a.values.size();
            if (combinations > 100000) {
                throw korvasim::SweepError("--sweep: more than 100000 combinations");
            }
        }
        korvasim::Sweep empty;
        empty.axes = axes;
        if (!sort.empty()) {
            korvasim::SortCombinations(empty, sort);  // refuses an unknown column before any run
        }
        for (const std::string& file : korvasim::ScenarioFiles(path)) {
            scenarios.push_back(korvasim::LoadScenario(file));
        }
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }

    ProgressBar bar(!quiet && isatty(STDERR_FILENO));
    korvasim::Sweep sweep;
    try {
        sweep = korvasim::RunSweep(scenarios, axes, base, jobs,
                                   [&](size_t done, size_t total) { bar.Update(done, total); });
    } catch (const korvasim::SweepError& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 1;
    }
    if (!sort.empty()) {
        korvasim::SortCombinations(sweep, sort);
    }
    korvasim::WriteSweepTable(std::cout, sweep);
    bool ok = true;
    if (!csv.empty()) {
        ok = WriteFile(csv, [&](std::ostream& o) { korvasim::WriteSweepCsv(o, sweep); }) && ok;
    }
    if (!svg.empty()) {
        ok = WriteFile(svg, [&](std::ostream& o) { korvasim::WriteSweepSvg(o, sweep); }) && ok;
        if (ok && !quiet) {
            std::cout << "chart written to " << svg << "\n";
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs the KORVA agent on a simulated laptop and shows what it did."};
    std::string scenarioPath = KORVA_DEFAULT_SCENARIO;
    std::string csv, jsonl, svg, actuators, sort;
    std::vector<std::string> sweep;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned jobs = cores > 0 ? static_cast<unsigned>(cores) : 1;
    bool every = false, quiet = false;
    korvasim::Overrides o;
    app.add_option("scenario", scenarioPath,
                   "Scenario file (JSON), or with --sweep a folder of them")
        ->capture_default_str();
    app.add_option("--csv", csv, "Write one row per tick (with --sweep: per combination) as CSV");
    app.add_option("--jsonl", jsonl, "Write ticks and events as JSON lines");
    app.add_option("--svg", svg,
                   "Write a plot of the load over time (with --sweep: the trade-offs)");
    app.add_option("--actuators", actuators, "Write the actuators' changes, one per line");
    app.add_flag("--every", every, "Show every tick, not only the changes");
    app.add_flag("-q,--quiet", quiet, "Print only the summary (with --sweep: only the table)");
    app.add_option("--sampling-interval", o.samplingInterval, "SamplingInterval (ms)");
    app.add_option("--ref-sampling-count", o.refSamplingCount, "RefSamplingCount");
    app.add_option("--promote", o.promoteThreshold, "PromoteThreshold");
    app.add_option("--demote", o.demoteThreshold, "DemoteThreshold");
    app.add_option("--backlight", o.backlightThreshold, "BacklightThreshold");
    app.add_option("--sweep", sweep,
                   "Sweep a tuning value: NAME=FROM:TO:STEP or NAME=A,B,C (NAME: "
                   "sampling-interval, ref-sampling-count, promote, demote, backlight); repeat "
                   "for a grid")
        ->allow_extra_args(false);  // one value each time, so the scenario may follow
    app.add_option("--sort", sort,
                   "Sort the sweep's table by boosted, saving, switches, writes, delay or a swept "
                   "value; add :desc for largest first");
    app.add_option("--jobs", jobs, "Worker processes for a sweep")->check(CLI::Range(1u, 64u));
    CLI11_PARSE(app, argc, argv);

    if (!sweep.empty()) {
        for (const auto& [given, name] : {std::make_pair(!jsonl.empty(), "--jsonl"),
                                          std::make_pair(!actuators.empty(), "--actuators"),
                                          std::make_pair(every, "--every")}) {
            if (given) {
                std::cerr << "korva-sim: " << name
                          << " shows a single run; it does not go with --sweep\n";
                return 2;
            }
        }
        return Sweep(scenarioPath, sweep, o, sort, jobs, quiet, csv, svg);
    }
    if (!sort.empty()) {
        std::cerr << "korva-sim: --sort orders a sweep's table; it needs --sweep\n";
        return 2;
    }
    std::error_code folder;
    if (std::filesystem::is_directory(scenarioPath, folder)) {
        std::cerr << "korva-sim: " << scenarioPath
                  << ": a folder; its scenarios run together only in a sweep (--sweep)\n";
        return 2;
    }

    korvasim::Scenario scenario;
    try {
        scenario = korvasim::LoadScenario(scenarioPath);
    } catch (const korvasim::ScenarioError& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    korvasim::Run run = korvasim::RunScenario(scenario, o);

    if (!quiet) {
        std::cout << korvasim::Printable(scenario.name) << "\n";
        if (!scenario.description.empty()) {
            std::cout << korvasim::Printable(scenario.description) << "\n";
        }
        for (const std::string& note : scenario.notes) {
            std::cout << "note: " << korvasim::Printable(note) << "\n";
        }
        std::cout << "\n";
        korvasim::WriteTimeline(std::cout, run, every);
        std::cout << "\n";
    }
    korvasim::WriteSummary(std::cout, run);
    bool ok = true;
    auto write = [&](const std::string& path, void (*writer)(std::ostream&, const korvasim::Run&)) {
        return WriteFile(path, [&](std::ostream& out) { writer(out, run); });
    };
    if (!csv.empty()) {
        ok = write(csv, korvasim::WriteCsv) && ok;
    }
    if (!jsonl.empty()) {
        ok = write(jsonl, korvasim::WriteJsonLines) && ok;
    }
    if (!svg.empty()) {
        ok = write(svg, korvasim::WriteSvg) && ok;
        if (ok && !quiet) {
            std::cout << "plot written to " << svg << "\n";
        }
    }
    if (!actuators.empty()) {
        ok = write(actuators, korvasim::WriteActuators) && ok;
    }
    if (!ok) {
        return 1;
    }
    return run.summary.ended ? 0 : 3;
}
