// The plot of a run: the load and the demand over time against the thresholds, bands of
// the states that gate and follow it, the draw from the battery, a key, and numbered
// markers at each change of an actuator with why it changed. The panels are in
// plot_load.cpp, plot_bands.cpp and plot_draw.cpp; the key and the list in plot_notes.cpp.
#include <cstdio>
#include <optional>

#include "report/outputs.h"
#include "report/plot_panel.h"

namespace korvasim {

std::string PlotFrame::TimeText(double t) const {
    char buf[48];
    if (span < 1) {
        std::snprintf(buf, sizeof buf, "%.0f ms", t * 1000);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.3f", t);
    std::string v = buf;
    v.erase(v.find_last_not_of('0') + 1);
    if (v.back() == '.') {
        v.pop_back();
    }
    return v + " s";
}

void PlotFrame::Name(Canvas& canvas, double y, const std::string& name) const {
    canvas.Place(FittedLine(kLeft - 6, y, Anchor::kEnd, name, kLeft - 6));
}

namespace {

class PlotDrawing {
public:
    PlotDrawing(const Run& run, const PlotSeries& series, const DrawPanel& draw)
        : frame_(run, series, draw) {}

    void Write(std::ostream& svg) {
        Canvas canvas(PlotFrame::kWidth, 1e9);
        Title(canvas);
        // The panels, top to bottom.
        std::vector<std::unique_ptr<PlotPanel>> panels;
        panels.push_back(LoadPanel(frame_));
        panels.push_back(BandsPanel(frame_));
        panels.push_back(DrawFromBatteryPanel(frame_));
        double y = 30;
        std::vector<KeyEntry> keys;
        for (const auto& panel : panels) {
            y = panel->Draw(canvas, y);
            panel->AddKeys(keys);
        }
        y = DrawKey(canvas, keys, y + 12);
        y = DrawChanges(frame_, canvas, y + 40);
        if (!canvas.LeftOut().empty()) {
            y = canvas.NoteLeftOut(PlotFrame::kLeft, y + 23, PlotFrame::kInner);
        }
        canvas.Write(svg, y + 16);
    }

private:
    void Title(Canvas& canvas) const {
        const TextStyle bold{14, true};
        const std::string title = frame_.run.scenario + ": GPU load over time";
        const double room = PlotFrame::kWidth - PlotFrame::kLeft - 10;
        canvas.Place(FittedLine(PlotFrame::kLeft, 18, Anchor::kStart, title, room, bold));
    }

    PlotFrame frame_;
};

class Svg : public RunWriter {
public:
    Svg(std::ostream& out, DrawPanelSource draw) : out_(out), draw_(std::move(draw)) {}
    void Start(const Run& run) override { series_.emplace(run.summary.duration); }
    void OnTick(const TickRecord& t) override { series_->Add(t); }
    void Finish(const Run& run) override {
        const DrawPanel panel = draw_ ? draw_(run) : DrawPanel{};
        PlotDrawing(run, *series_, panel).Write(out_);
    }

private:
    std::ostream& out_;
    DrawPanelSource draw_;
    std::optional<PlotSeries> series_;
};

}  // namespace

std::unique_ptr<RunWriter> SvgWriter(std::ostream& out, DrawPanelSource draw) {
    return std::make_unique<Svg>(out, std::move(draw));
}

void WriteSvg(std::ostream& out, const Run& run, DrawPanelSource draw) {
    Replay(run, *SvgWriter(out, std::move(draw)));
}

}  // namespace korvasim
