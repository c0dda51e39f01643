// The plot's panel "draw from the battery": what the battery reported where it reported
// a rate, the power model's draw elsewhere on battery, and where neither is known a
// shaded span with the reason; below it the run's energy figures.
#include <cmath>
#include <optional>

#include "energy/draw_state.h"
#include "report/plot_panel.h"

namespace korvasim {

namespace {

// The values index drawn_, so a new kind needs a larger array there.
enum DrawKind { kOffBattery, kReported, kModelled, kDrawUnknown };

constexpr double kHeight = 90;
constexpr double kTextPitch = 15;

// DrawOf sorts each tick into one kind, and all the drawing follows from that. The order inside
// Draw matters: Scale sets wMax_ before Yw places any draw, Unknown gathers unknownNeeds_, and
// drawn_ is complete before Figures reads both. AddKeys also reads drawn_, so it adds nothing
// until Draw has run.
class DrawFromBattery : public PlotPanel {
public:
    explicit DrawFromBattery(const PlotFrame& frame) : f_(frame) {}
    double Draw(Canvas& canvas, double top) override;
    void AddKeys(std::vector<KeyEntry>& keys) const override {
        if (drawn_[kReported]) {
            keys.push_back({"#17202a", "draw the battery reported"});
        }
        if (drawn_[kModelled]) {
            keys.push_back({"#e91e63", "draw by the power model (no reported rate)"});
        }
        if (drawn_[kDrawUnknown]) {
            keys.push_back({"#f2d7d5", "draw unknown"});
        }
    }

private:
    std::pair<DrawKind, double> DrawOf(const TickRecord& t) const;
    // SVG's y grows downwards, so 0 W lies on the bottom edge and wMax_ on the top one. With wMax_
    // at 20, 5 W lies at top_ + 67.5. Values outside the scale are held to its edges.
    double Yw(double w) const { return top_ + kHeight * (1 - std::clamp(w, 0.0, wMax_) / wMax_); }
    void Scale(Canvas& canvas);
    void Unknown(Canvas& canvas);
    void Paths(Canvas& canvas);
    double Figures(Canvas& canvas);

    const PlotFrame& f_;
    double top_ = 0, wStep_ = 1, wMax_ = 1;
    bool drawn_[4] = {false, false, false, false};  // by DrawKind
    // What the ticks of unknown draw need of the model.
    DrawState unknownNeeds_;
};

std::pair<DrawKind, double> DrawFromBattery::DrawOf(const TickRecord& t) const {
    // Tested first, so a rate reported while not on battery is not drawn.
    if (!OnBattery(t)) {
        return {kOffBattery, 0};
    }
    // A rate that is NaN or infinite counts as not reported and falls through to the model, which
    // keeps such values out of the path's coordinates.
    if (t.batteryRateW && std::isfinite(*t.batteryRateW)) {
        return {kReported, *t.batteryRateW};
    }
    if (f_.draw.model) {
        if (std::optional<double> w = DrawW(*f_.draw.model, StateOf(t))) {
            return {kModelled, *w};
        }
    }
    return {kDrawUnknown, 0};
}

double DrawFromBattery::Draw(Canvas& canvas, double top) {
    top_ = top + 22;
    Label title =
        OneLine(PlotFrame::kLeft, top_ - 6, Anchor::kStart, "draw from the battery", {12, true});
    canvas.Place(title);
    Scale(canvas);
    Unknown(canvas);
    Paths(canvas);
    for (const TickRecord& t : f_.ticks) {
        drawn_[DrawOf(t).first] = true;
    }
    canvas.out() << "<rect x=\"" << PlotFrame::kLeft << "\" y=\"" << top_ << "\" width=\""
                 << PlotFrame::kInner << "\" height=\"" << kHeight
                 << "\" fill=\"none\" stroke=\"#888\"/>\n";
    // Also true of a run without ticks, since no kind is marked then.
    if (!drawn_[kReported] && !drawn_[kModelled] && !drawn_[kDrawUnknown]) {
        canvas.Place(OneLine(PlotFrame::kLeft + PlotFrame::kInner / 2, top_ + kHeight / 2 + 4,
                             Anchor::kMiddle, "never on battery: nothing drawn from it", {},
                             "#555"));
    }
    return Figures(canvas);
}

void DrawFromBattery::Scale(Canvas& canvas) {
    const PowerModel* model = f_.draw.model;
    // The floor of 1 W keeps the scale above zero when nothing was drawn, so Yw never divides by
    // 0.
    const double most =
        std::max({f_.series.MaxReportedW(), model ? f_.series.MaxModelledW(*model) : 0, 1.0});
    wStep_ = NiceStep(most * 1.05, 3);
    // Rounds up to a whole number of steps with 5% of headroom: for a highest draw of 10 W and a
    // step of 5, ceil(10.5 / 5) * 5 = 15.
    wMax_ = std::ceil(most * 1.05 / wStep_) * wStep_;
    // Half a step of slack admits the line at wMax_ but not the next one: 0, 5, 10 and 15 for a
    // scale of 15, as 20 exceeds 17.5.
    for (int k = 0; k * wStep_ <= wMax_ + wStep_ / 2; ++k) {
        const double v = k * wStep_;
        canvas.out() << "<line x1=\"" << PlotFrame::kLeft << "\" x2=\""
                     << PlotFrame::kWidth - PlotFrame::kRight << "\" y1=\"" << Yw(v) << "\" y2=\""
                     << Yw(v) << "\" stroke=\"#eee\"/>\n";
        if (k > 0) {
            canvas.Place(
                OneLine(PlotFrame::kLeft - 6, Yw(v) + 4, Anchor::kEnd, AxisNumber(v) + " W"));
        }
    }
}

// Where the draw is unknown, the model lacks a term one of those ticks needs.
void DrawFromBattery::Unknown(Canvas& canvas) {
    // The key is only whether the draw is unknown, so all other kinds merge into spans that the
    // second function has to skip.
    f_.Spans([&](const TickRecord& t) { return DrawOf(t).first == kDrawUnknown; },
             [&](const TickRecord& t, double x0, double w) {
                 if (DrawOf(t).first == kDrawUnknown) {
                     canvas.out() << "<rect x=\"" << x0 << "\" y=\"" << top_ << "\" width=\"" << w
                                  << "\" height=\"" << kHeight << "\" fill=\"#f2d7d5\"/>\n";
                 }
             });
    for (const TickRecord& t : f_.ticks) {
        if (DrawOf(t).first == kDrawUnknown) {
            const DrawState s = StateOf(t);
            // Merges the needs of all unknown ticks into one state, so that Figures asks the model
            // for a reason once. The result may be a mix no single tick had, such as balanced from
            // one and saving from another.
            unknownNeeds_.gpuBusy = std::max(unknownNeeds_.gpuBusy, s.gpuBusy);
            unknownNeeds_.balanced = unknownNeeds_.balanced || s.balanced;
            unknownNeeds_.saving = unknownNeeds_.saving || s.saving;
        }
    }
}

void DrawFromBattery::Paths(Canvas& canvas) {
    // The reported draw comes second and so lies over the modelled one where they meet.
    for (DrawKind kind : {kModelled, kReported}) {
        std::string path;
        for (size_t i = 0; i < f_.ticks.size(); ++i) {
            const auto [k, w] = DrawOf(f_.ticks[i]);
            if (k != kind) {
                continue;
            }
            // Only a tick directly after one of the same kind continues the line; any other starts
            // a new subpath, so no stroke crosses a gap.
            const bool joined = i > 0 && DrawOf(f_.ticks[i - 1]).first == kind;
            // H holds the tick's draw until the next tick. A following L starts at that same x, so
            // it draws only the vertical step to the new value.
            path += (joined ? "L" : "M") + AxisNumber(f_.X(f_.ticks[i].time)) + "," +
                    AxisNumber(Yw(w)) + "H" + AxisNumber(f_.X(f_.Until(i)));
            drawn_[kind] = true;
        }
        if (!path.empty()) {
            canvas.out() << "<path fill=\"none\" stroke=\""
                         << (kind == kReported ? "#17202a" : "#e91e63") << "\" stroke-width=\"1.5\""
                         << (kind == kModelled ? " stroke-dasharray=\"4,2\"" : "") << " d=\""
                         << path << "\"/>\n";
        }
    }
}

// Below the panel: the reason the draw is unknown where it is, in red, and the run's
// energy figures, each wrapped to the plot's width; answers where they end.
double DrawFromBattery::Figures(Canvas& canvas) {
    // Each line moves y down before it is placed, so the first baseline is at top_ + 90 + 4 + 15.
    // The answer is the last baseline, or 4 below the panel when there are no lines.
    double y = top_ + kHeight + 4;
    auto lines = [&](const std::string& text, const char* fill) {
        for (const std::string& part : Wrapped(text, PlotFrame::kInner, {})) {
            y += kTextPitch;
            canvas.Place(OneLine(PlotFrame::kLeft, y, Anchor::kStart, part, {}, fill));
        }
    };
    if (drawn_[kDrawUnknown]) {
        const std::string why =
            f_.draw.model ? DrawUnknown(*f_.draw.model, unknownNeeds_) : "no power model";
        lines("draw unknown where shaded (no reported rate, and the power model lacks a term): " +
                  why,
              "#922b21");
    }
    for (const std::string& line : f_.draw.figures) {
        lines(line, nullptr);
    }
    return y;
}

}  // namespace

// The frame is held by reference and must outlive the panel.
std::unique_ptr<PlotPanel> DrawFromBatteryPanel(const PlotFrame& frame) {
    return std::make_unique<DrawFromBattery>(frame);
}

}  // namespace korvasim
