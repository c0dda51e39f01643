// The outputs of a single run, one file each: the timeline (timeline.cpp), the summary
// (summary.cpp), CSV (csv.cpp), JSON lines (json_lines.cpp), the plot (plot.cpp) and the
// actuators' changes (actuators.cpp).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/run.h"
#include "model/writer.h"

namespace korvasim {

struct PowerModel;

std::unique_ptr<RunWriter> TimelineWriter(std::ostream& out, bool everyTick);
// What the plot's draw panel shows besides the ticks: the power model in use (none: no
// model) and the run's energy figures, a line each.
struct DrawPanel {
    const PowerModel* model = nullptr;
    std::vector<std::string> figures;
};
// Asked for at the run's end, when a model fitted to the run's own battery is known.
using DrawPanelSource = std::function<DrawPanel(const Run&)>;

// With a model, each tick's modelled draw is in a column (it must be known at the start).
std::unique_ptr<RunWriter> CsvWriter(std::ostream& out, const PowerModel* model = nullptr);
std::unique_ptr<RunWriter> JsonLinesWriter(std::ostream& out);
// The plot keeps a bounded series: see PlotSeries.
// Without a source, the draw panel shows the battery's reported rate only.
std::unique_ptr<RunWriter> SvgWriter(std::ostream& out, DrawPanelSource draw = {});
std::unique_ptr<RunWriter> ActuatorsWriter(std::ostream& out);

// A line per change of what a person cares about (and every tick with --every).
void WriteTimeline(std::ostream& out, const Run& run, bool everyTick);
void WriteSummary(std::ostream& out, const Run& run);
void WriteCsv(std::ostream& out, const Run& run, const PowerModel* model = nullptr);
void WriteJsonLines(std::ostream& out, const Run& run);
void WriteSvg(std::ostream& out, const Run& run, DrawPanelSource draw = {});
// The actuators' changes only, one per line: what the scenario tests compare.
void WriteActuators(std::ostream& out, const Run& run);

}  // namespace korvasim
