// The plot of a run is a title and a column of panels across one canvas, each below the
// one before it, then the key and the list of the actuators' changes. A panel is one
// unit: it draws itself from the top it is given, answers where it ends, and says what
// it adds to the key. Adding a panel is a class here and a line in PlotDrawing::Write
// (plot.cpp); every text goes through the canvas, which keeps it apart from the others.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/run.h"
#include "report/chart.h"
#include "report/outputs.h"
#include "report/plot_series.h"

namespace korvasim {

// What every panel draws against: the run, the kept ticks and the time axis.
struct PlotFrame {
    static constexpr double kWidth = 1000, kLeft = 100, kRight = 30;
    static constexpr double kInner = kWidth - kLeft - kRight;

    PlotFrame(const Run& r, const PlotSeries& s, const DrawPanel& d)
        : run(r), series(s), draw(d), ticks(s.Ticks()), span(std::max(r.summary.duration, 1e-9)) {}

    double X(double t) const { return kLeft + kInner * t / span; }
    // When the tick at `i` stops holding: at the next tick, or at the run's end.
    double Until(size_t i) const {
        return i + 1 < ticks.size() ? ticks[i + 1].time : run.summary.duration;
    }
    // Runs of ticks that look the same are drawn as one rectangle, without seams:
    // draw(tick, x, width) for each run of ticks of one key(tick).
    template <class Key, class DrawSpan>
    void Spans(Key key, DrawSpan drawSpan) const {
        for (size_t i = 0; i < ticks.size();) {
            size_t j = i;
            while (j + 1 < ticks.size() && key(ticks[j + 1]) == key(ticks[i])) {
                ++j;
            }
            const double x0 = X(ticks[i].time);
            drawSpan(ticks[i], x0, std::max(0.5, X(Until(j)) - x0));
            i = j + 1;
        }
    }
    // A moment as the markers' titles and the list say it: "12.5 s", or "250 ms" in a
    // run shorter than a second.
    std::string TimeText(double t) const;
    // A panel's name, at the left of its top line (cut to fit the margin).
    void Name(Canvas& canvas, double y, const std::string& name) const;

    const Run& run;
    const PlotSeries& series;
    const DrawPanel& draw;
    const std::vector<TickRecord> ticks;
    const double span;
};

// A colour of the key and what it stands for.
struct KeyEntry {
    std::string color;
    std::string label;
};

class PlotPanel {
public:
    virtual ~PlotPanel() = default;
    // Draws the panel from `top` down; answers where it ends.
    virtual double Draw(Canvas& canvas, double top) = 0;
    // What the panel adds to the key, once drawn.
    virtual void AddKeys(std::vector<KeyEntry>&) const {}
};

// The load and the demand against the thresholds over time, with the actuators' changes
// as numbered markers above it (plot_load.cpp).
std::unique_ptr<PlotPanel> LoadPanel(const PlotFrame& frame);
// Bands of the mains, the active scheme, the level, the backlight saving and the process
// that set the load (plot_bands.cpp).
std::unique_ptr<PlotPanel> BandsPanel(const PlotFrame& frame);
// The draw from the battery, with its energy figures below it (plot_draw.cpp).
std::unique_ptr<PlotPanel> DrawFromBatteryPanel(const PlotFrame& frame);

// The key, wrapped inside the canvas (plot_notes.cpp); answers where it ends.
double DrawKey(Canvas& canvas, const std::vector<KeyEntry>& keys, double top);
// Why the actuators changed, a numbered item each; answers where the list ends.
double DrawChanges(const PlotFrame& frame, Canvas& canvas, double top);

}  // namespace korvasim
