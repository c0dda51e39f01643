// The sweep's table for the terminal, with the energy's reasons and how the runs went.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/energy.h"
#include "report/sweep.h"
#include "report/sweep_text.h"
#include "model/text.h"
#include "sweep/replay.h"

namespace korvasim {

using namespace sweeptext;

namespace {

using Row = std::vector<std::string>;

// Returns the heading cells in the same order and number as FiguresRow's: the mark, one cell per
// axis, then sixteen figures, so two axes give 1 + 2 + 16 = 19. WriteColumns sizes its widths from
// this row, so a figure added to one function needs its counterpart in the other, at the same
// place.
Row HeadRow(const Sweep& sweep) {
    Row head = {""};
    for (const Axis& a : sweep.axes) {
        head.push_back(a.name);
    }
    for (const char* h : {"energy Wh", "+/- Wh", "battery min", "per charge min", "boosted s",
                          "+/-", "unserved s", "+/-", "delay s mean/max", "unneeded s", "saving s",
                          "+/-", "switches", "+/-", "writes", "longest wait"}) {
        head.push_back(h);
    }
    return head;
}

// A combination's row, or the values in force's (`baseline`): their values and figures,
// the differences from the values in force left empty for the values in force.
Row FiguresRow(const Sweep& sweep, const std::string& mark, const Combination& c, bool baseline) {
    const Figures& base = sweep.baseline.total;
    Row row = {mark};
    for (size_t a = 0; a < sweep.axes.size(); ++a) {
        // The row in force has no single set of axis values to read from `c`, because each
        // scenario has its own tuning. It takes the value the scenarios share, or "varies" when
        // InForceValue finds none.
        auto v = baseline ? InForceValue(sweep, a) : std::optional<uint32_t>(c.values[a]);
        row.push_back(v ? std::to_string(*v) : "varies");
    }
    const Figures& f = c.total;
    // An empty string still fills the cell, so the row in force stays as long as the others and
    // its later figures stay under their headings.
    auto diff = [baseline](double d, int decimals) {
        return baseline ? std::string() : Signed(d, decimals);
    };
    // Change, minutes and per charge are measured against the values in force. For the row in
    // force that would compare the energy with itself, so only its `energy` is shown.
    const EnergyFigures e = EnergyOf(sweep, f.energy, base.energy);
    // The order here is the order of HeadRow's headings. Each difference is this row minus the
    // values in force: 12 switches against 15 give "-3", and equal counts give "0".
    for (const std::string& cell :
         {Cell(e.energy, 3, false), baseline ? std::string() : Cell(e.change, 3, true),
          baseline ? std::string() : Cell(e.minutes, 2, true),
          baseline ? std::string() : Cell(e.perCharge, 1, true), Fixed(f.boosted),
          diff(f.boosted - base.boosted, 1), Fixed(f.unserved), diff(f.unserved - base.unserved, 1),
          Delay(f), Fixed(f.unneeded), Fixed(f.saving), diff(f.saving - base.saving, 1),
          std::to_string(f.switches), diff(f.switches - base.switches, 0), std::to_string(f.writes),
          LongestWait(sweep, f, true)}) {
        row.push_back(cell);
    }
    return row;
}

// The rows in columns as wide as their widest cell: the mark and the last column read
// from the left, the figures from the right.
void WriteColumns(std::ostream& out, const std::vector<Row>& rows) {
    // Needs at least one row, and no row longer than the first, since `widths` is indexed by every
    // row's cells. WriteSweepTable puts the heading row first, which meets both.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const Row& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            const std::string& cell = row[i];
            // The pass above made each width at least as large as every cell in its column, so
            // this unsigned subtraction cannot wrap.
            const std::string pad(widths[i] - cell.size(), ' ');
            if (i == 0) {
                line += cell + pad;
            } else if (i + 1 == row.size()) {
                // The last column gets no padding, so a short cell there leaves no trailing blanks
                // on the line.
                line += "  " + cell;
            } else {
                line += "  " + pad + cell;
            }
        }
        out << line << "\n";
    }
}

// What the table holds and what each column means.
void WriteLegend(std::ostream& out, const Sweep& sweep) {
    // The lengths quoted below, for need, episodes and time on battery, are those of the values in
    // force, not of any combination.
    const Figures& base = sweep.baseline.total;
    const size_t n = sweep.scenarios.size();
    out << "\n"
        << sweep.combinations.size() << " combinations and the values in force, over " << n
        << " scenario" << (n == 1 ? "" : "s")
        << "; each scenario runs the values in force with its own tuning";
    // Collects the axes that the row in force shows as "varies", by the same InForceValue test, so
    // that the legend explains exactly those cells.
    std::string varies;
    for (size_t a = 0; a < sweep.axes.size(); ++a) {
        if (!InForceValue(sweep, a)) {
            varies += (varies.empty() ? "" : ", ") + sweep.axes[a].name;
        }
    }
    if (!varies.empty()) {
        out << " (" << varies << " differ between them)";
    }
    // Streamed as one statement. The threshold comes from NeedText, so it is a range when the
    // scenarios' needs differ. Battery time is turned from seconds into minutes: 5400 s prints as
    // "90.0". The capacity is read only when it is set; otherwise its parenthesis is left out.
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
}

// Why an energy figure of the table is unknown, each reason once.
void WriteUnknownReasons(std::ostream& out, const Sweep& sweep) {
    // Gathers the reasons in the order they are met, first for the row in force and then for the
    // combinations. Comparing `base` with itself is enough here, because change and minutes are
    // left empty in that row and so are not looked at.
    const EnergyUse& base = sweep.baseline.total.energy;
    const EnergyFigures e = EnergyOf(sweep, base, base);
    std::string reasons;
    // A capacity that is not known makes `perCharge` unknown in every combination's row alike, so
    // asking once, here, covers that reason.
    for (const Estimate* x : {&e.energy, &e.perCharge}) {
        if (!x->Known() && reasons.find(x->unknown) == std::string::npos) {
            reasons += "  " + Printable(x->unknown) + "\n";
        }
    }
    for (const Combination& c : sweep.combinations) {
        const EnergyFigures ce = EnergyOf(sweep, c.total.energy, base);
        for (const Estimate* x : {&ce.energy, &ce.change, &ce.minutes}) {
            if (!x->Known() && reasons.find(x->unknown) == std::string::npos) {
                reasons += "  " + Printable(x->unknown) + "\n";
            }
        }
    }
    // With every estimate known nothing is printed, not even the heading.
    if (!reasons.empty()) {
        out << "unknown, because:\n" << reasons;
    }
}

// How each scenario's runs were made: recorded, replayed or run in full, and why in full.
void WriteRunPaths(std::ostream& out, const Sweep& sweep) {
    // One pair of scenario and `how` for each run, the values in force included: 2 scenarios and 5
    // combinations give 2 * (1 + 5) = 12. `perScenario` is indexed by the position in
    // `sweep.scenarios`, so both must keep the same order.
    std::vector<std::pair<std::string, std::string>> runs;
    for (size_t s = 0; s < sweep.scenarios.size(); ++s) {
        runs.emplace_back(sweep.scenarios[s], sweep.baseline.perScenario[s].how);
        for (const Combination& c : sweep.combinations) {
            runs.emplace_back(sweep.scenarios[s], c.perScenario[s].how);
        }
    }
    // RunPathsText ends its sentence without a line break, so the fixed text goes on with a space
    // and closes the line itself.
    out << RunPathsText(runs)
        << " A replay gives the figures of a full run exactly; what it cannot model (injected "
           "faults, a missing scheme or component, a simulated battery, whose draw follows the "
           "agent, a replay that differs from its own recorded run) runs in full.\n";
}

}  // namespace

void WriteSweepTable(std::ostream& out, const Sweep& sweep) {
    // The row in force stands directly under the headings, as the reference for the differences in
    // the rows below. With `baseline` true, FiguresRow does not read the combination's own axis
    // values.
    std::vector<Row> rows = {HeadRow(sweep), FiguresRow(sweep, "in force", sweep.baseline, true)};
    for (const Combination& c : sweep.combinations) {
        // Everywhere is tested first, so a combination for which both tests hold gets "*" and not
        // "+".
        const char* mark = c.InForceEverywhere() ? "*" : c.InForceSomewhere() ? "+" : "";
        rows.push_back(FiguresRow(sweep, mark, c, false));
    }
    WriteColumns(out, rows);
    WriteLegend(out, sweep);
    WriteUnknownReasons(out, sweep);
    WriteRunPaths(out, sweep);
    out << "\n";
    WritePowerModel(out, sweep.model);
}

// Sorts each run into exactly one of three groups, so the three counts add up to `runs.size()`.
// For example, 12 runs with 2 recorded and 9 replayed leave 1 "other in full", listed with its
// scenario and reason. The map orders that list by scenario name and then reason, not by the order
// of the runs.
std::string RunPathsText(const std::vector<std::pair<std::string, std::string>>& runs) {
    size_t recorded = 0, replayed = 0;
    std::map<std::pair<std::string, std::string>, size_t> full;  // by scenario and reason
    for (const auto& [scenario, how] : runs) {
        if (how == kRecorded) {
            ++recorded;
        } else if (how == kReplayed) {
            ++replayed;
        } else {
            const size_t prefix = std::strlen(kFullPrefix);
            // Drops the prefix so that only the reason is shown. A text without it, or shorter
            // than it, is kept whole, so a run with an unexpected `how` is still counted as a full
            // one.
            ++full[{scenario, how.compare(0, prefix, kFullPrefix) == 0 ? how.substr(prefix) : how}];
        }
    }
    std::string text = "Runs: " + std::to_string(runs.size()) + " in all; " +
                       std::to_string(replayed) + " replayed from " + std::to_string(recorded) +
                       " full run" + (recorded == 1 ? "" : "s") + " recorded for them";
    size_t inFull = 0;
    std::string why;
    for (const auto& [key, count] : full) {
        inFull += count;
        // The std::string is needed: without it the separator and the quote would be two character
        // pointers, which cannot be added.
        why += std::string(why.empty() ? "" : "; ") + "\"" + Printable(key.first) + "\" " +
               std::to_string(count) + " (" + key.second + ")";
    }
    text += "; " + std::to_string(inFull) + " other" + (inFull == 1 ? "" : "s") + " in full";
    return text + (why.empty() ? "." : ": " + why + ".");
}

}  // namespace korvasim
