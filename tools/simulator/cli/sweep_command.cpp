// korva-sim --sweep: the same scenarios over a grid of tuning values, a table of what
// each combination did, and its CSV, chart and power model when asked for.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/outputs.h"
#include "cli/progress.h"
#include "energy/laptop_model.h"
#include "energy/model_file.h"
#include "report/sweep.h"
#include "scenario/scenario.h"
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

int RunTheSweep(const Options& o) {
    const Overrides& base = o.overrides;
    const std::string &sort = o.sort, &csv = o.csv, &svg = o.svg;
    std::vector<Axis> axes;
    std::vector<Scenario> scenarios;
    try {
        axes = ReadAxes(o);
        for (const std::string& file : ScenarioFiles(o.scenarioPath)) {
            scenarios.push_back(LoadScenario(file));
        }
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }

    PowerModel model;
    try {
        model = LaptopModel(scenarios, base, o.modelFile);
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    Outputs outputs;
    if (!outputs.Open({{"--csv", csv}, {"--svg", svg}, {"--save-power-model", o.saveModel}})) {
        return 2;
    }
    Progress bar(!o.quiet, isatty(STDERR_FILENO) != 0);
    Sweep sweep;
    try {
        sweep = RunSweep(
            scenarios, axes, base, o.jobs,
            [&](size_t done, size_t total) { bar.Update(done, total); }, o.need, !o.noReplay);
    } catch (const SweepError& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        outputs.Finish(false);
        return 1;
    }
    sweep.model = model;
    for (const Scenario& s : scenarios) {
        if (!sweep.capacityWh) {
            sweep.capacityWh = CapacityWh(s);
        }
    }
    if (!sort.empty()) {
        SortCombinations(sweep, sort);  // after the model: the energy's columns need it
    }
    WriteSweepTable(std::cout, sweep);
    if (std::ostream* out = outputs.Stream("--save-power-model")) {
        *out << PowerModelJson(model) << "\n";
    }
    if (std::ostream* out = outputs.Stream("--csv")) {
        WriteSweepCsv(*out, sweep);
    }
    if (std::ostream* out = outputs.Stream("--svg")) {
        WriteSweepSvg(*out, sweep);
    }
    bool printed = StandardOutputWritten();
    if (!outputs.Finish(printed) || !printed) {
        return 1;
    }
    if (!svg.empty() && !o.quiet) {
        std::cout << "chart written to " << svg << "\n";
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
