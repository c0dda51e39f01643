#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "scenario/scenario.h"

namespace korvasim {

std::vector<Change<double>> GpuBusyChanges(const Scenario& s) {
    // Each process start's nodes, by moment: a share holds from its time until the next
    // share of that node or the process's end.
    struct Step {
        double at;
        size_t process;
        uint32_t adapter, node;
        double busy;
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < s.processes.size(); ++i) {
        const ProcessSpec& p = s.processes[i];
        for (const GpuWork& g : p.gpu) {
            const double at = std::max(g.at, p.start);
            if (at < p.end) {
                steps.push_back({at, i, g.adapter, g.node, g.busy});
            }
        }
        if (std::isfinite(p.end)) {
            for (const GpuWork& g : p.gpu) {
                steps.push_back({p.end, i, g.adapter, g.node, 0.0});
            }
        }
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    std::map<std::tuple<size_t, uint32_t, uint32_t>, double> busy;
    std::vector<Change<double>> out = {{0, 0.0}};
    for (size_t i = 0; i < steps.size();) {
        const double at = steps[i].at;
        for (; i < steps.size() && steps[i].at == at; ++i) {
            const Step& st = steps[i];
            if (st.busy > 0) {
                busy[{st.process, st.adapter, st.node}] = st.busy;
            } else {
                busy.erase({st.process, st.adapter, st.node});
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

}  // namespace korvasim
