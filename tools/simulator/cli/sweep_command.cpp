// korva-sim --sweep: the same scenarios over a grid of tuning values, a table of what
// each combination did, and its CSV, chart and power model when asked for. With --shard
// I/N --partial FILE only the I-th of N pieces of it runs, and its runs go to FILE for
// --merge (merge_command.cpp). The whole sweep is its one piece, merged here.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/outputs.h"
#include "cli/progress.h"
#include "cli/sweep_shared.h"
#include "energy/laptop_model.h"
#include "energy/model_file.h"
#include "report/chart.h"
#include "scenario/scenario.h"
#include "sweep/digest.h"
#include "sweep/piece.h"
#include "sweep/sweep.h"

namespace korvasim {

namespace {

// The sweep's axes, each refused before any run with the fault named: an axis swept
// twice or also fixed by its option, a grid too large, a column to sort by that is none.
std::vector<Axis> ReadAxes(const Options& o) {
    std::vector<Axis> axes;
    for (const std::string& text : o.sweep) {
        axes.push_back(ParseAxis(text));
        for (size_t i = 0; i + 1 < axes.size(); ++i) {
            if (axes[i].name == axes.back().name) {
                throw SweepError("--sweep " + text + ": " + axes.back().name + " is swept twice");
            }
        }
        if (o.overrides.*AxisField(axes.back().name)) {
            throw SweepError("--sweep " + text + ": --" + axes.back().name +
                             " also fixes it; give one or the other");
        }
    }
    uint64_t combinations = 1;
    for (const Axis& a : axes) {
        combinations *= a.values.size();  // at most 10,000 times 100,000: no wrap
        if (combinations > 100000) {
            throw SweepError("--sweep: more than 100000 combinations");
        }
    }
    Sweep empty;
    empty.axes = axes;
    if (!o.sort.empty()) {
        SortCombinations(empty, o.sort);  // refuses an unknown column before any run
    }
    return axes;
}

// A piece's part of the sweep before it runs: the sweep's identity, and the scenarios
// this piece runs, read, with their places in the sweep and their contents' digests. The
// other scenario files are not read, only their sizes taken.
struct PieceInputs {
    SweepIdentity sweep;
    std::vector<size_t> places;
    std::vector<Scenario> scenarios;
    std::vector<std::string> digests;
    std::vector<BatteryEvidence> evidence;
};

PieceInputs ReadInputs(const Options& o, size_t piece, size_t pieces) {
    PieceInputs in;
    in.sweep.tool = ThisTool();
    in.sweep.build = ThisBuild();
    in.sweep.axes = ReadAxes(o);
    in.sweep.fixed = o.overrides;
    in.sweep.need = o.need;
    in.sweep.replay = !o.noReplay;
    if (!o.modelFile.empty()) {
        in.sweep.modelFile = o.modelFile;
        try {
            in.sweep.modelText = ReadInputFile(o.modelFile);
        } catch (const InputFileError& e) {
            throw std::runtime_error(o.modelFile + ": the power model cannot be read (" + e.what() +
                                     ")");
        }
        ParsePowerModel(in.sweep.modelText, o.modelFile);  // refused now rather than at the end
    }
    const std::vector<std::string> files = ScenarioFiles(o.scenarioPath);
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat st {};
        if (::stat(files[i].c_str(), &st) != 0) {
            throw ScenarioError(files[i] + ": cannot be opened (" + std::strerror(errno) + ")");
        }
        // A pipe has no size to name it by.
        in.sweep.recordings.push_back(
            {std::filesystem::path(files[i]).filename().string(),
             S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0});
        if (InPiece(i, piece, pieces)) {
            const std::string text = ScenarioText(files[i]);
            in.places.push_back(i);
            in.digests.push_back(Sha256Hex(text));
            in.scenarios.push_back(ParseScenario(text, files[i]));
        }
    }
    for (const Scenario& s : in.scenarios) {
        in.evidence.push_back(
            EvidenceOf(s, o.overrides, in.sweep.modelText.empty() && in.sweep.modelFile.empty()));
    }
    return in;
}

// The piece's runs; a SweepError when one fails.
SweepPiece RunPiece(const Options& o, PieceInputs in, size_t piece, size_t pieces) {
    Progress bar(!o.quiet, isatty(STDERR_FILENO) != 0);
    std::vector<ScenarioRuns> runs = RunScenarios(
        in.scenarios, in.sweep.axes, in.sweep.fixed, o.jobs,
        [&](size_t done, size_t total) { bar.Update(done, total); }, in.sweep.need,
        in.sweep.replay);
    SweepPiece p;
    p.sweep = std::move(in.sweep);
    p.piece = piece;
    p.pieces = pieces;
    for (size_t k = 0; k < runs.size(); ++k) {
        runs[k].battery = std::move(in.evidence[k]);
        p.parts.push_back({in.places[k], in.digests[k], std::move(runs[k])});
    }
    return p;
}

// The options that write a sweep's reports, which a piece does not.
int RefusedForAPiece(const Options& o) {
    if (!o.shard || o.partial.empty()) {
        std::cerr << "korva-sim: " << (o.shard ? "--shard" : "--partial") << " needs "
                  << (o.shard ? "--partial FILE, the file the piece's runs go to"
                              : "--shard I/N, the piece to run")
                  << "\n";
        return 2;
    }
    for (const char* option : {"--csv", "--svg", "--save-power-model", "--sort"}) {
        if (o.given.count(option)) {
            std::cerr << "korva-sim: " << option
                      << " is for the sweep's report, which a piece does not write; give it to "
                         "--merge\n";
            return 2;
        }
    }
    return 0;
}

int RunTheSweep(const Options& o) {
    const bool cut = o.shard || !o.partial.empty();
    if (cut) {
        if (const int refused = RefusedForAPiece(o)) {
            return refused;
        }
    }
    const auto [piece, pieces] = cut ? *o.shard : std::make_pair(size_t{0}, size_t{1});
    PieceInputs in;
    try {
        if (!o.svg.empty()) {
            LoadChartFont();  // refused now rather than after the sweep
        }
        in = ReadInputs(o, piece, pieces);
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    Outputs outputs;
    if (!outputs.Open(
            cut ? std::vector<std::pair<std::string, std::string>>{{"--partial", o.partial}}
                : std::vector<std::pair<std::string, std::string>>{
                      {"--csv", o.csv}, {"--svg", o.svg}, {"--save-power-model", o.saveModel}})) {
        return 2;
    }
    SweepPiece made;
    try {
        made = RunPiece(o, std::move(in), piece, pieces);
    } catch (const SweepError& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        outputs.Finish(false);
        return 1;
    }
    if (!cut) {
        // The one piece of the sweep, merged as pieces from other machines are.
        return WriteSweepReports(
            o, MergePieces({{"the sweep", std::move(made)}}, ThisTool(), ThisBuild()), outputs);
    }
    WritePartial(*outputs.Stream("--partial"), made);
    if (!outputs.Finish(true)) {
        return 1;
    }
    if (!o.quiet) {
        size_t runs = 0;
        for (const SweepPiece::Part& part : made.parts) {
            runs += part.runs.runs.size();
        }
        std::cout << "piece " << piece << " of " << pieces << ": " << made.parts.size() << " of "
                  << made.sweep.recordings.size() << " scenarios, " << runs << " runs, written to "
                  << o.partial << "\n";
    }
    return StandardOutputWritten() ? 0 : 1;
}

}  // namespace

int SweepCommand(const Options& o) {
    for (const auto& [given, name] : {std::make_pair(!o.jsonl.empty(), "--jsonl"),
                                      std::make_pair(!o.actuators.empty(), "--actuators"),
                                      std::make_pair(o.every, "--every")}) {
        if (given) {
            std::cerr << "korva-sim: " << name
                      << " shows a single run; it does not go with --sweep\n";
            return 2;
        }
    }
    try {
        return RunTheSweep(o);
    } catch (const std::exception& e) {
        // Out of memory, say: a message and an exit code, never an abort.
        std::cerr << "korva-sim: the sweep failed: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvasim
