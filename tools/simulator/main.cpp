// korva-sim: runs the real agent on a simulated laptop that a scenario file describes
// and shows what it did, from what the simulated machine saw.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "runner.h"
#include "scenario.h"
#include "timeline.h"

namespace {

bool WriteFile(const std::string& path, void (*write)(std::ostream&, const korvasim::Run&),
               const korvasim::Run& run) {
    std::ofstream out(path, std::ios::binary);
    if (!out) {
        std::cerr << "korva-sim: " << path << ": cannot be written\n";
        return false;
    }
    write(out, run);
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs the KORVA agent on a simulated laptop and shows what it did."};
    std::string scenarioPath = KORVA_DEFAULT_SCENARIO;
    std::string csv, jsonl, svg, actuators;
    bool every = false, quiet = false;
    korvasim::Overrides o;
    app.add_option("scenario", scenarioPath, "Scenario file (JSON)")->capture_default_str();
    app.add_option("--csv", csv, "Write one row per tick as CSV");
    app.add_option("--jsonl", jsonl, "Write ticks and events as JSON lines");
    app.add_option("--svg", svg, "Write a plot of the load over time as SVG");
    app.add_option("--actuators", actuators, "Write the actuators' changes, one per line");
    app.add_flag("--every", every, "Show every tick, not only the changes");
    app.add_flag("-q,--quiet", quiet, "Print only the summary");
    app.add_option("--sampling-interval", o.samplingInterval, "SamplingInterval (ms)");
    app.add_option("--ref-sampling-count", o.refSamplingCount, "RefSamplingCount");
    app.add_option("--promote", o.promoteThreshold, "PromoteThreshold");
    app.add_option("--demote", o.demoteThreshold, "DemoteThreshold");
    app.add_option("--backlight", o.backlightThreshold, "BacklightThreshold");
    CLI11_PARSE(app, argc, argv);

    korvasim::Scenario scenario;
    try {
        scenario = korvasim::LoadScenario(scenarioPath);
    } catch (const korvasim::ScenarioError& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    korvasim::Run run = korvasim::RunScenario(scenario, o);

    if (!quiet) {
        std::cout << scenario.name << "\n";
        if (!scenario.description.empty()) {
            std::cout << scenario.description << "\n";
        }
        std::cout << "\n";
        korvasim::WriteTimeline(std::cout, run, every);
        std::cout << "\n";
    }
    korvasim::WriteSummary(std::cout, run);
    bool ok = true;
    if (!csv.empty()) {
        ok = WriteFile(csv, korvasim::WriteCsv, run) && ok;
    }
    if (!jsonl.empty()) {
        ok = WriteFile(jsonl, korvasim::WriteJsonLines, run) && ok;
    }
    if (!svg.empty()) {
        ok = WriteFile(svg, korvasim::WriteSvg, run) && ok;
        if (ok && !quiet) {
            std::cout << "plot written to " << svg << "\n";
        }
    }
    if (!actuators.empty()) {
        ok = WriteFile(actuators, korvasim::WriteActuators, run) && ok;
    }
    if (!ok) {
        return 1;
    }
    return run.summary.ended ? 0 : 3;
}
