#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "scenario/scenario.h"

namespace korvasim {

namespace {

// A share of work that holds from its time until the next share of the same key or the
// process's end; the key is the process with the place it works (a GPU node), or the
// process alone (its processors' worth).
using WorkKey = std::tuple<size_t, uint32_t, uint32_t>;
struct Step {
    double at;
    WorkKey key;
    double amount;
};

// The sum of every share in force, as it changes (the first change at 0).
std::vector<Change<double>> Summed(std::vector<Step> steps) {
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    std::map<WorkKey, double> busy;
    std::vector<Change<double>> out = {{0, 0.0}};
    for (size_t i = 0; i < steps.size();) {
        const double at = steps[i].at;
        for (; i < steps.size() && steps[i].at == at; ++i) {
            const Step& st = steps[i];
            if (st.amount > 0) {
                busy[st.key] = st.amount;
            } else {
                busy.erase(st.key);
            }
        }
        // Summed afresh, so that no rounding builds up over a long recording.
        double total = 0;
        for (const auto& [key, share] : busy) {
            total += share;
        }
        if (out.back().at == at) {
            out.back().value = total;
        } else if (out.back().value != total) {
            out.push_back({at, total});
        }
    }
    return out;
}

// Each process's work of one kind as steps: from its time (not before the start) until
// the process's end.
template <class Work, class KeyOf, class AmountOf>
std::vector<Step> Steps(const Scenario& s, const std::vector<Work> ProcessSpec::*list, KeyOf key,
                        AmountOf amount) {
    std::vector<Step> steps;
    for (size_t i = 0; i < s.processes.size(); ++i) {
        const ProcessSpec& p = s.processes[i];
        for (const Work& w : p.*list) {
            const double at = std::max(w.at, p.start);
            if (at < p.end) {
                steps.push_back({at, key(i, w), amount(w)});
            }
        }
        if (std::isfinite(p.end)) {
            for (const Work& w : p.*list) {
                steps.push_back({p.end, key(i, w), 0.0});
            }
        }
    }
    return steps;
}

}  // namespace

std::vector<Change<double>> GpuBusyChanges(const Scenario& s) {
    return Summed(Steps(
        s, &ProcessSpec::gpu,
        [](size_t i, const GpuWork& g) {
            return WorkKey{i, g.adapter, g.node};
        },
        [](const GpuWork& g) { return g.busy; }));
}

std::vector<Change<double>> CpuBusyChanges(const Scenario& s) {
    std::vector<Step> steps = Steps(
        s, &ProcessSpec::cpu,
        [](size_t i, const CpuWork&) {
            return WorkKey{i, 0, 0};
        },
        [](const CpuWork& c) { return c.cores; });
    // A recording's other work is the System process's, which runs throughout.
    for (const CpuWork& c : s.otherCpu) {
        steps.push_back({c.at, WorkKey{s.processes.size(), 0, 0}, c.cores});
    }
    return Summed(std::move(steps));
}

}  // namespace korvasim
