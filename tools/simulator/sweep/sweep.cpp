#include "sweep/sweep.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>

#include "energy/meter.h"
#include "model/text.h"
#include "sweep/replay.h"
#include "sweep/tasks.h"

namespace korvasim {

namespace {

// The runs of a sweep: row 0 of the tasks is the baseline, row k the k-th combination,
// each row a task per scenario.
class SweepRuns {
public:
    SweepRuns(const Grid& grid, const std::vector<Axis>& axes, std::vector<ScenarioRuns>& out,
              const std::vector<Scenario>& scenarios, const Overrides& base, bool replay)
        : grid_(grid),
          axes_(axes),
          out_(out),
          scenarios_(scenarios),
          base_(base),
          n_(scenarios.size()),
          fast_(replay) {}

    size_t Tasks() const { return (grid_.combinations.size() + 1) * n_; }
    Figures& Slot(size_t task) { return out_[task % n_].runs[task / n_]; }
    const std::vector<uint32_t>& Values(size_t task) const {
        return grid_.combinations[task / n_ - 1].values;
    }
    Overrides OverridesOf(size_t task) const {
        Overrides o = base_;
        if (task >= n_) {
            for (size_t a = 0; a < axes_.size(); ++a) {
                o.*AxisField(axes_[a].name) = Values(task)[a];
            }
        }
        return o;
    }
    std::string Name(size_t task) const {
        std::string text = "scenario \"" + Printable(scenarios_[task % n_].name) + "\" with ";
        if (task < n_) {
            return text + "the values in force";
        }
        for (size_t a = 0; a < axes_.size(); ++a) {
            text += (a ? ", " : "") + axes_[a].name + " " + std::to_string(Values(task)[a]);
        }
        return text;
    }
    // A run in full or replayed, metered.
    Figures Run(size_t task) {
        const Scenario& s = scenarios_[task % n_];
        FiguresMeter meter(out_[task % n_].need);
        EnergyMeter energy;
        const std::string how =
            fast_.Run(s, OverridesOf(task), [&meter, &energy](const TickRecord& t) {
                meter.Tick(t);
                energy.Tick(t);
            });
        Figures f = meter.Finish(s.duration);
        f.energy = energy.Finish(s.duration);
        f.how = how;
        return f;
    }

    // Runs of one scenario with the same sampling values are grouped, and each worker
    // (the pool hands worker w every workers-th task from w) takes a stretch of the
    // groups: it runs a group once in full and replays the rest (sweep/replay.h), and a
    // group is run in full by one worker, or by two where a stretch ends inside it. Each
    // worker process has its own FastRuns and the one recording it keeps.
    std::vector<size_t> Order(size_t workers) {
        const size_t tasks = Tasks();
        std::vector<size_t> grouped(tasks);
        std::iota(grouped.begin(), grouped.end(), size_t{0});
        std::stable_sort(grouped.begin(), grouped.end(), [&](size_t a, size_t b) {
            return std::make_tuple(a % n_, SamplingOf(OverridesOf(a))) <
                   std::make_tuple(b % n_, SamplingOf(OverridesOf(b)));
        });
        std::vector<size_t> order(tasks);
        for (size_t w = 0, from = 0; w < workers; ++w) {
            for (size_t i = w; i < tasks; i += workers) {
                order[i] = grouped[from++];
            }
        }
        return order;
    }

    // A group that the stretches of two or more workers share would be run in full by
    // each of them. It is run in full once instead, in a process of its own before the
    // workers start (all such groups at once), and every worker inherits its recording
    // and replays the group's other runs from it. The figures of those runs, by place in
    // `order`.
    std::map<size_t, Figures> RecordShared(const std::vector<size_t>& order, size_t workers) {
        struct Shared {
            size_t first;  // place in `order`
            std::set<size_t> workers;
        };
        std::map<std::tuple<size_t, decltype(SamplingOf(base_))>, Shared> groups;
        for (size_t i = 0; i < order.size(); ++i) {
            auto key = std::make_tuple(order[i] % n_, SamplingOf(OverridesOf(order[i])));
            Shared& g = groups.try_emplace(key, Shared{i, {}}).first->second;
            g.first = std::min(g.first, i);
            g.workers.insert(i % workers);
        }
        std::vector<size_t> apart;
        for (const auto& [key, g] : groups) {
            if (g.workers.size() > 1 && FullPathReason(scenarios_[std::get<0>(key)]).empty()) {
                apart.push_back(g.first);
            }
        }
        std::vector<RecordedApart> made = RecordApart(
            apart,
            [&](size_t i) {
                Figures f = Run(order[i]);
                return std::make_pair(std::move(f), *fast_.Current());
            },
            [&](size_t i) { return Name(order[i]); });
        std::map<size_t, Figures> ready;
        for (size_t k = 0; k < made.size(); ++k) {
            const size_t task = order[apart[k]];
            fast_.Adopt(scenarios_[task % n_], OverridesOf(task), std::move(made[k].recording));
            ready[apart[k]] = std::move(made[k].figures);
        }
        return ready;
    }

private:
    const Grid& grid_;
    const std::vector<Axis>& axes_;
    std::vector<ScenarioRuns>& out_;
    const std::vector<Scenario>& scenarios_;
    const Overrides& base_;
    size_t n_;
    FastRuns fast_;
};

}  // namespace

std::vector<ScenarioRuns> RunScenarios(const std::vector<Scenario>& scenarios,
                                       const std::vector<Axis>& axes, const Overrides& base,
                                       unsigned jobs,
                                       const std::function<void(size_t, size_t)>& progress,
                                       std::optional<double> need, bool replay) {
    const Grid grid = GridOf(scenarios, axes, base);
    std::vector<ScenarioRuns> out(scenarios.size());
    for (size_t s = 0; s < scenarios.size(); ++s) {
        out[s].name = scenarios[s].name;
        out[s].need = need ? *need : TuningInForce(scenarios[s], base).Value(kTuning[kPromoteKnob]);
        out[s].inForce = grid.inForceValues[s];
        out[s].runs.resize(grid.combinations.size() + 1);
    }
    SweepRuns runs(grid, axes, out, scenarios, base, replay);
    const size_t tasks = runs.Tasks();
    const size_t workers = std::min<size_t>(std::max(jobs, 1u), std::max<size_t>(tasks, 1));
    const std::vector<size_t> order = runs.Order(workers);
    std::map<size_t, Figures> ready;
    if (replay && workers > 1) {
        ready = runs.RecordShared(order, workers);
    }
    size_t finished = 0;
    RunTasks(
        tasks, jobs,
        [&](size_t i) {
            auto it = ready.find(i);
            return it != ready.end() ? it->second : runs.Run(order[i]);
        },
        [&](size_t i, Figures f) {
            runs.Slot(order[i]) = std::move(f);
            if (progress) {
                progress(++finished, tasks);
            }
        },
        [&](size_t i) { return runs.Name(order[i]); });
    return out;
}

Sweep AssembleSweep(const std::vector<Axis>& axes, std::vector<ScenarioRuns> scenarios) {
    Sweep sweep;
    sweep.axes = axes;
    const size_t n = scenarios.size();
    for (const ScenarioRuns& s : scenarios) {
        sweep.scenarios.push_back(s.name);
        sweep.needs.push_back(s.need);
        sweep.inForceValues.push_back(s.inForce);
        if (!sweep.capacityWh) {
            sweep.capacityWh = s.battery.capacityWh;
        }
    }
    Grid grid = GridOf(sweep.inForceValues, axes);
    sweep.combinations = std::move(grid.combinations);
    sweep.baseline.values = n ? sweep.inForceValues[0] : std::vector<uint32_t>(axes.size(), 0);
    sweep.baseline.inForce.assign(n, true);
    sweep.baseline.perScenario.resize(n);
    for (size_t s = 0; s < n; ++s) {
        std::vector<Figures>& runs = scenarios[s].runs;
        sweep.baseline.perScenario[s] = std::move(runs[0]);
        for (size_t c = 0; c < sweep.combinations.size(); ++c) {
            sweep.combinations[c].perScenario[s] = std::move(runs[c + 1]);
        }
    }
    auto sum = [n](Combination& c) {
        for (size_t s = 0; s < n; ++s) {
            Add(c.total, c.perScenario[s], s);
        }
    };
    sum(sweep.baseline);
    std::for_each(sweep.combinations.begin(), sweep.combinations.end(), sum);
    return sweep;
}

Sweep RunSweep(const std::vector<Scenario>& scenarios, const std::vector<Axis>& axes,
               const Overrides& base, unsigned jobs,
               const std::function<void(size_t, size_t)>& progress, std::optional<double> need,
               bool replay) {
    std::vector<ScenarioRuns> runs =
        RunScenarios(scenarios, axes, base, jobs, progress, need, replay);
    for (size_t s = 0; s < scenarios.size(); ++s) {
        runs[s].battery = EvidenceOf(scenarios[s], base, /*readings=*/false);
    }
    return AssembleSweep(axes, std::move(runs));
}

}  // namespace korvasim
