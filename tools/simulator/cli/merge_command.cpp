// korva-sim --merge FILE...: the pieces of a sweep, run wherever (--shard I/N --partial
// FILE), put together into the sweep's table, CSV, chart and power model, as the sweep
// run on one machine writes them. Pieces that are not of one sweep, or that do not cover
// it exactly once, are refused, each named.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/outputs.h"
#include "cli/sweep_shared.h"
#include "report/chart.h"
#include "sweep/piece.h"
#include "sweep/sweep.h"

namespace korvasim {

namespace {

// Every line of a refusal, each as a message of its own.
void Refuse(const std::string& text) {
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
        std::cerr << "korva-sim: --merge: " << text.substr(from, at - from) << "\n";
    }
    std::cerr << "korva-sim: --merge: " << text.substr(from) << "\n";
}

// The options that make a sweep, which the merge takes from its pieces.
int RefusedForAMerge(const Options& o) {
    for (const char* option : {"scenario", "--sweep", "--sampling-interval", "--ref-sampling-count",
                               "--promote", "--demote", "--backlight", "--need", "--no-replay",
                               "--power-model", "--jobs", "--shard", "--partial"}) {
        if (o.given.count(option)) {
            std::cerr << "korva-sim: --merge takes the sweep from its pieces: "
                      << (std::string(option) == "scenario" ? "the scenario folder"
                                                            : std::string(option))
                      << " is given to each piece, not to the merge\n";
            return 2;
        }
    }
    for (const char* option : {"--jsonl", "--actuators", "--every"}) {
        if (o.given.count(option)) {
            std::cerr << "korva-sim: " << option
                      << " shows a single run; it does not go with --merge\n";
            return 2;
        }
    }
    return 0;
}

int Merge(const Options& o) {
    std::vector<std::pair<std::string, SweepPiece>> pieces;
    std::string faults;
    for (const std::string& file : o.merge) {
        try {
            pieces.emplace_back(file, ReadPartial(file));
        } catch (const PieceError& e) {
            faults += (faults.empty() ? "" : "\n") + std::string(e.what());
        }
    }
    if (!faults.empty()) {
        Refuse(faults);
        return 2;
    }
    MergedSweep merged;
    try {
        if (!o.svg.empty()) {
            LoadChartFont();  // refused now rather than after the merge
        }
        merged = MergePieces(std::move(pieces), ThisTool(), ThisBuild());
        if (!o.sort.empty()) {
            Sweep empty;
            empty.axes = merged.sweep.axes;
            SortCombinations(empty, o.sort);  // refuses an unknown column before the reports
        }
    } catch (const PieceError& e) {
        Refuse(e.what());
        return 2;
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    Outputs outputs;
    if (!outputs.Open({{"--csv", o.csv}, {"--svg", o.svg}, {"--save-power-model", o.saveModel}})) {
        return 2;
    }
    return WriteSweepReports(o, std::move(merged), outputs);
}

}  // namespace

int MergeCommand(const Options& o) {
    if (const int refused = RefusedForAMerge(o)) {
        return refused;
    }
    try {
        return Merge(o);
    } catch (const std::exception& e) {
        std::cerr << "korva-sim: the merge failed: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace korvasim
