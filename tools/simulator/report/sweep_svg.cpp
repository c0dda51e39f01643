// The sweep's chart of the trade-offs: a header that says how to read it, then two
// panels (sweep_panel.cpp), one point per combination and one for the values in force.
// Left: need unserved against the battery time gained (or, when the power model cannot
// tell it, the time boosted without need). Right: backlight writes against time with
// the saving engaged.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/energy.h"
#include "report/sweep.h"
#include "report/sweep_chart.h"
#include "report/sweep_text.h"

namespace korvasim {

using namespace sweeptext;

SweepChart::SweepChart(const Sweep& s) : sweep(s), gained(s.combinations.size()) {
    for (size_t i = 0; i < s.combinations.size(); ++i) {
        gained[i] = MinutesGained(s.model, s.combinations[i].total.energy, s.baseline.total.energy);
        battery = battery && gained[i].Known();
    }
    // The profile does not follow the backlight threshold, the backlight saving does not
    // follow the profile's thresholds; the battery's time follows every value.
    for (size_t a = 0; a < s.axes.size(); ++a) {
        const std::string& name = s.axes[a].name;
        if (battery || name != "backlight") {
            acting[0].push_back(a);
        }
        if (name != "promote" && name != "demote") {
            acting[1].push_back(a);
        }
    }
    for (int panel = 0; panel < 2; ++panel) {
        for (size_t a : acting[panel]) {
            if (!colourAxis[panel] && s.axes[a].values.size() > 1) {
                colourAxis[panel] = a;
            }
        }
    }
}

const Estimate& SweepChart::Gained(const Combination& c) const {
    return gained[static_cast<size_t>(&c - sweep.combinations.data())];
}

double SweepChart::Minutes(const Combination& c) const {
    return &c == &sweep.baseline ? 0.0 : Gained(c).value;
}

std::pair<uint32_t, uint32_t> SweepChart::Range(size_t axis) const {
    const auto& v = sweep.axes[axis].values;
    return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

std::string SweepChart::Color(const Combination& c, const std::optional<size_t>& axis) const {
    if (!axis) {
        return "#808080";
    }
    auto [lo, hi] = Range(*axis);
    const double f = hi == lo ? 0.5 : (c.values[*axis] - lo) / double(hi - lo);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(40 + 200 * f),
                  static_cast<int>(90 + 40 * (1 - std::fabs(f - 0.5) * 2)),
                  static_cast<int>(240 - 200 * f));
    return buf;
}

namespace {

constexpr double kMargin = 40;

// The title, shrunk to the canvas's width when long (five long axis names would run past
// it at the usual size).
void Title(const Sweep& sweep, Canvas& canvas) {
    std::string axes;
    for (const Axis& a : sweep.axes) {
        axes += (axes.empty() ? "" : " x ") + a.name + " (" + std::to_string(a.values.size()) + ")";
    }
    const size_t n = sweep.scenarios.size();
    const std::string title =
        "Sweep of " + axes + " over " + std::to_string(n) + " scenario" + (n == 1 ? "" : "s");
    const double room = SweepChart::kWidth - 2 * kMargin;
    TextStyle style{16, true};
    style.size = std::max(9.0, std::min(16.0, room / TextWidth(title, {1, true})));
    canvas.Place(FittedLine(kMargin, 28, Anchor::kStart, title, room, style));
}

// How to read the chart, each sentence wrapped to the canvas; answers the last baseline.
double Header(const SweepChart& chart, Canvas& canvas) {
    const Sweep& sweep = chart.sweep;
    struct Note {
        std::string text;
        const char* fill;
    };
    std::vector<Note> notes = {
        {"One point per combination; hover over a point for its values and figures. Black "
         "diamond: the values in force (each scenario's own tuning).",
         "#444"},
        {"Ringed and named: no other combination is better on both counts of its panel; a "
         "combination that serves none of the need is never ringed.",
         "#444"},
        {"Need: demand at or above " + NeedText(sweep) +
             " (GPU node usage times the driver's scale, unsmoothed) while the agent is in "
             "charge; " +
             Fixed(sweep.baseline.total.needed) + " s of it in all.",
         "#444"}};
    if (!chart.battery) {
        auto unknown = std::find_if(chart.gained.begin(), chart.gained.end(),
                                    [](const Estimate& g) { return !g.Known(); });
        notes.push_back({"Battery time unknown (" + unknown->unknown +
                             "): the left panel shows the boost spent without need instead.",
                         "#a33"});
    }
    double y = 32;
    for (const Note& note : notes) {
        for (const std::string& line :
             Wrapped(note.text, SweepChart::kWidth - 2 * kMargin, TextStyle{})) {
            y += 18;
            canvas.Place(OneLine(kMargin, y, Anchor::kStart, line, {}, note.fill));
        }
    }
    return y;
}

}  // namespace

void WriteSweepSvg(std::ostream& out, const Sweep& sweep) {
    const SweepChart chart(sweep);
    Canvas canvas(SweepChart::kWidth, 1e9);
    Title(sweep, canvas);
    // The panels' titles start well below the header, at the same place as long as the
    // header is four lines or less.
    const double top = std::max(160.0, Header(chart, canvas) + 56);
    for (int panel = 0; panel < 2; ++panel) {
        DrawSweepPanel(chart, panel, canvas, top);
    }
    double bottom = top + SweepChart::kPanelHeight + 84;
    if (!canvas.LeftOut().empty()) {
        bottom = canvas.NoteLeftOut(kMargin, bottom + 15, SweepChart::kWidth - 2 * kMargin);
    }
    canvas.Write(out, bottom + 16);
}

}  // namespace korvasim
