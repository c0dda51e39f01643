// What the laptop draws, from the machine's state.
#include "sim/draw_model.h"

#include <algorithm>
#include <cmath>

#include "sim/display_control_model.h"
#include "sim/known_guids.h"
#include "sim/power_model.h"
#include "sim/processor_model.h"
#include "sim/seeded.h"
#include "sim/text.h"

namespace sim {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The processor values of the scheme in force are the Balanced personality's, every one.
bool HoldsBalanced(const Power& power) {
    for (const GUID& setting : guids::kProcessorSettings) {
        const std::optional<DWORD> value = power.EffectiveValue(setting);
        auto d = power.dcDefaults.find({guids::kBalanced, {guids::kProcessorSubgroup, setting}});
        if (!value || d == power.dcDefaults.end() || *value != d->second) {
            return false;
        }
    }
    return true;
}

const Draw::Node* CostOf(const Draw& draw, const Graphics::Share& s) {
    for (const Draw::Node& n : draw.nodes) {
        if (n.adapter == s.adapter && n.node == s.node) {
            return &n;
        }
    }
    return nullptr;
}

std::wstring FileName(const std::wstring& image) {
    const size_t cut = image.rfind(L'\\');
    return cut == std::wstring::npos ? image : image.substr(cut + 1);
}

double PartsWatts(Machine& m, const Draw& draw) {
    double watts = 0;
    std::vector<Process*> live = m.Processes();
    for (const Draw::Part& part : draw.parts) {
        const bool running = std::any_of(live.begin(), live.end(), [&](const Process* p) {
            return EqualNoCase(FileName(p->image), part.image);
        });
        watts += running ? part.watts : 0;
    }
    return watts;
}

// Off the base by up to driftW: two slow swings of seeded phase, one over the period and one
// about three and a half times as fast, so that no hour repeats the last.
double Drift(const Draw& draw, uint64_t ms) {
    const double t = static_cast<double>(ms / 1000);  // a new value each second
    const double first = kTwoPi * Uniform(Mix(draw.driftSeed));
    const double second = kTwoPi * Uniform(Mix(draw.driftSeed ^ 0x5DEECE66Dull));
    const double period = std::max(1.0, draw.driftPeriodS);
    return draw.driftW * (0.7 * std::sin(kTwoPi * t / period + first) +
                          0.3 * std::sin(kTwoPi * t / (0.29 * period) + second));
}

}  // namespace

DrawInputs ReadDrawInputs(Machine& m, const Draw& draw, bool draining, const DrawInputs& before) {
    DrawInputs in;
    in.draining = draining;
    in.balanced = HoldsBalanced(m.Model<Power>());
    const BacklightRecord& r = m.Model<DisplayControlServer>().record;
    in.saving = r.Enabled == draw.savingEnabled && r.Level == draw.savingLevel;
    // Summed as they come, from none, in the order of process, adapter and node.
    in.gpu = m.Model<Graphics>().LiveShares();
    for (const Graphics::Share& s : in.gpu) {
        if (!CostOf(draw, s)) {
            in.gpuShare += s.fraction;
        }
    }
    if (draw.cpuW != 0) {
        Processors& cpu = m.Model<Processors>();
        in.cores = cpu.BusyCores();
        in.clock = cpu.maxMhz ? static_cast<double>(cpu.CurrentMhz()) / cpu.maxMhz : 0;
    }
    if (!draw.parts.empty()) {
        in.processes = m.ProcessVersion();
        in.partsW = before.processes == in.processes ? before.partsW : PartsWatts(m, draw);
    }
    return in;
}

bool DrawVaries(const Draw& draw, const DrawInputs& in) {
    return draw.driftW != 0 ||
           std::any_of(in.gpu.begin(), in.gpu.end(),
                       [](const Graphics::Share& s) { return s.amplitude > 0; });
}

bool DrawInputsDiffer(const Draw& draw, const DrawInputs& a, const DrawInputs& b) {
    if (a.draining != b.draining || a.balanced != b.balanced || a.saving != b.saving ||
        a.gpuShare != b.gpuShare || a.cores != b.cores || a.clock != b.clock ||
        a.partsW != b.partsW) {
        return true;
    }
    // Which process works where matters once a node has a cost of its own or shares
    // wobble; otherwise only their sum does.
    if (draw.nodes.empty() && !DrawVaries(draw, a) && !DrawVaries(draw, b)) {
        return false;
    }
    auto same = [](const Graphics::Share& x, const Graphics::Share& y) {
        return x.pid == y.pid && x.adapter == y.adapter && x.node == y.node &&
               x.fraction == y.fraction && x.amplitude == y.amplitude && x.key == y.key;
    };
    return !std::equal(a.gpu.begin(), a.gpu.end(), b.gpu.begin(), b.gpu.end(), same);
}

double ProcessorJoulesPerSecond(const Draw& draw, const DrawInputs& in) {
    return draw.cpuW * std::pow(in.clock, draw.cpuExponent);
}

double DrawWatts(const Draw& draw, const DrawInputs& in, uint64_t ms) {
    double gpu = in.gpuShare;
    const bool wobbles = DrawVaries(draw, in) && !in.gpu.empty();
    if (wobbles) {
        gpu = 0;
        for (const Graphics::Share& s : in.gpu) {
            if (!CostOf(draw, s)) {
                gpu += Graphics::ShareAt(s, ms);
            }
        }
    }
    // Today's form, term by term in its order, so that its figures stay the same.
    double watts = draw.baseW + draw.gpuW * gpu + (in.balanced ? draw.balancedW : 0.0) +
                   (in.saving ? draw.savingW : 0.0);
    if (draw.driftW != 0) {
        watts += Drift(draw, ms);
    }
    for (const Draw::Node& n : draw.nodes) {
        double share = 0;
        for (const Graphics::Share& s : in.gpu) {
            if (s.adapter == n.adapter && s.node == n.node) {
                share += Graphics::ShareAt(s, ms);
            }
        }
        watts += n.watts * std::pow(std::max(0.0, share), n.exponent);
    }
    if (draw.cpuW != 0) {
        watts += in.cores * ProcessorJoulesPerSecond(draw, in);
    }
    if (!draw.parts.empty()) {
        watts += in.partsW;
    }
    return watts;
}

}  // namespace sim
