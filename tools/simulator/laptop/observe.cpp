/*
 * Fills a TickRecord from two sides: ReadMachine makes it from the simulated models, and ReadTrace
 * then adds what the agent's trace holds. When the trace names a holder, NameHolder searches the
 * starts noted by Started to tell which process under that id is meant.
 */
#include "laptop/observe.h"

#include "laptop/install.h"
#include "laptop/schemes.h"
#include "sim/battery_model.h"
#include "sim/display_control_model.h"
#include "sim/kernel_objects.h"
#include "sim/power_model.h"
#include "sim/registry_model.h"
#include "sim/text.h"

namespace korvasim {

void ProcessStarts::Started(DWORD pid, const std::string& name, int64_t ticks) {
    // Numbers run across all ids and begin at 1, so two starts never share one.
    byPid_[pid].push_back({ticks, ++count_, name});
}

void ProcessStarts::NameHolder(const TickTrace& trace, sim::Machine& m, TickRecord& t) const {
    t.loadPid = trace.holder;
    auto starts = byPid_.find(trace.holder);
    if (starts != byPid_.end()) {
        const std::vector<Start>& list = starts->second;
        for (auto s = list.rbegin(); s != list.rend(); ++s) {
            // Say an id started at -1 and again at 7, and the record dates from tick 5: 7 is
            // passed over, -1 matches, and the first name is given with the reuse noted. The
            // signed cast keeps -1 below a holderSince of 0.
            if (s->ticks < static_cast<int64_t>(trace.holderSince)) {
                t.loadInstance = s->number;
                t.loadProcess = s->name;
                // The id now names another start: the record keeps the figure it had.
                if (s != list.rbegin()) {
                    t.loadProcess += ", id since reused by " + list.back().name;
                }
                return;
            }
        }
    }
    // No noted start fits, so loadInstance stays as it was, and a process already gone shows as a
    // question mark.
    const sim::Process* p = m.FindLiveProcess(trace.holder);
    t.loadProcess = p ? sim::Narrow(p->image) : std::string("?");
}

void ReadTrace(const TickTrace& trace, const ProcessStarts& starts, sim::Machine& m,
               TickRecord& t) {
    t.gate = trace.gate == GateOpen;
    t.level = trace.decision.level;
    t.tracked = trace.tracked;
    t.load = trace.load;
    t.demand = trace.demand;
    if (trace.holder) {
        starts.NameHolder(trace, m, t);
    }
}

TickRecord ReadMachine(sim::Machine& m) {
    TickRecord t;
    t.time = m.Now() / 1000.0;
    t.onMains = m.Model<sim::PowerSupply>().acLineStatus != 0;
    t.profile = SchemeProfile(m);
    t.active = SchemeOf(m.Model<sim::Power>().active);
    const BacklightRecord& record = m.Model<sim::DisplayControlServer>().record;
    t.backlightEnabled = record.Enabled;
    t.backlightLevel = record.Level;
    sim::Registry& registry = m.Model<sim::Registry>();
    auto v1 = registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1");
    auto v2 = registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2");
    // Half a saved pair counts as none, and backlightSaving is then false whatever the record
    // holds.
    if (v1 && v2) {
        t.saved = std::make_pair(*v1, *v2);
    }
    t.backlightSaving = t.saved && HoldsSavingValues(t.backlightEnabled, t.backlightLevel);
    sim::Battery& battery = m.Model<sim::Battery>();
    if (battery.Modelled()) {
        const sim::Battery::Answer a = battery.Read();
        if (a.present) {
            if (a.discharging && a.rateMw) {
                // The sign is turned so that discharge reads positive: -12500 mW becomes 12.5 W.
                t.batteryRateW = -*a.rateMw / 1000.0;
            }
            t.batteryRemainingWh = a.remainingMWh / 1000.0;
            t.batteryFullWh = a.fullMWh / 1000.0;
        }
    }
    return t;
}

}  // namespace korvasim
