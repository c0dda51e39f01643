// The sweep as CSV: a row per combination over all scenarios, and one per scenario.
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

// Writes a header line, then blocks of rows through two nested helpers: emit takes a combination
// and calls row once for the total and once per scenario. The baseline's block comes first, then
// the combinations in sweep order, so 12 combinations over 3 scenarios give 13 blocks of 4 rows.
// Differences are taken against the baseline in the same scope, total against total and scenario
// against scenario. The header and row must list the same columns in the same order, since nothing
// checks one against the other.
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
    // The callers pass need ready for the file, quoted or formatted, while scenario is quoted
    // here. With total set, f.longestWaitScenario is an index into the sweep's scenarios;
    // otherwise the row's own scenario is the answer.
    auto row = [&](const std::string& scenario, const std::vector<std::optional<uint32_t>>& values,
                   bool baseline, const std::string& need, const Figures& f, const Figures& base,
                   bool inForce, bool total) {
        out << CsvField(scenario);
        for (const auto& v : values) {
            out << "," << (v ? std::to_string(*v) : "");
        }
        // A negative mean stands for no delay to report and blanks both delay cells; a negative
        // longestWait blanks its three cells in the same way, so that an empty cell stays distinct
        // from a real 0.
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
        // Each estimate must fill exactly three cells, known or not, or the columns after it would
        // shift.
        for (const Estimate* x : {&e.energy, &e.change, &e.minutes, &e.perCharge}) {
            if (x->Known()) {
                // An infinite bound is left empty while the value itself is still written.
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
            // An in-force value may be absent and then gives an empty cell; a combination has a
            // value on each axis.
            values.push_back(baseline ? InForceValue(sweep, a)
                                      : std::optional<uint32_t>(c.values[a]));
        }
        row("all", values, baseline, CsvField(NeedText(sweep)), c.total, sweep.baseline.total,
            baseline || c.InForceEverywhere(), true);
        for (size_t s = 0; s < n; ++s) {
            std::vector<std::optional<uint32_t>> own;
            for (size_t a = 0; a < sweep.axes.size(); ++a) {
                // On a scenario's row the baseline shows the values in force in that scenario,
                // which can differ from those on the total row.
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

}  // namespace korvasim
