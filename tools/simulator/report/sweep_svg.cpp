// The sweep's chart of the trade-offs.
#include <optional>

#include "report/chart.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "report/energy.h"
#include "report/sweep.h"
#include "report/sweep_text.h"
#include "model/text.h"
#include "sweep/replay.h"

namespace korvasim {

using namespace sweeptext;

// Two panels, one point per combination and one for the values in force. Left: time
// boosted without need against time the need went unserved (both lower is better: less
// power spent for nothing, fewer waits). Right: backlight writes against time with the
// saving engaged (fewer writes and more saving is better). The points no other point
// beats on both counts are ringed and named by the swept values that act on that panel.
void WriteSweepSvg(std::ostream& out, const Sweep& sweep) {
    const double width = 1100, height = 660, panelW = 440, panelH = 400, top = 160;
    const double lefts[2] = {100, 640};
    const auto& combos = sweep.combinations;
    // The main panel: battery minutes gained over the recording against need unserved,
    // when the power model tells the minutes of every combination; else the boost spent
    // without need stands in for the battery.
    std::vector<Estimate> gained(combos.size());
    bool battery = true;
    for (size_t i = 0; i < combos.size(); ++i) {
        gained[i] = MinutesGained(sweep.model, combos[i].total.energy, sweep.baseline.total.energy);
        battery = battery && gained[i].Known();
    }
    auto minutes = [&](const Combination& c) {
        return &c == &sweep.baseline ? 0.0 : gained[static_cast<size_t>(&c - combos.data())].value;
    };
    // What each panel's figures depend on: the profile does not follow the backlight
    // threshold, the backlight saving does not follow the profile's thresholds.
    std::vector<size_t> acting[2];
    for (size_t a = 0; a < sweep.axes.size(); ++a) {
        const std::string& name = sweep.axes[a].name;
        // The battery's time follows every value; boosts do not follow the backlight's.
        if (battery || name != "backlight") {
            acting[0].push_back(a);
        }
        if (name != "promote" && name != "demote") {
            acting[1].push_back(a);
        }
    }
    auto range = [&](size_t axis) {
        const auto& v = sweep.axes[axis].values;
        return std::make_pair(*std::min_element(v.begin(), v.end()),
                              *std::max_element(v.begin(), v.end()));
    };
    // Each panel is coloured by the first swept value acting on it that takes more than
    // one value, blue for its lowest to red for its highest.
    std::optional<size_t> colourAxis[2];
    for (int panel = 0; panel < 2; ++panel) {
        for (size_t a : acting[panel]) {
            if (!colourAxis[panel] && sweep.axes[a].values.size() > 1) {
                colourAxis[panel] = a;
            }
        }
    }
    auto color = [&](const Combination& c, const std::optional<size_t>& axis) {
        if (!axis) {
            return std::string("#808080");
        }
        auto [lo, hi] = range(*axis);
        double f = hi == lo ? 0.5 : (c.values[*axis] - lo) / double(hi - lo);
        char buf[16];
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<int>(40 + 200 * f),
                      static_cast<int>(90 + 40 * (1 - std::fabs(f - 0.5) * 2)),
                      static_cast<int>(240 - 200 * f));
        return std::string(buf);
    };
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    std::string axesText;
    for (const Axis& a : sweep.axes) {
        axesText +=
            (axesText.empty() ? "" : " x ") + a.name + " (" + std::to_string(a.values.size()) + ")";
    }
    const size_t n = sweep.scenarios.size();
    const std::string title =
        "Sweep of " + axesText + " over " + std::to_string(n) + " scenario" + (n == 1 ? "" : "s");
    // Five long axis names would run past the canvas at the usual size.
    const double titleSize = std::min(16.0, (width - 2 * 40) / LabelWidth(title.size(), 1.0));
    out << "<text x=\"40\" y=\"28\" font-size=\"" << Fixed(titleSize) << "\" font-weight=\"bold\">"
        << Escaped(title) << "</text>\n"
        << "<text x=\"40\" y=\"50\" fill=\"#444\">One point per combination; hover over a point "
        << "for its values and figures. Black diamond: the values in force (each scenario's "
        << "own tuning).</text>\n"
        << "<text x=\"40\" y=\"68\" fill=\"#444\">Ringed and named: no other combination is "
        << "better on both counts of its panel; a combination that serves none of the need is "
        << "never ringed.</text>\n"
        << "<text x=\"40\" y=\"86\" fill=\"#444\">Need: demand at or above "
        << Escaped(NeedText(sweep)) << " (GPU node usage times the driver's scale, unsmoothed) "
        << "while the agent is in charge; " << Fixed(sweep.baseline.total.needed)
        << " s of it in all.</text>\n";

    if (!battery) {
        std::string why;
        for (const Estimate& g : gained) {
            if (!g.Known()) {
                why = g.unknown;
                break;
            }
        }
        out << "<text x=\"40\" y=\"104\" fill=\"#a33\">Battery time unknown (" << Escaped(why)
            << "): the left panel shows the boost spent without need instead.</text>\n";
    }

    for (int panel = 0; panel < 2; ++panel) {
        const double left = lefts[panel];
        const bool minutesPanel = panel == 0 && battery;
        auto px = [&](const Combination& c) {
            return minutesPanel ? minutes(c)
                   : panel == 0 ? c.total.unneeded
                                : static_cast<double>(c.total.writes);
        };
        auto py = [&](const Combination& c) {
            return panel == 0 ? c.total.unserved : c.total.saving;
        };
        // Minutes gained run both ways from the values in force, each with its interval.
        double xMin = 0,
               xMax = minutesPanel ? 0.0 : std::max(1.0, std::max(px(sweep.baseline), 0.0));
        double yMax = std::max(1.0, py(sweep.baseline));
        for (size_t i = 0; i < combos.size(); ++i) {
            xMax = std::max(xMax, minutesPanel ? gained[i].high : px(combos[i]));
            xMin = std::min(xMin, minutesPanel ? gained[i].low : 0.0);
            yMax = std::max(yMax, py(combos[i]));
        }
        if (minutesPanel && xMax - xMin < 1e-6) {
            xMax = xMin + 1;
        }
        const double xStep = NiceStep(std::max((xMax - xMin) * 1.05, 1e-9), 4),
                     yStep = NiceStep(std::max(yMax * 1.05, 1e-9), 4);
        xMax = std::ceil(xMax * 1.05 / xStep) * xStep;
        xMin = std::floor(xMin * 1.05 / xStep) * xStep;
        yMax = std::ceil(yMax * 1.05 / yStep) * yStep;
        auto sx = [&](double v) { return left + panelW * (v - xMin) / (xMax - xMin); };
        auto sy = [&](double v) { return top + panelH - panelH * v / yMax; };
        const char* panelTitle =
            minutesPanel ? "Need unserved against battery time: lower right is better"
            : panel == 0 ? "Need unserved against boost unneeded: lower left is better"
                         : "Backlight saving against flapping: upper left is better";
        out << "<text x=\"" << left << "\" y=\"" << top - 40 << "\" font-weight=\"bold\">"
            << panelTitle << "</text>\n";
        out << "<text x=\"" << left << "\" y=\"" << top - 22 << "\" fill=\"#444\">";
        if (colourAxis[panel]) {
            auto [lo, hi] = range(*colourAxis[panel]);
            out << "colour: " << Escaped(sweep.axes[*colourAxis[panel]].name)
                << ", <tspan fill=\"#2858f0\">blue " << lo
                << "</tspan> to <tspan fill=\"#f05a28\">red " << hi << "</tspan>";
        } else if (acting[panel].empty()) {
            out << "grey: no swept value acts on these figures";
        } else {
            out << "grey: a single value swept";
        }
        out << "</text>\n";
        out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << panelW << "\" height=\""
            << panelH << "\" fill=\"#fafafa\" stroke=\"#888\"/>\n";
        const int decimals = xStep < 0.1 ? 2 : xStep < 1 ? 1 : 0, yDecimals = yStep < 1 ? 1 : 0;
        for (double xv = xMin; xv <= xMax + 1e-9; xv += xStep) {
            out << "<line x1=\"" << sx(xv) << "\" x2=\"" << sx(xv) << "\" y1=\"" << top
                << "\" y2=\"" << top + panelH << "\" stroke=\"#e4e4e4\"/>\n"
                << "<text x=\"" << sx(xv) << "\" y=\"" << top + panelH + 16
                << "\" text-anchor=\"middle\">"
                << (std::fabs(xv) < xStep / 2 ? Fixed(0, decimals) : Fixed(xv, decimals))
                << "</text>\n";
        }
        for (double yv = 0; yv <= yMax + 1e-9; yv += yStep) {
            out << "<line x1=\"" << left << "\" x2=\"" << left + panelW << "\" y1=\"" << sy(yv)
                << "\" y2=\"" << sy(yv) << "\" stroke=\"#e4e4e4\"/>\n"
                << "<text x=\"" << left - 6 << "\" y=\"" << sy(yv) + 4 << "\" text-anchor=\"end\">"
                << Fixed(yv, yDecimals) << "</text>\n";
        }
        out << "<text x=\"" << left + panelW / 2 << "\" y=\"" << top + panelH + 36
            << "\" text-anchor=\"middle\">"
            << (minutesPanel ? "battery minutes gained over the recording, against the values in "
                               "force (bars: 95 % intervals)"
                : panel == 0 ? "boosted without need (s, all scenarios)"
                             : "backlight engages and releases")
            << "</text>\n"
            << "<text transform=\"translate(" << left - 56 << "," << top + panelH / 2
            << ") rotate(-90)\" text-anchor=\"middle\">"
            << (panel == 0 ? "need unserved (s)" : "backlight saving engaged (s)") << "</text>\n";

        // On the left a combination that leaves all the need unserved is never ringed
        // while another serves some: spending nothing is no answer to the need.
        const bool anyServes = std::any_of(combos.begin(), combos.end(), [](const Combination& c) {
            return c.total.unserved < c.total.needed - 1e-9;
        });
        auto eligible = [&](const Combination& c) {
            return panel != 0 || !anyServes || c.total.needed <= 0 ||
                   c.total.unserved < c.total.needed - 1e-9;
        };
        auto beats = [&](const Combination& a, const Combination& b) {
            double ax = px(a), bx = px(b), ay = py(a), by = py(b);
            if (minutesPanel) {
                return ax >= bx && ay <= by && (ax > bx || ay < by);
            }
            if (panel == 0) {
                return ax <= bx && ay <= by && (ax < bx || ay < by);
            }
            return ax <= bx && ay >= by && (ax < bx || ay > by);
        };
        std::vector<const Combination*> front;
        for (const Combination& c : combos) {
            if (eligible(c) &&
                std::none_of(combos.begin(), combos.end(),
                             [&](const Combination& o) { return eligible(o) && beats(o, c); })) {
                front.push_back(&c);
            }
        }
        std::stable_sort(front.begin(), front.end(),
                         [&](const Combination* a, const Combination* b) {
                             return px(*a) < px(*b) || (px(*a) == px(*b) && py(*a) < py(*b));
                         });
        if (front.size() > 1) {
            out << "<polyline fill=\"none\" stroke=\"#555\" stroke-dasharray=\"4,3\" points=\"";
            for (const Combination* c : front) {
                out << sx(px(*c)) << "," << sy(py(*c)) << " ";
            }
            out << "\"/>\n";
        }
        const std::vector<size_t> all = AllAxes(sweep);
        for (size_t i = 0; minutesPanel && i < combos.size(); ++i) {
            const double y = sy(py(combos[i]));
            out << "<line x1=\"" << sx(gained[i].low) << "\" x2=\"" << sx(gained[i].high)
                << "\" y1=\"" << y << "\" y2=\"" << y << "\" stroke=\"#999\"/>\n";
        }
        for (const Combination& c : combos) {
            bool best = std::find(front.begin(), front.end(), &c) != front.end();
            const std::string batteryText =
                minutesPanel
                    ? ", battery " +
                          EstimateText(gained[static_cast<size_t>(&c - combos.data())], "min", 2) +
                          " gained"
                    : std::string();
            out << "<circle cx=\"" << sx(px(c)) << "\" cy=\"" << sy(py(c)) << "\" r=\""
                << (best ? 6 : 4.5) << "\" fill=\"" << color(c, colourAxis[panel])
                << "\" fill-opacity=\"0.85\""
                << (best ? " stroke=\"black\" stroke-width=\"1.5\"" : "") << "><title>"
                << Escaped(Values(sweep, c, all)) << ": need unserved " << Fixed(c.total.unserved)
                << " s, delay " << Delay(c.total) << " s, boosted " << Fixed(c.total.boosted)
                << " s (" << Fixed(c.total.unneeded) << " s without need), saving "
                << Fixed(c.total.saving) << " s, " << c.total.writes << " backlight writes, "
                << c.total.switches << " profile switches" << Escaped(batteryText)
                << "</title></circle>\n";
        }
        // The values in force, on top of the combinations.
        const double bx = sx(px(sweep.baseline)), by = sy(py(sweep.baseline));
        out << "<path d=\"M" << bx << "," << by - 8 << " l8,8 l-8,8 l-8,-8 z\" fill=\"black\" "
            << "fill-opacity=\"0.8\"><title>the values in force: need unserved "
            << Fixed(sweep.baseline.total.unserved) << " s, boosted "
            << Fixed(sweep.baseline.total.boosted) << " s, saving "
            << Fixed(sweep.baseline.total.saving) << " s, " << sweep.baseline.total.writes
            << " backlight writes</title></path>\n";

        // Names: first the values in force, then one per place on the front (combinations
        // that land on the same point share it), each where it overlaps no other.
        LabelPlacer labels(left + 2, top + 2, left + panelW - 2, top + panelH - 2);
        labels.Block(bx, by, 8);
        for (const Combination* c : front) {
            labels.Block(sx(px(*c)), sy(py(*c)), 6);
        }
        labels.Place(out, "in force", bx, by, 10, " font-weight=\"bold\"");
        size_t unnamed = 0;
        for (size_t i = 0; i < front.size();) {
            size_t j = i;
            std::vector<std::string> names = {Values(sweep, *front[i], acting[panel])};
            while (j + 1 < front.size() && px(*front[j + 1]) == px(*front[i]) &&
                   py(*front[j + 1]) == py(*front[i])) {
                ++j;
                std::string name = Values(sweep, *front[j], acting[panel]);
                if (std::find(names.begin(), names.end(), name) == names.end()) {
                    names.push_back(name);
                }
            }
            std::string label = names[0].empty() ? "all combinations" : names[0];
            if (names.size() > 1) {
                label += " and " + std::to_string(names.size() - 1) + " more";
            }
            if (!labels.Place(out, label, sx(px(*front[i])), sy(py(*front[i])), 10,
                              " fill=\"#222\"")) {
                ++unnamed;
            }
            i = j + 1;
        }
        if (unnamed > 0) {
            out << "<text x=\"" << left << "\" y=\"" << top + panelH + 56 << "\" fill=\"#777\">"
                << unnamed << " ringed point" << (unnamed == 1 ? "" : "s")
                << " not named for want of room: hover for the values</text>\n";
        }
    }
    out << "</svg>\n";
}

}  // namespace korvasim
