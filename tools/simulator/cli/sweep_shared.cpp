/*
 * Names the running program for a sweep's identity and turns merged pieces into the final reports.
 * The power model comes first, then the assembled and sorted sweep, then the table and files,
 * which are kept only if standard output was written whole.
 */
#include "cli/sweep_shared.h"

#include <iostream>
#include <vector>

#include "energy/laptop_model.h"
#include "energy/model_file.h"
#include "report/sweep.h"
#include "sweep/digest.h"

namespace korvasim {

std::string ThisTool() {
    return std::string("korva-sim ") + KORVA_VERSION;
}

std::string ThisBuild() {
    // Hashed once per process, at the first call.
    static const std::string build = FileSha256Hex("/proc/self/exe");
    return build;
}

int WriteSweepReports(const Options& o, MergedSweep merged, Outputs& outputs) {
    const SweepIdentity& id = merged.sweep;
    PowerModel model;
    // A file's name alone is enough to choose this branch, so an empty model text goes to the
    // parser instead of being replaced by a fit.
    if (!id.modelText.empty() || !id.modelFile.empty()) {
        model = ParsePowerModel(id.modelText, id.modelFile);
    } else {
        std::vector<const BatteryEvidence*> evidence;
        for (const ScenarioRuns& s : merged.scenarios) {
            evidence.push_back(&s.battery);
        }
        // The evidence pointers reach into merged.scenarios, so the fit must be done before the
        // move below.
        model = FittedModel(evidence);
    }
    Sweep sweep = AssembleSweep(id.axes, std::move(merged.scenarios));
    sweep.model = model;
    if (!o.sort.empty()) {
        SortCombinations(sweep, o.sort);  // after the model: the energy's columns need it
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
    // Finish runs even when printing failed, since that call removes the outputs.
    if (!outputs.Finish(printed) || !printed) {
        return 1;
    }
    if (!o.svg.empty() && !o.quiet) {
        std::cout << "chart written to " << o.svg << "\n";
    }
    return StandardOutputWritten() ? 0 : 1;
}

}  // namespace korvasim
