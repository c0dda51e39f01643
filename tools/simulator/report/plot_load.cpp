// The plot's first panel: the load and the demand over time against the thresholds, the
// gate's open periods behind them, and a numbered marker over it at each change of an
// actuator.
#include <cmath>
#include <cstdio>

#include "agent/core/policy.h"
#include "model/text.h"
#include "report/plot_panel.h"

namespace korvasim {

namespace {

constexpr double kPlotHeight = 260;
constexpr double kMarkerRow = 14;
// Markers of many changes close together stack in at most this many rows; the others
// are left out (every change is in the CSV and the JSON lines).
constexpr size_t kMarkerRows = 8;

struct Marker {
    size_t number;
    double time;
    const std::string* text;
    double cx, halfWidth;
    size_t row;
};

class Load : public PlotPanel {
public:
    explicit Load(const PlotFrame& frame) : f_(frame) {}
    double Draw(Canvas& canvas, double top) override;
    void AddKeys(std::vector<KeyEntry>& keys) const override {
        keys.push_back({"#e8f4e8", "gate open"});
        keys.push_back({"#2c3e50", "load (smoothed)"});
        keys.push_back({"#95a5a6", "demand (unsmoothed)"});
    }

private:
    double Y(double v) const {
        return top_ + kPlotHeight * (1 - std::clamp(v, 0.0, yMax_) / yMax_);
    }
    size_t LayOutMarkers(Canvas& canvas);
    void Scale();
    void Grid(Canvas& canvas);
    void TimeAxis(Canvas& canvas);
    std::vector<Label> ThresholdLines(Canvas& canvas);
    void ThresholdLabels(Canvas& canvas, std::vector<Label>& labels) const;
    void Steps(Canvas& canvas, float TickRecord::*field, const char* color, double strokeWidth,
               const char* dash) const;
    void Markers(Canvas& canvas, double markersTop) const;

    const PlotFrame& f_;
    std::vector<Marker> markers_;
    double top_ = 0, bottom_ = 0, yStep_ = 1, yMax_ = 1;
};

double Load::Draw(Canvas& canvas, double top) {
    const size_t rows = LayOutMarkers(canvas);
    top_ = top + kMarkerRow * static_cast<double>(rows) + 4;
    bottom_ = top_ + kPlotHeight;
    Scale();
    Grid(canvas);
    TimeAxis(canvas);
    std::vector<Label> labels = ThresholdLines(canvas);
    Steps(canvas, &TickRecord::demand, "#95a5a6", 1, "3,2");
    Steps(canvas, &TickRecord::load, "#2c3e50", 1.5, nullptr);
    // The labels over the steps, which would otherwise cover them.
    ThresholdLabels(canvas, labels);
    Markers(canvas, top);
    return bottom_ + 30;
}

// Markers that would touch (those of one moment above all) go in rows, in order; a
// marker is as wide as its number. Answers the rows taken.
size_t Load::LayOutMarkers(Canvas& canvas) {
    const auto& listed = f_.series.Changes();
    for (size_t i = 0; i < listed.size(); ++i) {
        markers_.push_back({i + 1, listed[i].first, &listed[i].second, 0, 0, 0});
    }
    for (const PlotSeries::Later& c : f_.series.LaterProfileChanges()) {
        markers_.push_back({c.number, c.time, &c.text, 0, 0, 0});
    }
    std::vector<double> rowEnd;
    size_t left = 0;
    for (Marker& m : markers_) {
        const double w = TextWidth(std::to_string(m.number), {8, false});
        m.cx = f_.X(m.time);
        m.halfWidth = w <= 10.5 ? 6 : w / 2 + 3;
        size_t r = 0;
        while (r < rowEnd.size() && rowEnd[r] + 2 > m.cx - m.halfWidth) {
            ++r;
        }
        if (r == kMarkerRows) {
            m.row = r;
            ++left;
            continue;
        }
        if (r == rowEnd.size()) {
            rowEnd.push_back(0);
        }
        rowEnd[r] = m.cx + m.halfWidth;
        m.row = r;
    }
    if (left > 0) {
        canvas.LeftOut(std::to_string(left) + " markers of changes close together");
    }
    if (const size_t unmarked = f_.series.UnmarkedProfileChanges()) {
        canvas.LeftOut("the markers of the last " + std::to_string(unmarked) +
                       " changes of the profile (past the " + std::to_string(PlotSeries::kMarked) +
                       " kept)");
    }
    return rowEnd.size();
}

// The vertical scale: round gridlines over everything drawn.
void Load::Scale() {
    const Thresholds& th = f_.run.thresholds;
    double highest = std::max({th.promote, th.demote, th.backlight, kLoadFloor, 1.0f});
    highest = std::max({highest, static_cast<double>(f_.series.MaxLoad()),
                        static_cast<double>(f_.series.MaxDemand())});
    yStep_ = NiceStep(highest * 1.05, 5);
    yMax_ = std::ceil(highest * 1.05 / yStep_) * yStep_;
}

void Load::Grid(Canvas& canvas) {
    std::ostream& out = canvas.out();
    // Gate-open periods behind the plot.
    f_.Spans([](const TickRecord& t) { return t.gate; },
             [&](const TickRecord& t, double x0, double w) {
                 if (t.gate) {
                     out << "<rect x=\"" << x0 << "\" y=\"" << top_ << "\" width=\"" << w
                         << "\" height=\"" << kPlotHeight << "\" fill=\"#e8f4e8\"/>\n";
                 }
             });
    for (int k = 0; k * yStep_ <= yMax_ + yStep_ / 2; ++k) {
        const double v = k * yStep_;
        out << "<line x1=\"" << PlotFrame::kLeft << "\" x2=\""
            << PlotFrame::kWidth - PlotFrame::kRight << "\" y1=\"" << Y(v) << "\" y2=\"" << Y(v)
            << "\" stroke=\"#ddd\"/>\n";
        canvas.Place(OneLine(PlotFrame::kLeft - 6, Y(v) + 4, Anchor::kEnd, AxisNumber(v)));
    }
}

// The time axis in milliseconds for a run shorter than a second, in hours for a long one,
// with as many round steps as leave its labels apart.
void Load::TimeAxis(Canvas& canvas) {
    const double scale = f_.span < 1 ? 1000 : f_.span >= 3 * 3600 ? 1.0 / 3600 : 1;
    const std::string unit = f_.span < 1 ? " ms" : f_.span >= 3 * 3600 ? " h" : " s";
    const double range = f_.span * scale;
    std::vector<Label> labels;
    for (int parts : {8, 6, 4, 3, 2, 1}) {
        const double step = NiceStep(range, parts);
        labels.clear();
        for (int k = 0; k * step <= range * (1 + 1e-9); ++k) {
            labels.push_back(OneLine(f_.X(k * step / scale), bottom_ + 19, Anchor::kMiddle,
                                     AxisNumber(k * step) + unit));
        }
        bool apart = true;
        for (size_t i = 1; i < labels.size(); ++i) {
            apart = apart && BoxOf(labels[i - 1]).x1 + 8 < BoxOf(labels[i]).x0;
        }
        if (apart) {
            break;
        }
    }
    for (const Label& l : labels) {
        canvas.out() << "<line x1=\"" << l.x << "\" x2=\"" << l.x << "\" y1=\"" << bottom_
                     << "\" y2=\"" << bottom_ + 4 << "\" stroke=\"#888\"/>\n";
        canvas.Place(l);
    }
    canvas.out() << "<rect x=\"" << PlotFrame::kLeft << "\" y=\"" << top_ << "\" width=\""
                 << PlotFrame::kInner << "\" height=\"" << kPlotHeight
                 << "\" fill=\"none\" stroke=\"#888\"/>\n";
}

// The thresholds' lines; answers their labels, those of one value sharing one.
std::vector<Label> Load::ThresholdLines(Canvas& canvas) {
    struct Line {
        float value;
        std::string label;
        const char* color;
        const char* dash;
    };
    const Thresholds& th = f_.run.thresholds;
    std::vector<Line> lines = {{th.promote, "promote", "#c0392b", "6,3"},
                               {th.demote, "demote", "#e67e22", "6,3"},
                               {th.backlight, "backlight", "#2980b9", "2,3"},
                               {kLoadFloor, "floor", "#7f8c8d", "1,3"}};
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.value > b.value; });
    std::vector<Label> labels;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        canvas.out() << "<line x1=\"" << PlotFrame::kLeft << "\" x2=\""
                     << PlotFrame::kWidth - PlotFrame::kRight << "\" y1=\"" << Y(l.value)
                     << "\" y2=\"" << Y(l.value) << "\" stroke=\"" << l.color
                     << "\" stroke-dasharray=\"" << l.dash << "\"/>\n";
        if (i > 0 && lines[i - 1].value == l.value) {
            std::string& text = labels.back().lines[0][0].text;
            text.insert(text.rfind(' '), " and " + l.label);
            continue;
        }
        labels.push_back(OneLine(PlotFrame::kWidth - PlotFrame::kRight - 4, Y(l.value) - 3,
                                 Anchor::kEnd, l.label + " " + AxisNumber(l.value), {}, l.color));
        labels.back().attributes = " stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\"";
    }
    return labels;
}

// Labels that would touch are moved apart, in the order of their lines, all inside the
// plot.
void Load::ThresholdLabels(Canvas& canvas, std::vector<Label>& labels) const {
    const double pitch = LineHeight({});
    for (size_t i = 0; i < labels.size(); ++i) {
        labels[i].y = std::max(labels[i].y, i ? labels[i - 1].y + pitch : top_ + Ascent({}) + 2);
    }
    if (!labels.empty() && labels.back().y > bottom_ - 3) {
        const double up = labels.back().y - (bottom_ - 3);
        for (Label& l : labels) {
            l.y -= up;
        }
    }
    for (Label& l : labels) {
        l.what = "the threshold label \"" + l.lines[0][0].text + "\"";
        canvas.Place(l);
    }
}

// The demand and the load as steps: each tick's figure holds until the next tick.
void Load::Steps(Canvas& canvas, float TickRecord::*field, const char* color, double strokeWidth,
                 const char* dash) const {
    if (f_.ticks.empty()) {
        return;
    }
    std::ostream& out = canvas.out();
    out << "<polyline fill=\"none\" stroke=\"" << color << "\" stroke-width=\"" << strokeWidth
        << "\"" << (dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") << " points=\"";
    for (size_t i = 0; i < f_.ticks.size(); ++i) {
        const float v = f_.ticks[i].*field;
        const double y = Y(std::isfinite(v) ? v : 0);
        out << f_.X(f_.ticks[i].time) << "," << y << " " << f_.X(f_.Until(i)) << "," << y << " ";
    }
    out << "\"/>\n";
}

// Numbered markers over the plot at each change of an actuator, each with its reason as
// its hover title.
void Load::Markers(Canvas& canvas, double markersTop) const {
    std::ostream& out = canvas.out();
    for (const Marker& m : markers_) {
        if (m.row == kMarkerRows) {
            continue;
        }
        const double cy = markersTop + kMarkerRow * static_cast<double>(m.row) + 6;
        const std::string title =
            "<title>" + Escaped("at " + f_.TimeText(m.time) + ", " + *m.text) + "</title>";
        out << "<line x1=\"" << m.cx << "\" x2=\"" << m.cx << "\" y1=\"" << cy + 6 << "\" y2=\""
            << bottom_ << "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
        if (m.halfWidth == 6) {
            out << "<circle cx=\"" << m.cx << "\" cy=\"" << cy << "\" r=\"6\" fill=\"#34495e\">"
                << title << "</circle>\n";
        } else {
            out << "<rect x=\"" << m.cx - m.halfWidth << "\" y=\"" << cy - 6 << "\" width=\""
                << 2 * m.halfWidth << "\" height=\"12\" rx=\"6\" fill=\"#34495e\">" << title
                << "</rect>\n";
        }
        Label number =
            OneLine(m.cx, cy + 3, Anchor::kMiddle, std::to_string(m.number), {8, false}, "white");
        number.what = "the number of marker " + std::to_string(m.number);
        canvas.Place(number);
    }
}

}  // namespace

std::unique_ptr<PlotPanel> LoadPanel(const PlotFrame& frame) {
    return std::make_unique<Load>(frame);
}

}  // namespace korvasim
