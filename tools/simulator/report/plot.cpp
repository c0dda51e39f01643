// The plot of a run: the load and the demand over time against the thresholds, bands of
// the states that gate and follow it, the draw from the battery, a key, and numbered
// markers at each change of an actuator with why it changed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "agent/core/policy.h"
#include "energy/draw_state.h"
#include "report/chart.h"
#include "report/outputs.h"
#include "report/plot_series.h"
#include "model/text.h"

namespace korvasim {

namespace {

const std::pair<const char*, const char*> kSchemeColors[] = {{"agent", "#27ae60"},
                                                             {"balanced", "#e67e22"},
                                                             {"power_saver", "#1abc9c"},
                                                             {"other", "#8e44ad"},
                                                             {"none", "#bdc3c7"}};

// The draw from the battery: what the battery reported where it reported a rate, the
// power model's draw elsewhere on battery, and where neither is known, a shaded span.
enum DrawKind { kOffBattery, kReported, kModelled, kDrawUnknown };

class PlotDrawing {
public:
    PlotDrawing(const Run& run, const PlotSeries& plot, const DrawPanel& panel)
        : run_(run),
          plot_(plot),
          panel_(panel),
          ticks_(plot.Ticks()),
          span_(std::max(run.summary.duration, 1e-9)),
          changes_(plot.Changes()) {}

    void Write(std::ostream& svg) {
        Layout();
        out_ << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        Title();
        Grid();
        ThresholdLines();
        Steps(&TickRecord::demand, "#95a5a6", 1, "3,2");
        Steps(&TickRecord::load, "#2c3e50", 1.5, nullptr);
        Bands();
        const double figureY = Draw();
        const double keyY = Key(figureY);
        Markers();
        const double height = Changes(keyY) + 16;
        svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
            << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
            << out_.str() << "</svg>\n";
    }

private:
    static constexpr double kWidth = 1000, kLeft = 100, kRight = 30, kPlotHeight = 260;
    static constexpr double kInner = kWidth - kLeft - kRight;
    static constexpr double kMarkerGap = 14, kMarkersTop = 30;
    static constexpr double kBandHeight = 18;

    double X(double t) const { return kLeft + kInner * t / span_; }
    double Y(double v) const {
        return top_ + kPlotHeight * (1 - std::clamp(v, 0.0, yMax_) / yMax_);
    }
    double Until(size_t i) const {
        return i + 1 < ticks_.size() ? ticks_[i + 1].time : run_.summary.duration;
    }
    size_t LineChars() const { return PlotCharactersIn(kInner); }
    double BandTop() const { return plotBottom_ + 30; }
    void Text(double tx, double ty, const char* anchor, const char* color,
              const std::string& body) {
        out_ << "<text x=\"" << tx << "\" y=\"" << ty << "\" text-anchor=\"" << anchor
             << "\" fill=\"" << color << "\">" << body << "</text>\n";
    }
    // Runs of ticks that look the same are drawn as one rectangle, without seams.
    template <class Key, class DrawSpan>
    void Spans(Key key, DrawSpan draw) {
        for (size_t i = 0; i < ticks_.size();) {
            size_t j = i;
            while (j + 1 < ticks_.size() && key(ticks_[j + 1]) == key(ticks_[i])) {
                ++j;
            }
            double x0 = X(ticks_[i].time);
            draw(ticks_[i], x0, std::max(0.5, X(Until(j)) - x0));
            i = j + 1;
        }
    }
    // The time axis in milliseconds for a run shorter than a second, in hours for a long one.
    std::string TimeText(double t) const {
        char buf[48];
        if (span_ < 1) {
            std::snprintf(buf, sizeof buf, "%.0f ms", t * 1000);
        } else {
            std::snprintf(buf, sizeof buf, "%.3f", t);
            std::string v = buf;
            v.erase(v.find_last_not_of('0') + 1);
            if (v.back() == '.') {
                v.pop_back();
            }
            return v + " s";
        }
        return std::string(buf);
    }

    void Layout();
    void Title();
    void Grid();
    void ThresholdLines();
    void Steps(float TickRecord::*field, const char* color, double strokeWidth, const char* dash);
    const char* BandColor(int band, const TickRecord& t) const;
    void Bands();
    std::pair<DrawKind, double> DrawOf(const TickRecord& t) const;
    double Draw();
    double Key(double figureY);
    void Markers();
    double Changes(double keyY);

    const Run& run_;
    const PlotSeries& plot_;
    const DrawPanel& panel_;
    const std::vector<TickRecord> ticks_;
    const double span_;
    // The actuators' changes, numbered on the plot and explained below it.
    const std::vector<std::pair<double, std::string>>& changes_;
    std::vector<size_t> row_;  // of each change's marker
    double top_ = 0, plotBottom_ = 0, yStep_ = 1, yMax_ = 1;
    std::map<std::pair<uint64_t, uint32_t>, const char*> holderColor_;
    bool drawn_[4] = {false, false, false, false};  // by DrawKind
    std::ostringstream out_;
};

void PlotDrawing::Layout() {
    // Markers that would overlap (those of one moment above all) go in rows, in order.
    row_.resize(changes_.size());
    std::vector<double> rowEnd;
    for (size_t i = 0; i < changes_.size(); ++i) {
        const double cx = X(changes_[i].first);
        size_t r = 0;
        while (r < rowEnd.size() && rowEnd[r] > cx - kMarkerGap) {
            ++r;
        }
        if (r == rowEnd.size()) {
            rowEnd.push_back(cx);
        }
        rowEnd[r] = cx;
        row_[i] = r;
    }
    top_ = kMarkersTop + kMarkerGap * static_cast<double>(rowEnd.size()) + 4;
    plotBottom_ = top_ + kPlotHeight;
    // The vertical scale: round gridlines over everything drawn.
    const Thresholds& th = run_.thresholds;
    double highest = std::max({th.promote, th.demote, th.backlight, kLoadFloor, 1.0f});
    highest = std::max(
        {highest, static_cast<double>(plot_.MaxLoad()), static_cast<double>(plot_.MaxDemand())});
    yStep_ = NiceStep(highest * 1.05, 5);
    yMax_ = std::ceil(highest * 1.05 / yStep_) * yStep_;
}

void PlotDrawing::Title() {
    const std::vector<std::string> title =
        Wrapped(run_.scenario + ": GPU load over time", static_cast<size_t>(kWidth / 8.5));
    out_ << "<text x=\"" << kLeft << "\" y=\"18\" font-size=\"14\" font-weight=\"bold\">"
         << Escaped(title.front()) << (title.size() > 1 ? "…" : "") << "</text>\n";
}

void PlotDrawing::Grid() {
    // Gate-open periods behind the plot.
    Spans([](const TickRecord& t) { return t.gate; },
          [&](const TickRecord& t, double x0, double w) {
              if (t.gate) {
                  out_ << "<rect x=\"" << x0 << "\" y=\"" << top_ << "\" width=\"" << w
                       << "\" height=\"" << kPlotHeight << "\" fill=\"#e8f4e8\"/>\n";
              }
          });
    for (int k = 0; k * yStep_ <= yMax_ + yStep_ / 2; ++k) {
        const double v = k * yStep_;
        out_ << "<line x1=\"" << kLeft << "\" x2=\"" << kWidth - kRight << "\" y1=\"" << Y(v)
             << "\" y2=\"" << Y(v) << "\" stroke=\"#ddd\"/>\n";
        Text(kLeft - 6, Y(v) + 4, "end", "black", AxisNumber(v));
    }
    const double unitScale = span_ < 1 ? 1000 : span_ >= 3 * 3600 ? 1.0 / 3600 : 1;
    const char* unit = span_ < 1 ? "ms" : span_ >= 3 * 3600 ? "h" : "s";
    const double tStep = NiceStep(span_ * unitScale, 8);
    for (int k = 0; k * tStep <= span_ * unitScale * (1 + 1e-9); ++k) {
        const double v = k * tStep;
        const double tx = X(v / unitScale);
        out_ << "<line x1=\"" << tx << "\" x2=\"" << tx << "\" y1=\"" << plotBottom_ << "\" y2=\""
             << plotBottom_ + 4 << "\" stroke=\"#888\"/>\n";
        Text(tx, plotBottom_ + 16, "middle", "black", AxisNumber(v) + " " + unit);
    }
    out_ << "<rect x=\"" << kLeft << "\" y=\"" << top_ << "\" width=\"" << kInner << "\" height=\""
         << kPlotHeight << "\" fill=\"none\" stroke=\"#888\"/>\n";
}

// Thresholds; those of one value share a label, and labels that would touch are moved
// apart, in the order of their lines.
void PlotDrawing::ThresholdLines() {
    struct Line {
        float value;
        std::string label;
        const char* color;
        const char* dash;
    };
    const Thresholds& th = run_.thresholds;
    std::vector<Line> lines = {{th.promote, "promote", "#c0392b", "6,3"},
                               {th.demote, "demote", "#e67e22", "6,3"},
                               {th.backlight, "backlight", "#2980b9", "2,3"},
                               {kLoadFloor, "floor", "#7f8c8d", "1,3"}};
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.value > b.value; });
    struct Label {
        double y;
        std::string text;
        const char* color;
    };
    std::vector<Label> labels;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        out_ << "<line x1=\"" << kLeft << "\" x2=\"" << kWidth - kRight << "\" y1=\"" << Y(l.value)
             << "\" y2=\"" << Y(l.value) << "\" stroke=\"" << l.color << "\" stroke-dasharray=\""
             << l.dash << "\"/>\n";
        if (i > 0 && lines[i - 1].value == l.value) {
            labels.back().text.insert(labels.back().text.rfind(' '), " and " + l.label);
            continue;
        }
        labels.push_back({Y(l.value) - 3, l.label + " " + AxisNumber(l.value), l.color});
    }
    for (size_t i = 1; i < labels.size(); ++i) {
        labels[i].y = std::max(labels[i].y, labels[i - 1].y + 13);
    }
    if (!labels.empty() && labels.back().y > plotBottom_ - 3) {
        const double up = labels.back().y - (plotBottom_ - 3);
        for (Label& l : labels) {
            l.y -= up;
        }
    }
    for (const Label& l : labels) {
        out_ << "<text x=\"" << kWidth - kRight - 4 << "\" y=\"" << l.y
             << "\" text-anchor=\"end\" fill=\"" << l.color
             << "\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">" << l.text
             << "</text>\n";
    }
}

// The demand and the load as steps: each tick's figure holds until the next tick.
void PlotDrawing::Steps(float TickRecord::*field, const char* color, double strokeWidth,
                        const char* dash) {
    if (ticks_.empty()) {
        return;
    }
    out_ << "<polyline fill=\"none\" stroke=\"" << color << "\" stroke-width=\"" << strokeWidth
         << "\"" << (dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") << " points=\"";
    for (size_t i = 0; i < ticks_.size(); ++i) {
        const float f = ticks_[i].*field;
        double v = std::isfinite(f) ? f : 0;
        out_ << X(ticks_[i].time) << "," << Y(v) << " " << X(Until(i)) << "," << Y(v) << " ";
    }
    out_ << "\"/>\n";
}

const char* PlotDrawing::BandColor(int band, const TickRecord& t) const {
    static const char* const kLevelColors[] = {"#d5dbdb", "#f7dc6f", "#e74c3c"};
    switch (band) {
        case 0:
            return t.onMains ? "#f39c12" : "#ecf0f1";
        case 1:
            for (const auto& [name, c] : kSchemeColors) {
                if (SchemeName(t.active) == std::string(name)) {
                    return c;
                }
            }
            return "#34495e";
        case 2:
            return kLevelColors[std::clamp(t.level, 0, 2)];
        case 3:
            return t.backlightSaving ? "#2980b9" : "#ecf0f1";
        default: {
            auto c = holderColor_.find({t.loadInstance, t.loadPid});
            return t.gate && t.loadPid && c != holderColor_.end() ? c->second : "#ecf0f1";
        }
    }
}

// Bands: the mains, the active scheme, the level, the backlight saving and the process
// start that set the load.
void PlotDrawing::Bands() {
    const char* palette[] = {"#8e44ad", "#16a085", "#d35400", "#2c3e50",
                             "#c0392b", "#27ae60", "#2980b9", "#7f8c8d"};
    for (const LoadHolder& h : run_.summary.loadHolders) {
        holderColor_.emplace(std::make_pair(h.instance, h.pid), palette[holderColor_.size() % 8]);
    }
    const char* bandNames[] = {"mains", "active scheme", "level", "backlight", "load set by"};
    for (int band = 0; band < 5; ++band) {
        double by = BandTop() + band * (kBandHeight + 8);
        Text(kLeft - 6, by + 13, "end", "black", bandNames[band]);
        Spans([&](const TickRecord& t) { return BandColor(band, t); },
              [&](const TickRecord& t, double x0, double w) {
                  out_ << "<rect x=\"" << x0 << "\" y=\"" << by << "\" width=\"" << w
                       << "\" height=\"" << kBandHeight << "\" fill=\"" << BandColor(band, t)
                       << "\">";
                  if (band == 1) {
                      out_ << "<title>" << Escaped(SchemeName(t.active)) << "</title>";
                  } else if (band == 4 && t.gate && t.loadPid) {
                      out_ << "<title>" << Escaped(LoadHolderText(t.loadPid, t.loadProcess))
                           << "</title>";
                  }
                  out_ << "</rect>\n";
              });
    }
}

std::pair<DrawKind, double> PlotDrawing::DrawOf(const TickRecord& t) const {
    if (!OnBattery(t)) {
        return {kOffBattery, 0};
    }
    if (t.batteryRateW && std::isfinite(*t.batteryRateW)) {
        return {kReported, *t.batteryRateW};
    }
    if (panel_.model) {
        if (std::optional<double> w = DrawW(*panel_.model, StateOf(t))) {
            return {kModelled, *w};
        }
    }
    return {kDrawUnknown, 0};
}

// The draw panel, and below it the reason the draw is unknown where it is and the run's
// energy figures; answers where the text below it ends.
double PlotDrawing::Draw() {
    const double drawTop = BandTop() + 5 * (kBandHeight + 8) + 22, drawHeight = 90;
    const double drawBottom = drawTop + drawHeight;
    double drawMost =
        std::max(plot_.MaxReportedW(), panel_.model ? plot_.MaxModelledW(*panel_.model) : 0);
    const double wStep = NiceStep(std::max(drawMost, 1.0) * 1.05, 3);
    const double wMax = std::ceil(std::max(drawMost, 1.0) * 1.05 / wStep) * wStep;
    auto yw = [&](double w) {
        return drawTop + drawHeight * (1 - std::clamp(w, 0.0, wMax) / wMax);
    };
    Text(kLeft, drawTop - 6, "start", "black",
         "<tspan font-weight=\"bold\">draw from the battery</tspan>");
    for (int k = 0; k * wStep <= wMax + wStep / 2; ++k) {
        const double v = k * wStep;
        out_ << "<line x1=\"" << kLeft << "\" x2=\"" << kWidth - kRight << "\" y1=\"" << yw(v)
             << "\" y2=\"" << yw(v) << "\" stroke=\"#eee\"/>\n";
        if (k > 0) {
            Text(kLeft - 6, yw(v) + 4, "end", "black", AxisNumber(v) + " W");
        }
    }
    // Where the draw is unknown, the model lacks a term one of those ticks needs.
    DrawState unknownNeeds;
    Spans([&](const TickRecord& t) { return DrawOf(t).first == kDrawUnknown; },
          [&](const TickRecord& t, double x0, double w) {
              if (DrawOf(t).first == kDrawUnknown) {
                  out_ << "<rect x=\"" << x0 << "\" y=\"" << drawTop << "\" width=\"" << w
                       << "\" height=\"" << drawHeight << "\" fill=\"#f2d7d5\"/>\n";
              }
          });
    for (const TickRecord& t : ticks_) {
        if (DrawOf(t).first == kDrawUnknown) {
            const DrawState s = StateOf(t);
            unknownNeeds.gpuBusy = std::max(unknownNeeds.gpuBusy, s.gpuBusy);
            unknownNeeds.balanced = unknownNeeds.balanced || s.balanced;
            unknownNeeds.saving = unknownNeeds.saving || s.saving;
        }
    }
    for (DrawKind kind : {kModelled, kReported}) {
        std::string path;
        for (size_t i = 0; i < ticks_.size(); ++i) {
            const auto [k, w] = DrawOf(ticks_[i]);
            if (k != kind) {
                continue;
            }
            const bool joined = i > 0 && DrawOf(ticks_[i - 1]).first == kind;
            path += (joined ? "L" : "M") + AxisNumber(X(ticks_[i].time)) + "," + AxisNumber(yw(w)) +
                    "H" + AxisNumber(X(Until(i)));
            drawn_[kind] = true;
        }
        if (!path.empty()) {
            out_ << "<path fill=\"none\" stroke=\"" << (kind == kReported ? "#17202a" : "#e91e63")
                 << "\" stroke-width=\"1.5\""
                 << (kind == kModelled ? " stroke-dasharray=\"4,2\"" : "") << " d=\"" << path
                 << "\"/>\n";
        }
    }
    for (const TickRecord& t : ticks_) {
        drawn_[DrawOf(t).first] = true;
    }
    out_ << "<rect x=\"" << kLeft << "\" y=\"" << drawTop << "\" width=\"" << kInner
         << "\" height=\"" << drawHeight << "\" fill=\"none\" stroke=\"#888\"/>\n";
    double figureY = drawBottom + 4;
    if (!drawn_[kReported] && !drawn_[kModelled] && !drawn_[kDrawUnknown]) {
        Text(kLeft + kInner / 2, drawTop + drawHeight / 2 + 4, "middle", "#555",
             "never on battery: nothing drawn from it");
    }
    if (drawn_[kDrawUnknown]) {
        const std::string why =
            panel_.model ? DrawUnknown(*panel_.model, unknownNeeds) : "no power model";
        for (const std::string& part :
             Wrapped("draw unknown where shaded (no reported rate, and the power model lacks a "
                     "term): " +
                         why,
                     LineChars())) {
            figureY += 15;
            Text(kLeft, figureY, "start", "#922b21", Escaped(part));
        }
    }
    for (const std::string& line : panel_.figures) {
        for (const std::string& part : Wrapped(line, LineChars())) {
            figureY += 15;
            Text(kLeft, figureY, "start", "black", Escaped(part));
        }
    }
    return figureY;
}

// The key, wrapped inside the canvas; answers the top of its last row.
double PlotDrawing::Key(double figureY) {
    struct Entry {
        const char* color;
        std::string label;
    };
    std::vector<Entry> keys = {{"#e8f4e8", "gate open"},
                               {"#2c3e50", "load (smoothed)"},
                               {"#95a5a6", "demand (unsmoothed)"},
                               {"#f39c12", "on mains"},
                               {"#d5dbdb", "level low"},
                               {"#f7dc6f", "medium"},
                               {"#e74c3c", "high"},
                               {"#2980b9", "backlight saving engaged"}};
    for (const auto& [name, c] : kSchemeColors) {
        bool used = false;
        for (const TickRecord& t : ticks_) {
            used = used || SchemeName(t.active) == std::string(name);
        }
        if (used) {
            keys.push_back({c, std::string("scheme ") + name});
        }
    }
    for (const LoadHolder& h : run_.summary.loadHolders) {
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, " (%.1f s)", h.seconds);
        keys.push_back(
            {holderColor_[{h.instance, h.pid}], LoadHolderText(h.pid, h.name) + seconds});
        if (keys.size() >= 8 + 5 + 8) {
            break;
        }
    }
    if (drawn_[kReported]) {
        keys.push_back({"#17202a", "draw the battery reported"});
    }
    if (drawn_[kModelled]) {
        keys.push_back({"#e91e63", "draw by the power model (no reported rate)"});
    }
    if (drawn_[kDrawUnknown]) {
        keys.push_back({"#f2d7d5", "draw unknown"});
    }
    double keyY = figureY + 12;
    double kx = kLeft;
    for (const Entry& k : keys) {
        std::vector<std::string> parts = Wrapped(k.label, LineChars() - 3);
        const std::string shown = parts.front() + (parts.size() > 1 ? "…" : "");
        const double w = 16 + PlotTextWidth(shown);
        if (kx > kLeft && kx + w > kWidth - kRight) {
            kx = kLeft;
            keyY += 18;
        }
        out_ << "<rect x=\"" << kx << "\" y=\"" << keyY << "\" width=\"12\" height=\"12\" fill=\""
             << k.color << "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
        Text(kx + 16, keyY + 11, "start", "black", Escaped(shown));
        kx += w + 12;
    }
    return keyY;
}

// Numbered markers over the plot at each change of an actuator.
void PlotDrawing::Markers() {
    for (size_t i = 0; i < changes_.size(); ++i) {
        const double cx = X(changes_[i].first);
        const double cy = kMarkersTop + kMarkerGap * static_cast<double>(row_[i]) + 6;
        out_ << "<line x1=\"" << cx << "\" x2=\"" << cx << "\" y1=\"" << cy + 6 << "\" y2=\""
             << plotBottom_ << "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
        out_ << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"6\" fill=\"#34495e\">"
             << "<title>"
             << Escaped("at " + TimeText(changes_[i].first) + ", " + changes_[i].second)
             << "</title></circle>\n";
        out_ << "<text x=\"" << cx << "\" y=\"" << cy + 3
             << "\" text-anchor=\"middle\" font-size=\"8\" fill=\"white\">" << i + 1 << "</text>\n";
    }
}

// Why the actuators changed, a numbered item each; answers where the list ends.
double PlotDrawing::Changes(double keyY) {
    const size_t listed = changes_.size();
    double ly = keyY + 40;
    Text(kLeft, ly, "start", "black",
         "<tspan font-weight=\"bold\">why the actuators changed</tspan>");
    if (plot_.ChangeCount() > listed) {
        Text(kWidth - kRight, ly, "end", "#555",
             "(" + std::to_string(plot_.ChangeCount() - listed) +
                 " more in the CSV and JSON lines)");
    }
    for (size_t i = 0; i < listed; ++i) {
        const std::string head =
            std::to_string(i + 1) + ". at " + TimeText(changes_[i].first) + ", ";
        // Lines after the first are indented by about three characters.
        std::vector<std::string> parts = Wrapped(head + changes_[i].second, LineChars() - 4);
        for (size_t k = 0; k < parts.size(); ++k) {
            ly += 16;
            Text(kLeft + (k ? 24 : 0), ly, "start", "black", Escaped(parts[k]));
        }
    }
    return ly;
}

class Svg : public RunWriter {
public:
    Svg(std::ostream& out, DrawPanelSource draw) : out_(out), draw_(std::move(draw)) {}
    void Start(const Run& run) override { plot_.emplace(run.summary.duration); }
    void OnTick(const TickRecord& t) override { plot_->Add(t); }
    void Finish(const Run& run) override {
        const DrawPanel panel = draw_ ? draw_(run) : DrawPanel{};
        PlotDrawing(run, *plot_, panel).Write(out_);
    }

private:
    std::ostream& out_;
    DrawPanelSource draw_;
    std::optional<PlotSeries> plot_;
};

}  // namespace

std::unique_ptr<RunWriter> SvgWriter(std::ostream& out, DrawPanelSource draw) {
    return std::make_unique<Svg>(out, std::move(draw));
}

void WriteSvg(std::ostream& out, const Run& run, DrawPanelSource draw) {
    Replay(run, *SvgWriter(out, std::move(draw)));
}

}  // namespace korvasim
