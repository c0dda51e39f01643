// korva-sim: runs the real agent on a simulated laptop that a scenario file describes
// and shows what it did, from what the simulated machine saw; or sweeps tuning values
// over scenarios and compares what each combination did.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <streambuf>
#include <utility>
#include <vector>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "laptop/run.h"
#include "scenario/scenario.h"
#include "energy/fit.h"
#include "energy/laptop_model.h"
#include "energy/meter.h"
#include "energy/model_file.h"
#include "report/energy.h"
#include "sweep/sweep.h"
#include "report/outputs.h"
#include "report/plot_series.h"
#include "report/sweep.h"
#include "report/text.h"

namespace {

// A stream buffer over a file descriptor that keeps the reason of its first failed write,
// so that the message can say what the system said (a full disk, a vanished folder).
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    ~FdBuffer() override { sync(); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        const char* at = pbase();
        while (at < pptr() && error_ == 0) {
            ssize_t n = ::write(fd_, at, static_cast<size_t>(pptr() - at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                break;
            }
            at += n;
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0 ? 0 : -1;
    }

private:
    int fd_;
    int error_ = 0;
    char buffer_[1 << 16];
};

// A file the command writes. A regular file is written under a temporary name beside
// it and renamed only when every output of the run is complete, so that a failure
// leaves no half file and an earlier file of that name whole; a device or a pipe
// (/dev/stdout) is written to as it goes. Opening is the check that the folder exists
// and takes files, made before any work.
class Output {
public:
    Output(std::string option, std::string path)
        : option_(std::move(option)), path_(std::move(path)) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { Discard(); }

    // The system's reason when the file cannot be made.
    std::string Open() {
        namespace fs = std::filesystem;
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return Refused("a folder, not a file");
        }
        if (::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            return fd_ < 0 ? Refused(std::strerror(errno)) : Ready();
        }
        fs::path folder = fs::path(path_).parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        if (::stat(folder.c_str(), &st) != 0) {
            return Refused("folder " + folder.string() + ": " + std::strerror(errno));
        }
        if (!S_ISDIR(st.st_mode)) {
            return Refused(folder.string() + " is not a folder");
        }
        std::string name = path_ + ".partial-XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0) {
            return Refused(std::strerror(errno));
        }
        temporary_ = name;
        // mkstemp makes the file for its owner only; the result gets the usual mode.
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
        return Ready();
    }

    std::ostream& Stream() { return *stream_; }
    const std::string& Path() const { return path_; }
    const std::string& Option() const { return option_; }

    // Everything is written; the reason when it was not.
    std::string Close() {
        stream_->flush();
        int error = buffer_->error();
        stream_.reset();
        buffer_.reset();
        if (error == 0 && !temporary_.empty() && ::fsync(fd_) != 0 && errno != EINVAL) {
            error = errno;
        }
        if (::close(fd_) != 0 && error == 0) {
            error = errno;
        }
        fd_ = -1;
        return error ? Refused(std::strerror(error)) : "";
    }

    // Puts the complete file in place.
    std::string Commit() {
        if (temporary_.empty()) {
            return "";
        }
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return Refused(std::strerror(errno));
        }
        temporary_.clear();
        return "";
    }

    void Discard() {
        stream_.reset();
        buffer_.reset();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
            temporary_.clear();
        }
    }

private:
    std::string Ready() {
        buffer_ = std::make_unique<FdBuffer>(fd_);
        stream_ = std::make_unique<std::ostream>(buffer_.get());
        return "";
    }
    std::string Refused(const std::string& why) const {
        return option_ + " " + path_ + ": cannot be written (" + why + ")";
    }

    std::string option_;
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    std::unique_ptr<FdBuffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
};

// The requested outputs, all opened before the work and all put in place after it, or
// none of them.
class Outputs {
public:
    // Opens each output given (an empty path is one not asked for); a usage error when
    // one cannot be made or two name the same file.
    bool Open(const std::vector<std::pair<std::string, std::string>>& requested) {
        for (const auto& [option, path] : requested) {
            if (path.empty()) {
                continue;
            }
            for (const auto& o : list_) {
                if (Same(o->Path(), path)) {
                    std::cerr << "korva-sim: " << option << " " << path
                              << ": already written by another option\n";
                    return false;
                }
            }
            list_.push_back(std::make_unique<Output>(option, path));
            std::string error = list_.back()->Open();
            if (!error.empty()) {
                std::cerr << "korva-sim: " << error << "\n";
                return false;
            }
        }
        return true;
    }
    // The stream of the output of this option, or null when it was not asked for.
    std::ostream* Stream(const std::string& option) {
        for (const auto& o : list_) {
            if (o->Option() == option) {
                return &o->Stream();
            }
        }
        return nullptr;
    }
    // Closes every output and, when all are complete and `keep`, puts them in place;
    // otherwise removes them all.
    bool Finish(bool keep) {
        bool ok = true;
        for (const auto& o : list_) {
            std::string error = o->Close();
            if (!error.empty()) {
                std::cerr << "korva-sim: " << error << "\n";
                ok = false;
            }
        }
        std::string written;
        for (const auto& o : list_) {
            std::string error = ok && keep ? o->Commit() : "";
            if (!error.empty()) {
                std::cerr << "korva-sim: " << error << "\n";
                ok = false;
            } else if (ok && keep) {
                written += (written.empty() ? "" : ", ") + o->Path();
            }
            o->Discard();
        }
        if (!ok && !list_.empty()) {
            std::cerr << "korva-sim: "
                      << (written.empty() ? "no output file was written"
                                          : "only " + written + " written")
                      << "\n";
        }
        return ok;
    }

private:
    // Two options naming one file would leave only the last one's; a device (/dev/null)
    // takes both.
    static bool Same(const std::string& a, const std::string& b) {
        struct stat st {};
        if (::stat(b.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            return false;
        }
        std::error_code ec1, ec2;
        auto pa = std::filesystem::weakly_canonical(a, ec1);
        auto pb = std::filesystem::weakly_canonical(b, ec2);
        return ec1 || ec2 ? a == b : pa == pb;
    }
    std::vector<std::unique_ptr<Output>> list_;
};

// Standard output through a buffer that keeps the system's reason for a failed write.
FdBuffer* g_standardOutput = nullptr;

// Standard output was written whole (a full disk or `> /dev/full` is a failure).
bool StandardOutputWritten() {
    std::cout.flush();
    int error = g_standardOutput ? g_standardOutput->error() : 0;
    if (std::cout && error == 0) {
        return true;
    }
    std::cerr << "korva-sim: standard output: cannot be written ("
              << (error ? std::strerror(error) : "a write failed") << ")\n";
    return false;
}

// The sweep's progress on standard error: on a terminal a bar redrawn in place that fits
// its width, elsewhere (a log, CI) a line every half minute.
class Progress {
public:
    Progress(bool shown, bool terminal)
        : shown_(shown), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}
    void Update(size_t done, size_t total) {
        if (!shown_ || total == 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(30);
        if (now - drawn_ < every && (done != total || !terminal_)) {
            return;
        }
        if (!terminal_ && drawn_ == std::chrono::steady_clock::time_point{}) {
            drawn_ = now;  // the first line after a first interval, not at the first run
            return;
        }
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        char figures[128];
        if (done == total) {
            std::snprintf(figures, sizeof figures, "%zu/%zu runs in %s, %.1f runs/s", done, total,
                          Duration(seconds).c_str(), rate);
        } else {
            std::snprintf(
                figures, sizeof figures, "%zu/%zu runs, %.1f runs/s, about %s left", done, total,
                rate, rate > 0 ? Duration(static_cast<double>(total - done) / rate).c_str() : "?");
        }
        if (!terminal_) {
            std::fprintf(stderr, "korva-sim: sweep: %s\n", figures);
            return;
        }
        // One column short of the width: a line that fills it wraps on some terminals.
        const int columns = Columns() - 1;
        const int room = columns - static_cast<int>(std::strlen(figures)) - 3;
        std::string line;
        if (room >= 10) {
            const int filled = static_cast<int>(static_cast<size_t>(room) * done / total);
            line = "[" + std::string(filled, '#') + std::string(room - filled, '.') + "] ";
        }
        line += figures;
        if (static_cast<int>(line.size()) > columns) {
            line.resize(static_cast<size_t>(std::max(columns, 0)));
        }
        std::fprintf(stderr, "\r%s\033[K%s", line.c_str(), done == total ? "\n" : "");
        std::fflush(stderr);
    }

private:
    static std::string Duration(double seconds) {
        char buf[32];
        if (seconds < 60) {
            std::snprintf(buf, sizeof buf, "%.0f s", seconds);
        } else if (seconds < 3600) {
            std::snprintf(buf, sizeof buf, "%.0f min %02.0f s", std::floor(seconds / 60),
                          std::fmod(std::floor(seconds), 60));
        } else {
            std::snprintf(buf, sizeof buf, "%.0f h %02.0f min", std::floor(seconds / 3600),
                          std::floor(std::fmod(seconds, 3600) / 60));
        }
        return buf;
    }
    // Asked at each redraw, so that a resized window gets a bar of its new width.
    static int Columns() {
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            return size.ws_col;
        }
        return 80;
    }

    bool shown_, terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
};

int Sweep(const std::string& path, const std::vector<std::string>& axesText,
          const korvasim::Overrides& base, const std::string& sort, unsigned jobs, bool quiet,
          std::optional<double> need, const std::string& csv, const std::string& svg,
          const std::string& modelFile, const std::string& saveModel, bool replay) {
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
        uint64_t combinations = 1;
        for (const korvasim::Axis& a : axes) {
            combinations *= a.values.size();  // at most 10,000 times 100,000: no wrap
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

    korvasim::PowerModel model;
    try {
        model = korvasim::LaptopModel(scenarios, base, modelFile);
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    Outputs outputs;
    if (!outputs.Open({{"--csv", csv}, {"--svg", svg}, {"--save-power-model", saveModel}})) {
        return 2;
    }
    Progress bar(!quiet, isatty(STDERR_FILENO) != 0);
    korvasim::Sweep sweep;
    try {
        sweep = korvasim::RunSweep(
            scenarios, axes, base, jobs,
            [&](size_t done, size_t total) { bar.Update(done, total); }, need, replay);
    } catch (const korvasim::SweepError& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        outputs.Finish(false);
        return 1;
    }
    if (!sort.empty()) {
        korvasim::SortCombinations(sweep, sort);
    }
    sweep.model = model;
    for (const korvasim::Scenario& s : scenarios) {
        if (!sweep.capacityWh) {
            sweep.capacityWh = korvasim::CapacityWh(s);
        }
    }
    korvasim::WriteSweepTable(std::cout, sweep);
    if (std::ostream* out = outputs.Stream("--save-power-model")) {
        *out << korvasim::PowerModelJson(model) << "\n";
    }
    if (std::ostream* out = outputs.Stream("--csv")) {
        korvasim::WriteSweepCsv(*out, sweep);
    }
    if (std::ostream* out = outputs.Stream("--svg")) {
        korvasim::WriteSweepSvg(*out, sweep);
    }
    bool printed = StandardOutputWritten();
    if (!outputs.Finish(printed) || !printed) {
        return 1;
    }
    if (!svg.empty() && !quiet) {
        std::cout << "chart written to " << svg << "\n";
    }
    return StandardOutputWritten() ? 0 : 1;
}

int Main(int argc, char** argv) {
    CLI::App app{"Runs the KORVA agent on a simulated laptop and shows what it did."};
    std::string scenarioPath = KORVA_DEFAULT_SCENARIO;
    std::string csv, jsonl, svg, actuators, sort, modelFile, saveModel;
    std::vector<std::string> sweep;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    unsigned jobs = cores > 0 ? static_cast<unsigned>(cores) : 1;
    bool every = false, quiet = false, noReplay = false;
    std::optional<double> need;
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
                   "Sort the sweep's table by boosted, unserved, delay, unneeded, saving, "
                   "switches, writes or a swept value; add :desc for largest first");
    app.add_option("--need", need,
                   "With --sweep: the demand level at which a boost is needed (default: each "
                   "scenario's promotion threshold in force)")
        ->check(CLI::Validator(
            [](std::string& text) {
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                return !text.empty() && *end == '\0' && std::isfinite(v) && v >= 0
                           ? std::string()
                           : "expected a number from 0 up, the load figure's units, not \"" + text +
                                 "\"";
            },
            "LEVEL"));
    app.add_flag("--no-replay", noReplay,
                 "With --sweep: run every combination in full, none replayed from a recorded "
                 "run (slower; the figures are the same)");
    app.add_option("--power-model", modelFile,
                   "Take the laptop's power model from this file (JSON: base_w, gpu_w, "
                   "balanced_w, saving_w) instead of fitting it to the battery's readings");
    app.add_option("--save-power-model", saveModel,
                   "Write the power model used (fitted or read) to this file, for --power-model");
    app.add_option("--jobs", jobs, "Worker processes for a sweep (1 to 64)")
        ->check(CLI::Range(1u, 64u));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end well; every usage error ends with 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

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
        try {
            return Sweep(scenarioPath, sweep, o, sort, jobs, quiet, need, csv, svg, modelFile,
                         saveModel, !noReplay);
        } catch (const std::exception& e) {
            // Out of memory, say: a message and an exit code, never an abort.
            std::cerr << "korva-sim: the sweep failed: " << e.what() << "\n";
            return 1;
        }
    }
    for (const auto& [given, what] :
         {std::make_pair(!sort.empty(), "--sort orders a sweep's table"),
          std::make_pair(noReplay, "--no-replay changes how a sweep runs"),
          std::make_pair(need.has_value(), "--need sets the level a sweep's runs are judged by")}) {
        if (given) {
            std::cerr << "korva-sim: " << what << "; it needs --sweep\n";
            return 2;
        }
    }
    std::error_code folder;
    if (std::filesystem::is_directory(scenarioPath, folder)) {
        std::cerr << "korva-sim: " << scenarioPath
                  << ": a folder; its scenarios run together only in a sweep (--sweep)\n";
        return 2;
    }

    korvasim::Scenario scenario;
    std::optional<korvasim::PowerModel> fileModel = korvasim::PowerModel{};
    try {
        scenario = korvasim::LoadScenario(scenarioPath);
        if (!modelFile.empty()) {
            fileModel = korvasim::ReadPowerModel(modelFile);
        }
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    Outputs outputs;
    if (!outputs.Open({{"--csv", csv},
                       {"--jsonl", jsonl},
                       {"--svg", svg},
                       {"--actuators", actuators},
                       {"--save-power-model", saveModel}})) {
        return 2;
    }
    if (!quiet) {
        std::cout << korvasim::Printable(scenario.name) << "\n";
        if (!scenario.description.empty()) {
            std::cout << korvasim::Printable(scenario.description) << "\n";
        }
        for (const std::string& note : scenario.notes) {
            std::cout << "note: " << korvasim::Printable(note) << "\n";
        }
        std::cout << "\n";
    }
    // The power model: from the file, else from the recording's battery readings, else
    // fitted to this run's simulated battery, known at the run's end. The CSV writes each
    // tick's modelled draw as it comes, so for it a simulated battery's model is fitted
    // first by a run of its own (the run is the same, so the fit is too).
    std::optional<korvasim::PowerModel> model;
    if (!modelFile.empty()) {
        model = *fileModel;
    } else if (!scenario.batteryReadings.empty()) {
        korvasim::DrawFit recorded;
        korvasim::AddRecording(recorded, scenario);
        model = recorded.Finish("fitted to the recording's battery readings");
    }
    const std::string runFitSource = scenario.battery
                                         ? "fitted to this run's simulated battery"
                                         : "no battery readings (neither a recording's nor a "
                                           "simulated battery; give --power-model)";
    if (!model && scenario.battery && outputs.Stream("--csv")) {
        korvasim::DrawFit first;
        korvasim::Hooks fitting;
        fitting.ticks = korvasim::TickMemory::kStreamed;
        fitting.journal = korvasim::JournalMemory::kEmptied;
        fitting.summary = korvasim::SummaryMemory::kSkipped;
        fitting.tick = [&first](const korvasim::TickRecord& t) { first.Tick(t); };
        korvasim::RunScenario(scenario, o, fitting);
        model = first.Finish(runFitSource);
    }
    // Every output takes the ticks as they come; none of them is kept.
    korvasim::RunWriters writers;
    if (!quiet) {
        writers.Add(korvasim::TimelineWriter(std::cout, every));
    }
    if (std::ostream* out = outputs.Stream("--csv")) {
        writers.Add(korvasim::CsvWriter(*out, model ? &*model : nullptr));
    }
    if (std::ostream* out = outputs.Stream("--jsonl")) {
        writers.Add(korvasim::JsonLinesWriter(*out));
    }
    korvasim::EnergyMeter energy;
    korvasim::DrawFit runFit;
    // Every tick has been metered and fitted when a writer finishes.
    auto modelInUse = [&]() -> const korvasim::PowerModel& {
        if (!model) {
            model = runFit.Finish(runFitSource);
        }
        return *model;
    };
    if (std::ostream* out = outputs.Stream("--svg")) {
        writers.Add(korvasim::SvgWriter(*out, [&](const korvasim::Run& r) {
            korvasim::DrawPanel panel;
            panel.model = &modelInUse();
            panel.figures = korvasim::EnergyLines(*panel.model, energy.Finish(r.summary.duration),
                                                  korvasim::CapacityWh(scenario));
            return panel;
        }));
    }
    if (std::ostream* out = outputs.Stream("--actuators")) {
        writers.Add(korvasim::ActuatorsWriter(*out));
    }
    korvasim::Hooks hooks;
    hooks.ticks = korvasim::TickMemory::kStreamed;
    hooks.journal = korvasim::JournalMemory::kEmptied;
    hooks.writer = &writers;
    hooks.tick = [&](const korvasim::TickRecord& t) {
        energy.Tick(t);
        runFit.Tick(t);
    };
    korvasim::Run run = korvasim::RunScenario(scenario, o, hooks);
    if (!quiet) {
        std::cout << "\n";
    }
    korvasim::WriteSummary(std::cout, run);
    const korvasim::PowerModel& inUse = modelInUse();
    const korvasim::EnergyUse use = energy.Finish(run.summary.duration);
    std::cout << "\n";
    korvasim::WritePowerModel(std::cout, inUse);
    std::cout << "energy\n";
    korvasim::WriteEnergy(std::cout, inUse, use, korvasim::CapacityWh(scenario));
    if (std::ostream* out = outputs.Stream("--jsonl")) {
        *out << korvasim::EnergyJson(inUse, use, korvasim::CapacityWh(scenario))
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
             << "\n";
    }
    if (std::ostream* out = outputs.Stream("--save-power-model")) {
        *out << korvasim::PowerModelJson(inUse) << "\n";
    }
    bool printed = StandardOutputWritten();
    if (!outputs.Finish(printed) || !printed) {
        return 1;
    }
    if (!svg.empty() && !quiet) {
        std::cout << "plot written to " << svg << "\n";
    }
    if (!StandardOutputWritten()) {
        return 1;
    }
    return run.summary.ended ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever the input, the command ends with a message and a status, never an abort.
    FdBuffer standardOutput(STDOUT_FILENO);
    g_standardOutput = &standardOutput;
    std::streambuf* before = std::cout.rdbuf(&standardOutput);
    struct Restore {
        std::streambuf* buffer;
        ~Restore() {
            std::cout.flush();
            std::cout.rdbuf(buffer);
            g_standardOutput = nullptr;
        }
    } restore{before};
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "korva-sim: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "korva-sim: stopped by an unexpected error\n";
    }
    return 1;
}
