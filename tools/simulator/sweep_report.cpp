// The sweep's reports: a table for the terminal, CSV, and a chart of the trade-offs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "sweep.h"

namespace korvasim {

namespace {

std::string Fixed(double v, int decimals = 1) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Delay(const Figures& f) {
    double mean = MeanDelay(f);
    return mean < 0 ? "-" : Fixed(mean) + "/" + Fixed(LongestDelay(f));
}

std::string TopHolder(const Figures& f) {
    return f.holders.empty() ? "-" : Printable(LoadHolderText(f.holders[0].pid, f.holders[0].name));
}

std::string Values(const Sweep& sweep, const Combination& c) {
    std::string out;
    for (size_t a = 0; a < sweep.axes.size(); ++a) {
        out += (a ? ", " : "") + sweep.axes[a].name + " " + std::to_string(c.values[a]);
    }
    return out;
}

}  // namespace

void WriteSweepTable(std::ostream& out, const Sweep& sweep) {
    std::vector<size_t> widths;
    std::ostringstream head;
    head << "  ";
    for (const Axis& a : sweep.axes) {
        widths.push_back(std::max<size_t>(a.name.size(), 6));
        head << std::setw(static_cast<int>(widths.back())) << a.name << "  ";
    }
    head << "boosted s  saving s  switches  writes  delay s mean/max  load held longest by";
    out << head.str() << "\n";
    for (const Combination& c : sweep.combinations) {
        std::ostringstream row;
        row << (c.inForce ? "* " : "  ");
        for (size_t a = 0; a < sweep.axes.size(); ++a) {
            row << std::setw(static_cast<int>(widths[a])) << c.values[a] << "  ";
        }
        row << std::setw(9) << Fixed(c.total.boosted) << "  " << std::setw(8)
            << Fixed(c.total.saving) << "  " << std::setw(8) << c.total.switches << "  "
            << std::setw(6) << c.total.writes << "  " << std::setw(17) << Delay(c.total) << "  "
            << TopHolder(c.total);
        out << row.str() << "\n";
    }
    out << "\n"
        << sweep.combinations.size() << " combinations over " << sweep.scenarios.size()
        << " scenario" << (sweep.scenarios.size() == 1 ? "" : "s")
        << "; times in seconds summed over the scenarios; delay: from the demand reaching the "
           "promotion threshold to the boost; * the values in force without the sweep\n";
}

void WriteSweepCsv(std::ostream& out, const Sweep& sweep) {
    out << "scenario";
    for (const Axis& a : sweep.axes) {
        out << "," << a.name;
    }
    out << ",boosted_s,backlight_saving_s,profile_switches,backlight_writes,boosts,"
           "boost_delay_mean_s,boost_delay_max_s,load_held_longest_by,load_held_s,in_force\n";
    auto row = [&](const std::string& scenario, const Combination& c, const Figures& f) {
        out << CsvField(scenario);
        for (uint32_t v : c.values) {
            out << "," << v;
        }
        double mean = MeanDelay(f);
        out << "," << Fixed(f.boosted, 3) << "," << Fixed(f.saving, 3) << "," << f.switches << ","
            << f.writes << "," << f.delays.size() << "," << (mean < 0 ? "" : Fixed(mean, 3)) << ","
            << (mean < 0 ? "" : Fixed(LongestDelay(f), 3)) << ","
            << CsvField(f.holders.empty() ? ""
                                          : LoadHolderText(f.holders[0].pid, f.holders[0].name))
            << "," << (f.holders.empty() ? "" : Fixed(f.holders[0].seconds, 3)) << ","
            << (c.inForce ? 1 : 0) << "\n";
    };
    for (const Combination& c : sweep.combinations) {
        row("all", c, c.total);
        for (size_t s = 0; s < sweep.scenarios.size(); ++s) {
            row(sweep.scenarios[s], c, c.perScenario[s]);
        }
    }
}

namespace {

// A round step for about four gridlines up to `most`: 1, 2 or 5 times a power of ten.
double NiceStep(double most) {
    double raw = std::max(most, 1e-9) / 4;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    return 10 * power;
}

}  // namespace

// Two panels, one point per combination. Left: time boosted against the delay to the
// boost (both lower is better: less power spent, quicker response). Right: backlight
// writes against time with the saving engaged (fewer writes and more saving is better).
// The points no other point beats on both counts are ringed and named.
void WriteSweepSvg(std::ostream& out, const Sweep& sweep) {
    const double width = 1100, height = 640, panelW = 460, panelH = 400, top = 140;
    const double lefts[2] = {90, 630};
    const auto& combos = sweep.combinations;
    // The left panel is coloured by the first swept value, the right one by the last,
    // blue for the lowest value to red for the highest.
    const size_t colourAxis[2] = {0, sweep.axes.empty() ? 0 : sweep.axes.size() - 1};
    auto range = [&](size_t axis) {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const Combination& c : combos) {
            if (axis < c.values.size()) {
                lo = std::min(lo, c.values[axis]);
                hi = std::max(hi, c.values[axis]);
            }
        }
        return std::make_pair(lo, hi);
    };
    auto color = [&](const Combination& c, size_t axis) {
        auto [lo, hi] = range(axis);
        double f =
            axis >= c.values.size() || hi == lo ? 0.5 : (c.values[axis] - lo) / double(hi - lo);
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
            (axesText.empty() ? "" : " × ") + a.name + " (" + std::to_string(a.values.size()) + ")";
    }
    out << "<text x=\"" << lefts[0] << "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">Sweep of "
        << Escaped(axesText) << " over " << sweep.scenarios.size() << " scenario"
        << (sweep.scenarios.size() == 1 ? "" : "s") << "</text>\n"
        << "<text x=\"" << lefts[0] << "\" y=\"48\" fill=\"#444\">One point per combination; "
        << "hover over a point for its values and figures.</text>\n"
        << "<text x=\"" << lefts[0] << "\" y=\"66\" fill=\"#444\">Ringed and named: no other "
        << "combination is better on both counts of its panel. Dashed ring: the values in "
        << "force.</text>\n";

    for (int panel = 0; panel < 2; ++panel) {
        const double left = lefts[panel];
        const size_t axis = colourAxis[panel];
        // x and y of each point; y < 0 on the left panel: no boost at all.
        auto px = [&](const Combination& c) {
            return panel == 0 ? c.total.boosted : static_cast<double>(c.total.writes);
        };
        auto py = [&](const Combination& c) {
            return panel == 0 ? MeanDelay(c.total) : c.total.saving;
        };
        double xMax = 1, yMax = 1;
        for (const Combination& c : combos) {
            xMax = std::max(xMax, px(c));
            yMax = std::max(yMax, py(c));
        }
        const double xStep = NiceStep(xMax * 1.05), yStep = NiceStep(yMax * 1.05);
        xMax = std::ceil(xMax * 1.05 / xStep) * xStep;
        yMax = std::ceil(yMax * 1.05 / yStep) * yStep;
        auto sx = [&](double v) { return left + panelW * v / xMax; };
        auto sy = [&](double v) {
            return v < 0 ? top - 12 : top + panelH - panelH * v / yMax;  // "no boost" row
        };
        const char* title = panel == 0 ? "Responsiveness against power: lower left is better"
                                       : "Backlight saving against flapping: upper left is better";
        out << "<text x=\"" << left << "\" y=\"" << top - 50 << "\" font-weight=\"bold\">" << title
            << "</text>\n";
        if (!sweep.axes.empty()) {
            auto [lo, hi] = range(axis);
            out << "<text x=\"" << left << "\" y=\"" << top - 32
                << "\" fill=\"#444\">colour: " << Escaped(sweep.axes[axis].name)
                << ", <tspan fill=\"#2858f0\">blue " << lo
                << "</tspan> to <tspan fill=\"#f05a28\">red " << hi << "</tspan></text>\n";
        }
        out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << panelW << "\" height=\""
            << panelH << "\" fill=\"#fafafa\" stroke=\"#888\"/>\n";
        if (panel == 0) {
            out << "<text x=\"" << left - 10 << "\" y=\"" << top - 8
                << "\" text-anchor=\"end\" fill=\"#777\">no boost</text>\n";
        }
        const int decimals = xStep < 1 ? 1 : 0, yDecimals = yStep < 1 ? 1 : 0;
        for (double xv = 0; xv <= xMax + 1e-9; xv += xStep) {
            out << "<line x1=\"" << sx(xv) << "\" x2=\"" << sx(xv) << "\" y1=\"" << top
                << "\" y2=\"" << top + panelH << "\" stroke=\"#e4e4e4\"/>\n"
                << "<text x=\"" << sx(xv) << "\" y=\"" << top + panelH + 16
                << "\" text-anchor=\"middle\">" << Fixed(xv, decimals) << "</text>\n";
        }
        for (double yv = 0; yv <= yMax + 1e-9; yv += yStep) {
            out << "<line x1=\"" << left << "\" x2=\"" << left + panelW << "\" y1=\"" << sy(yv)
                << "\" y2=\"" << sy(yv) << "\" stroke=\"#e4e4e4\"/>\n"
                << "<text x=\"" << left - 6 << "\" y=\"" << sy(yv) + 4 << "\" text-anchor=\"end\">"
                << Fixed(yv, yDecimals) << "</text>\n";
        }
        out << "<text x=\"" << left + panelW / 2 << "\" y=\"" << top + panelH + 36
            << "\" text-anchor=\"middle\">"
            << (panel == 0 ? "time boosted (s, all scenarios)" : "backlight engages and releases")
            << "</text>\n"
            << "<text transform=\"translate(" << left - 50 << "," << top + panelH / 2
            << ") rotate(-90)\" text-anchor=\"middle\">"
            << (panel == 0 ? "mean delay to the boost (s)" : "backlight saving engaged (s)")
            << "</text>\n";

        // Points no other beats: on the left smaller x and smaller y (a boost at all beats
        // none); on the right smaller x and larger y.
        auto beats = [&](const Combination& a, const Combination& b) {
            double ax = px(a), bx = px(b), ay = py(a), by = py(b);
            if (panel == 0) {
                auto noWorse = [](double u, double v) { return v < 0 || (u >= 0 && u <= v); };
                return ax <= bx && noWorse(ay, by) && (ax < bx || !noWorse(by, ay));
            }
            return ax <= bx && ay >= by && (ax < bx || ay > by);
        };
        std::vector<const Combination*> front;
        for (const Combination& c : combos) {
            if (std::none_of(combos.begin(), combos.end(),
                             [&](const Combination& o) { return beats(o, c); })) {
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
        for (const Combination& c : combos) {
            bool best = std::find(front.begin(), front.end(), &c) != front.end();
            out << "<circle cx=\"" << sx(px(c)) << "\" cy=\"" << sy(py(c)) << "\" r=\""
                << (best ? 6 : 4.5) << "\" fill=\"" << color(c, axis) << "\" fill-opacity=\"0.85\""
                << (best ? " stroke=\"black\" stroke-width=\"1.5\"" : "") << "><title>"
                << Escaped(Values(sweep, c)) << ": boosted " << Fixed(c.total.boosted)
                << " s, delay " << Delay(c.total) << " s, saving " << Fixed(c.total.saving)
                << " s, " << c.total.writes << " backlight writes, " << c.total.switches
                << " profile switches; load held longest by " << Escaped(TopHolder(c.total))
                << "</title></circle>\n";
            if (c.inForce) {
                out << "<circle cx=\"" << sx(px(c)) << "\" cy=\"" << sy(py(c))
                    << "\" r=\"10\" fill=\"none\" stroke=\"black\" stroke-dasharray=\"2,2\"/>\n";
            }
        }
        // One name per place (combinations that land on the same point share it), at most
        // a dozen so that they stay readable, on the side with room.
        size_t named = 0;
        for (size_t i = 0; i < front.size() && named < 12;) {
            size_t j = i;
            while (j + 1 < front.size() && px(*front[j + 1]) == px(*front[i]) &&
                   py(*front[j + 1]) == py(*front[i])) {
                ++j;
            }
            std::string label = Values(sweep, *front[i]);
            if (j > i) {
                label += " and " + std::to_string(j - i) + " more";
            }
            const double x0 = sx(px(*front[i]));
            const bool rightSide = x0 > left + panelW * 0.6;
            out << "<text x=\"" << (rightSide ? x0 - 9 : x0 + 9) << "\" y=\""
                << sy(py(*front[i])) - 8 << "\" font-size=\"10\" fill=\"#222\" text-anchor=\""
                << (rightSide ? "end" : "start") << "\">" << Escaped(label) << "</text>\n";
            ++named;
            i = j + 1;
        }
    }
    out << "</svg>\n";
}

}  // namespace korvasim
