// The sweep's reports: a table for the terminal, CSV, and a chart of the trade-offs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "sweep/sweep.h"

#include "sweep/replay.h"
#include "report/energy.h"

namespace korvasim {

namespace {

std::string Fixed(double v, int decimals = 1) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A difference from the values in force: signed, and "0" when it rounds to nothing.
std::string Signed(double v, int decimals = 1) {
    std::string text = Fixed(v, decimals);
    if (std::fabs(std::stod(text)) == 0) {
        return "0";
    }
    return (v > 0 ? "+" : "") + text;
}

std::string Delay(const Figures& f) {
    double mean = MeanDelay(f);
    return mean < 0 ? "-" : Fixed(mean) + "/" + Fixed(LongestDelay(f));
}

// The longest wait for the boost, when its need began and, over several scenarios, where.
std::string LongestWait(const Sweep& sweep, const Figures& f, bool total) {
    if (f.longestWait < 0) {
        return "-";
    }
    std::string text = Fixed(f.longestWait) + " s from " + Fixed(f.longestWaitAt) + " s";
    if (total && sweep.scenarios.size() > 1) {
        text += " in " + Printable(sweep.scenarios[f.longestWaitScenario]);
    }
    return text;
}

// An axis's value in force: the same in every scenario, or not.
std::optional<uint32_t> InForceValue(const Sweep& sweep, size_t axis) {
    if (sweep.inForceValues.empty()) {
        return std::nullopt;
    }
    uint32_t v = sweep.inForceValues[0][axis];
    for (const auto& values : sweep.inForceValues) {
        if (values[axis] != v) {
            return std::nullopt;
        }
    }
    return v;
}

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string NeedText(const Sweep& sweep) {
    if (sweep.needs.empty()) {
        return "-";
    }
    auto [lo, hi] = std::minmax_element(sweep.needs.begin(), sweep.needs.end());
    return *lo == *hi ? Number(*lo) : Number(*lo) + " to " + Number(*hi);
}

std::string Values(const Sweep& sweep, const Combination& c, const std::vector<size_t>& axes) {
    std::string out;
    for (size_t a : axes) {
        out += (out.empty() ? "" : ", ") + sweep.axes[a].name + " " + std::to_string(c.values[a]);
    }
    return out;
}

std::vector<size_t> AllAxes(const Sweep& sweep) {
    std::vector<size_t> all(sweep.axes.size());
    for (size_t a = 0; a < all.size(); ++a) {
        all[a] = a;
    }
    return all;
}

// An energy figure in a cell: "12.34 [12.10, 12.58]", or "unknown" (its reason is told
// below the table).
std::string Cell(const Estimate& e, int decimals, bool sign) {
    if (!e.Known()) {
        return "unknown";
    }
    auto bound = [&](double v) {
        if (std::isinf(v)) {
            return std::string("no limit");
        }
        const std::string text = Fixed(v, decimals);
        return std::stod(text) == 0 ? Fixed(0, decimals) : text;  // no "-0.00"
    };
    return (sign ? Signed(e.value, decimals) : Fixed(e.value, decimals)) + " [" + bound(e.low) +
           ", " + bound(e.high) + "]";
}

// The energy figures of a combination, defined once for the table and the CSV.
struct EnergyFigures {
    Estimate energy, change, minutes, perCharge;
};

EnergyFigures EnergyOf(const Sweep& sweep, const EnergyUse& u, const EnergyUse& base) {
    EnergyFigures f;
    f.energy = EnergyWh(sweep.model, u);
    f.change = EnergyChangeWh(sweep.model, u, base);
    f.minutes = MinutesGained(sweep.model, u, base);
    if (sweep.capacityWh) {
        f.perCharge = MinutesGainedPerCharge(sweep.model, u, base, *sweep.capacityWh);
    } else {
        f.perCharge.unknown = "the battery's full charge capacity is not known";
    }
    return f;
}

}  // namespace

void WriteSweepTable(std::ostream& out, const Sweep& sweep) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> head = {""};
    for (const Axis& a : sweep.axes) {
        head.push_back(a.name);
    }
    for (const char* h : {"energy Wh", "+/- Wh", "battery min", "per charge min", "boosted s",
                          "+/-", "unserved s", "+/-", "delay s mean/max", "unneeded s", "saving s",
                          "+/-", "switches", "+/-", "writes", "longest wait"}) {
        head.push_back(h);
    }
    rows.push_back(head);
    const Figures& base = sweep.baseline.total;
    auto add = [&](const std::string& mark, const Combination& c, bool baseline) {
        std::vector<std::string> row = {mark};
        for (size_t a = 0; a < sweep.axes.size(); ++a) {
            auto v = baseline ? InForceValue(sweep, a) : std::optional<uint32_t>(c.values[a]);
            row.push_back(v ? std::to_string(*v) : "varies");
        }
        const Figures& f = c.total;
        auto diff = [baseline](double d, int decimals) {
            return baseline ? std::string() : Signed(d, decimals);
        };
        const EnergyFigures e = EnergyOf(sweep, f.energy, base.energy);
        for (const std::string& cell :
             {Cell(e.energy, 3, false), baseline ? std::string() : Cell(e.change, 3, true),
              baseline ? std::string() : Cell(e.minutes, 2, true),
              baseline ? std::string() : Cell(e.perCharge, 1, true), Fixed(f.boosted),
              diff(f.boosted - base.boosted, 1), Fixed(f.unserved),
              diff(f.unserved - base.unserved, 1), Delay(f), Fixed(f.unneeded), Fixed(f.saving),
              diff(f.saving - base.saving, 1), std::to_string(f.switches),
              diff(f.switches - base.switches, 0), std::to_string(f.writes),
              LongestWait(sweep, f, true)}) {
            row.push_back(cell);
        }
        rows.push_back(row);
    };
    add("in force", sweep.baseline, true);
    for (const Combination& c : sweep.combinations) {
        add(c.InForceEverywhere() ? "*" : c.InForceSomewhere() ? "+" : "", c, false);
    }
    std::vector<size_t> widths(head.size(), 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            const std::string& cell = row[i];
            const std::string pad(widths[i] - cell.size(), ' ');
            // The mark and the last column read from the left, the figures from the right.
            if (i == 0) {
                line += cell + pad;
            } else if (i + 1 == row.size()) {
                line += "  " + cell;
            } else {
                line += "  " + pad + cell;
            }
        }
        out << line << "\n";
    }
    const size_t n = sweep.scenarios.size();
    out << "\n"
        << sweep.combinations.size() << " combinations and the values in force, over " << n
        << " scenario" << (n == 1 ? "" : "s")
        << "; each scenario runs the values in force with its own tuning";
    std::string varies;
    for (size_t a = 0; a < sweep.axes.size(); ++a) {
        if (!InForceValue(sweep, a)) {
            varies += (varies.empty() ? "" : ", ") + sweep.axes[a].name;
        }
    }
    if (!varies.empty()) {
        out << " (" << varies << " differ between them)";
    }
    out << ".\n"
        << "Times in seconds summed over the scenarios; +/-: the difference from the values in "
           "force. * the values in force in every scenario, + in some.\n"
        << "need: the demand (a tracked process's GPU node usage times the driver's scale, "
           "unsmoothed) at or above "
        << NeedText(sweep) << " while the agent is in charge; " << Fixed(base.needed)
        << " s of it in " << base.episodes << " episode" << (base.episodes == 1 ? "" : "s") << ".\n"
        << "unserved: need without the boost. delay: from each episode's start to the boost, or "
           "to its end when none came. unneeded: boosted without need. longest wait: the "
           "episode that waited longest and when it began.\n"
        << "All are read at the agent's ticks, so to within one sampling interval.\n"
        << "energy: drawn from the battery over the time on battery, by the power model below; "
           "+/- Wh: against the values in force (the base and GPU terms cancel). battery min: "
           "minutes of battery gained (negative: lost) over the recording's "
        << Fixed(base.energy.BatterySeconds() / 60) << " min on battery: the energy saved runs "
        << "the laptop that long at the combination's mean draw. per charge min: the change in a "
           "full charge's battery time"
        << (sweep.capacityWh ? " (" + Fixed(*sweep.capacityWh) + " Wh)" : std::string())
        << ". [low, high]: 95 % intervals from the model's uncertainty.\n";
    const EnergyFigures e = EnergyOf(sweep, base.energy, base.energy);
    std::string reasons;
    for (const Estimate* x : {&e.energy, &e.perCharge}) {
        if (!x->Known() && reasons.find(x->unknown) == std::string::npos) {
            reasons += "  " + Printable(x->unknown) + "\n";
        }
    }
    for (const Combination& c : sweep.combinations) {
        const EnergyFigures ce = EnergyOf(sweep, c.total.energy, base.energy);
        for (const Estimate* x : {&ce.energy, &ce.change, &ce.minutes}) {
            if (!x->Known() && reasons.find(x->unknown) == std::string::npos) {
                reasons += "  " + Printable(x->unknown) + "\n";
            }
        }
    }
    if (!reasons.empty()) {
        out << "unknown, because:\n" << reasons;
    }
    std::vector<std::pair<std::string, std::string>> runs;
    for (size_t s = 0; s < n; ++s) {
        runs.emplace_back(sweep.scenarios[s], sweep.baseline.perScenario[s].how);
        for (const Combination& c : sweep.combinations) {
            runs.emplace_back(sweep.scenarios[s], c.perScenario[s].how);
        }
    }
    out << RunPathsText(runs)
        << " A replay gives the figures of a full run exactly; what it cannot model (injected "
           "faults, a missing scheme or component, a simulated battery, whose draw follows the "
           "agent, a replay that differs from its own recorded run) runs in full.\n";
    out << "\n";
    WritePowerModel(out, sweep.model);
}

void WriteSweepCsv(std::ostream& out, const Sweep& sweep) {
    out << "scenario";
    for (const Axis& a : sweep.axes) {
        out << "," << a.name;
    }
    out << ",baseline,need,need_s,need_episodes,unserved_s,unserved_vs_in_force_s,"
           "delay_mean_s,delay_max_s,unserved_episodes,unneeded_s,boosted_s,"
           "boosted_vs_in_force_s,backlight_saving_s,saving_vs_in_force_s,profile_switches,"
           "switches_vs_in_force,backlight_writes,longest_wait_s,longest_wait_from_s,"
           "longest_wait_scenario,energy_wh,energy_low_wh,energy_high_wh,"
           "energy_vs_in_force_wh,energy_vs_in_force_low_wh,energy_vs_in_force_high_wh,"
           "battery_gained_min,battery_gained_low_min,battery_gained_high_min,"
           "per_charge_gained_min,per_charge_gained_low_min,per_charge_gained_high_min,"
           "energy_unknown,in_force\n";
    const size_t n = sweep.scenarios.size();
    auto row = [&](const std::string& scenario, const std::vector<std::optional<uint32_t>>& values,
                   bool baseline, const std::string& need, const Figures& f, const Figures& base,
                   bool inForce, bool total) {
        out << CsvField(scenario);
        for (const auto& v : values) {
            out << "," << (v ? std::to_string(*v) : "");
        }
        double mean = MeanDelay(f);
        out << "," << (baseline ? 1 : 0) << "," << need << "," << Fixed(f.needed, 3) << ","
            << f.episodes << "," << Fixed(f.unserved, 3) << ","
            << Fixed(f.unserved - base.unserved, 3) << "," << (mean < 0 ? "" : Fixed(mean, 3))
            << "," << (mean < 0 ? "" : Fixed(LongestDelay(f), 3)) << "," << f.unservedEpisodes
            << "," << Fixed(f.unneeded, 3) << "," << Fixed(f.boosted, 3) << ","
            << Fixed(f.boosted - base.boosted, 3) << "," << Fixed(f.saving, 3) << ","
            << Fixed(f.saving - base.saving, 3) << "," << f.switches << ","
            << f.switches - base.switches << "," << f.writes << ","
            << (f.longestWait < 0 ? "" : Fixed(f.longestWait, 3)) << ","
            << (f.longestWait < 0 ? "" : Fixed(f.longestWaitAt, 3)) << ","
            << (f.longestWait < 0
                    ? ""
                    : CsvField(total ? sweep.scenarios[f.longestWaitScenario] : scenario));
        // Empty where unknown; the first reason is in energy_unknown.
        const EnergyFigures e = EnergyOf(sweep, f.energy, base.energy);
        std::string reason;
        for (const Estimate* x : {&e.energy, &e.change, &e.minutes, &e.perCharge}) {
            if (x->Known()) {
                auto bound = [](double v) { return std::isinf(v) ? std::string() : Fixed(v, 4); };
                out << "," << Fixed(x->value, 4) << "," << bound(x->low) << "," << bound(x->high);
            } else {
                out << ",,,";
                if (reason.empty()) {
                    reason = x->unknown;
                }
            }
        }
        out << "," << CsvField(reason) << "," << (inForce ? 1 : 0) << "\n";
    };
    auto emit = [&](const Combination& c, bool baseline) {
        std::vector<std::optional<uint32_t>> values;
        for (size_t a = 0; a < sweep.axes.size(); ++a) {
            values.push_back(baseline ? InForceValue(sweep, a)
                                      : std::optional<uint32_t>(c.values[a]));
        }
        row("all", values, baseline, CsvField(NeedText(sweep)), c.total, sweep.baseline.total,
            baseline || c.InForceEverywhere(), true);
        for (size_t s = 0; s < n; ++s) {
            std::vector<std::optional<uint32_t>> own;
            for (size_t a = 0; a < sweep.axes.size(); ++a) {
                own.push_back(baseline ? sweep.inForceValues[s][a] : c.values[a]);
            }
            row(sweep.scenarios[s], own, baseline, Number(sweep.needs[s]), c.perScenario[s],
                sweep.baseline.perScenario[s], baseline || c.inForce[s], false);
        }
    };
    emit(sweep.baseline, true);
    for (const Combination& c : sweep.combinations) {
        emit(c, false);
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

// Places short labels beside points inside an area, each where it overlaps no label
// placed before it (nor a marked point); a label with no free place is left out.
class LabelPlacer {
public:
    LabelPlacer(double x0, double y0, double x1, double y1) : area_{x0, y0, x1, y1} {}
    void Block(double x, double y, double r) { used_.push_back({x - r, y - r, x + r, y + r}); }
    // Writes the label near (x, y) and says whether it found a place. A label too long
    // for any place on one line is tried again broken after its commas, then with one
    // part a line.
    bool Place(std::ostream& out, const std::string& text, double x, double y, double size,
               const char* style = "") {
        std::vector<std::string> parts;
        for (size_t from = 0;;) {
            size_t comma = text.find(", ", from);
            parts.push_back(
                text.substr(from, comma == std::string::npos ? comma : comma + 1 - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 2;
        }
        for (size_t perLine : {parts.size(), (parts.size() + 1) / 2, size_t{1}}) {
            std::vector<std::string> lines;
            for (size_t i = 0; i < parts.size(); i += perLine) {
                std::string line;
                for (size_t j = i; j < std::min(parts.size(), i + perLine); ++j) {
                    line += (line.empty() ? "" : " ") + parts[j];
                }
                lines.push_back(line);
            }
            if (PlaceLines(out, lines, x, y, size, style)) {
                return true;
            }
            if (perLine == 1) {
                break;
            }
        }
        return false;
    }

private:
    struct Box {
        double x0, y0, x1, y1;
    };
    bool PlaceLines(std::ostream& out, const std::vector<std::string>& lines, double x, double y,
                    double size, const char* style) {
        // Sans-serif digits and lower-case letters average about 0.55 of the size; the
        // estimate leans wide so that labels keep apart in any common font.
        size_t longest = 0;
        for (const std::string& line : lines) {
            longest = std::max(longest, line.size());
        }
        const double w = 0.62 * size * static_cast<double>(longest);
        const double lineHeight = 1.15 * size;
        const double ascent = 0.8 * size;
        const double below = 0.25 * size + lineHeight * static_cast<double>(lines.size() - 1);
        const double dy[] = {-6, 14, -18, 26, -30, 38, -42, 50};
        for (double d : dy) {
            for (int side = 0; side < 2; ++side) {
                const double tx = side == 0 ? x + 9 : x - 9;
                // Labels that would reach above the point grow upwards.
                const double ty = d < 0 ? y + d - (below - 0.25 * size) : y + d;
                const Box b{side == 0 ? tx : tx - w, ty - ascent, side == 0 ? tx + w : tx,
                            ty + below};
                if (b.x0 < area_.x0 || b.x1 > area_.x1 || b.y0 < area_.y0 || b.y1 > area_.y1 ||
                    std::any_of(used_.begin(), used_.end(),
                                [&](const Box& u) { return Overlap(u, b); })) {
                    continue;
                }
                used_.push_back(b);
                // Away from its usual place, just above and beside its point, a label could
                // be read as a neighbour's: a leader line ties it to its own point.
                if (d != dy[0]) {
                    out << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\""
                        << (side == 0 ? tx - 2 : tx + 2) << "\" y2=\"" << (b.y0 + b.y1) / 2
                        << "\" stroke=\"#888\" stroke-width=\"0.7\"/>\n";
                }
                out << "<text x=\"" << tx << "\" y=\"" << ty << "\" font-size=\"" << size
                    << "\" text-anchor=\"" << (side == 0 ? "start" : "end") << "\"" << style << ">";
                for (size_t i = 0; i < lines.size(); ++i) {
                    if (lines.size() == 1) {
                        out << Escaped(lines[i]);
                    } else {
                        out << "<tspan x=\"" << tx << "\" dy=\"" << (i ? lineHeight : 0) << "\">"
                            << Escaped(lines[i]) << "</tspan>";
                    }
                }
                out << "</text>\n";
                return true;
            }
        }
        return false;
    }
    static bool Overlap(const Box& a, const Box& b) {
        return a.x0 < b.x1 + 1 && b.x0 < a.x1 + 1 && a.y0 < b.y1 + 1 && b.y0 < a.y1 + 1;
    }
    Box area_;
    std::vector<Box> used_;
};

}  // namespace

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
    const double titleSize =
        std::min(16.0, (width - 2 * 40) / (0.62 * static_cast<double>(title.size())));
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
        const double xStep = NiceStep((xMax - xMin) * 1.05), yStep = NiceStep(yMax * 1.05);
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
