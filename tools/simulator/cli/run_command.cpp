// korva-sim SCENARIO: runs the agent on the scenario's laptop, shows its timeline and
// summary, the power model in use and the energy, and writes the outputs asked for.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/outputs.h"
#include "energy/fit.h"
#include "energy/laptop_model.h"
#include "energy/meter.h"
#include "energy/model_file.h"
#include "laptop/run.h"
#include "report/chart.h"
#include "report/energy.h"
#include "report/outputs.h"
#include "model/text.h"
#include "scenario/scenario.h"

namespace korvasim {

namespace {

// Refuses the options that only a sweep takes, and a folder; 0 when the run may go on.
int RefusedForARun(const Options& o) {
    for (const auto& [given, what] :
         {std::make_pair(!o.sort.empty(), "--sort orders a sweep's table"),
          std::make_pair(o.noReplay, "--no-replay changes how a sweep runs"),
          std::make_pair(o.need.has_value(), "--need sets the level a sweep's runs are judged by"),
          std::make_pair(o.shard.has_value() || !o.partial.empty(),
                         "--shard and --partial cut a sweep into pieces")}) {
        if (given) {
            std::cerr << "korva-sim: " << what << "; it needs --sweep\n";
            return 2;
        }
    }
    std::error_code folder;
    if (std::filesystem::is_directory(o.scenarioPath, folder)) {
        std::cerr << "korva-sim: " << o.scenarioPath
                  << ": a folder; its scenarios run together only in a sweep (--sweep)\n";
        return 2;
    }
    return 0;
}

void PrintHeader(const Scenario& scenario) {
    std::cout << Printable(scenario.name) << "\n";
    if (!scenario.description.empty()) {
        std::cout << Printable(scenario.description) << "\n";
    }
    for (const std::string& note : scenario.notes) {
        std::cout << "note: " << Printable(note) << "\n";
    }
    std::cout << "\n";
}

class SingleRun {
public:
    SingleRun(const Options& o, const Scenario& scenario, Outputs& outputs)
        : o_(o),
          scenario_(scenario),
          outputs_(outputs),
          runFitSource_(scenario.battery
                            ? "fitted to this run's simulated battery"
                            : "no battery readings (neither a recording's nor a simulated "
                              "battery; give --power-model)") {}

    // The power model: from the file, else from the recording's battery readings, else
    // fitted to this run's simulated battery, known at the run's end. The CSV writes each
    // tick's modelled draw as it comes, so for it a simulated battery's model is fitted
    // first by a run of its own (the run is the same, so the fit is too).
    void ModelBeforeRun(const std::optional<PowerModel>& fileModel) {
        if (!o_.modelFile.empty()) {
            model_ = *fileModel;
        } else if (!scenario_.batteryReadings.empty()) {
            DrawFit recorded;
            AddRecording(recorded, scenario_);
            model_ = recorded.Finish("fitted to the recording's battery readings");
        }
        if (!model_ && scenario_.battery && outputs_.Stream("--csv")) {
            DrawFit first;
            Hooks fitting;
            fitting.ticks = TickMemory::kStreamed;
            fitting.journal = JournalMemory::kEmptied;
            fitting.summary = SummaryMemory::kSkipped;
            fitting.tick = [&first](const TickRecord& t) { first.Tick(t); };
            RunScenario(scenario_, o_.overrides, fitting);
            model_ = first.Finish(runFitSource_);
        }
    }

    // Every output takes the ticks as they come; none of them is kept.
    Run Execute() {
        RunWriters writers;
        if (!o_.quiet) {
            writers.Add(TimelineWriter(std::cout, o_.every));
        }
        if (std::ostream* out = outputs_.Stream("--csv")) {
            writers.Add(CsvWriter(*out, model_ ? &*model_ : nullptr));
        }
        if (std::ostream* out = outputs_.Stream("--jsonl")) {
            writers.Add(JsonLinesWriter(*out));
        }
        if (std::ostream* out = outputs_.Stream("--svg")) {
            writers.Add(SvgWriter(*out, [this](const Run& r) {
                DrawPanel panel;
                panel.model = &ModelInUse();
                panel.figures = EnergyLines(*panel.model, energy_.Finish(r.summary.duration),
                                            CapacityWh(scenario_));
                return panel;
            }));
        }
        if (std::ostream* out = outputs_.Stream("--actuators")) {
            writers.Add(ActuatorsWriter(*out));
        }
        Hooks hooks;
        hooks.ticks = TickMemory::kStreamed;
        hooks.journal = JournalMemory::kEmptied;
        hooks.writer = &writers;
        hooks.tick = [this](const TickRecord& t) {
            energy_.Tick(t);
            runFit_.Tick(t);
        };
        return RunScenario(scenario_, o_.overrides, hooks);
    }

    // The summary, the power model in use and the energy, on standard output and in the
    // files that carry them.
    void Report(const Run& run) {
        if (!o_.quiet) {
            std::cout << "\n";
        }
        WriteSummary(std::cout, run);
        const PowerModel& inUse = ModelInUse();
        const EnergyUse use = energy_.Finish(run.summary.duration);
        std::cout << "\n";
        WritePowerModel(std::cout, inUse);
        std::cout << "energy\n";
        WriteEnergy(std::cout, inUse, use, CapacityWh(scenario_));
        if (std::ostream* out = outputs_.Stream("--jsonl")) {
            *out << EnergyJson(inUse, use, CapacityWh(scenario_))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                 << "\n";
        }
        if (std::ostream* out = outputs_.Stream("--save-power-model")) {
            *out << PowerModelJson(inUse) << "\n";
        }
    }

private:
    // Every tick has been metered and fitted when a writer finishes.
    const PowerModel& ModelInUse() {
        if (!model_) {
            model_ = runFit_.Finish(runFitSource_);
        }
        return *model_;
    }

    const Options& o_;
    const Scenario& scenario_;
    Outputs& outputs_;
    const std::string runFitSource_;
    std::optional<PowerModel> model_;
    EnergyMeter energy_;
    DrawFit runFit_;
};

}  // namespace

int RunCommand(const Options& o) {
    if (const int refused = RefusedForARun(o)) {
        return refused;
    }
    Scenario scenario;
    std::optional<PowerModel> fileModel = PowerModel{};
    try {
        scenario = LoadScenario(o.scenarioPath);
        if (!o.modelFile.empty()) {
            fileModel = ReadPowerModel(o.modelFile);
        }
        if (!o.svg.empty()) {
            LoadChartFont();  // refused now rather than after the run
        }
    } catch (const std::runtime_error& e) {
        std::cerr << "korva-sim: " << e.what() << "\n";
        return 2;
    }
    Outputs outputs;
    if (!outputs.Open({{"--csv", o.csv},
                       {"--jsonl", o.jsonl},
                       {"--svg", o.svg},
                       {"--actuators", o.actuators},
                       {"--save-power-model", o.saveModel}})) {
        return 2;
    }
    if (!o.quiet) {
        PrintHeader(scenario);
    }
    SingleRun single(o, scenario, outputs);
    single.ModelBeforeRun(fileModel);
    const Run run = single.Execute();
    single.Report(run);
    bool printed = StandardOutputWritten();
    if (!outputs.Finish(printed) || !printed) {
        return 1;
    }
    if (!o.svg.empty() && !o.quiet) {
        std::cout << "plot written to " << o.svg << "\n";
    }
    if (!StandardOutputWritten()) {
        return 1;
    }
    return run.summary.ended ? 0 : 3;
}

}  // namespace korvasim
