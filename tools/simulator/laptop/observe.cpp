#include "laptop/observe.h"

#include <algorithm>

#include "laptop/install.h"
#include "laptop/schemes.h"
#include "sim/battery_model.h"
#include "sim/device_model.h"
#include "sim/display_control_model.h"
#include "sim/kernel_objects.h"
#include "sim/power_model.h"
#include "sim/registry_model.h"
#include "sim/text.h"

namespace korvasim {

void LoadReader::Read(const CKORVAApp& app, sim::Machine& m, const ProcessStarts& starts,
                      TickRecord& t) {
    const sim::KorvaDevice& driver = m.Model<sim::KorvaDevice>();
    const float scale = driver.present ? static_cast<float>(driver.scale) : 0.0f;
    std::map<DWORD, Binding> bound;
    for (const ProcessRecord& r : app.m_Processes) {
        const sim::Process* p = m.FindLiveProcess(r.ProcessId);
        // A record that was there at the tick before is still the one made then.
        auto before = bound_.find(r.ProcessId);
        auto now = starts.current.find(r.ProcessId);
        Binding binding = before != bound_.end() ? before->second
                          : now != starts.current.end()
                              ? Binding{now->second.first, now->second.second}
                              : Binding{0, p ? sim::Narrow(p->image) : std::string("?")};
        bound[r.ProcessId] = binding;
        if (r.AdapterNodes.empty() || r.AdapterNodes[0].empty()) {
            continue;
        }
        const NodeSample& node = r.AdapterNodes[0][0];
        if (!p || (p->deniedAccess & PROCESS_ALL_ACCESS)) {
            continue;
        }
        if (node.Average > t.load) {
            t.load = node.Average;
            t.loadPid = r.ProcessId;
            t.loadInstance = binding.instance;
            t.loadProcess = binding.name;
            // The id now names another start: the record keeps the figure it had.
            if (now != starts.current.end() && binding.instance &&
                now->second.first != binding.instance) {
                t.loadProcess += ", id since reused by " + now->second.second;
            }
        }
        t.demand = std::max(t.demand, node.Usage * scale);
    }
    bound_ = std::move(bound);
}

TickRecord ReadTick(const CKORVAApp& app, sim::Machine& m) {
    TickRecord t;
    t.time = m.Now() / 1000.0;
    t.onMains = m.Model<sim::PowerSupply>().acLineStatus != 0;
    t.gate = app.m_OwnSchemeActive && app.m_OnBattery && m.consoleSessionId == app.m_SessionId;
    t.level = app.m_LoadLevel;
    t.profile = SchemeProfile(m);
    t.active = SchemeOf(m.Model<sim::Power>().active);
    const BacklightRecord& record = m.Model<sim::DisplayControlServer>().record;
    t.backlightEnabled = record.Enabled;
    t.backlightLevel = record.Level;
    sim::Registry& registry = m.Model<sim::Registry>();
    auto v1 = registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1");
    auto v2 = registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2");
    if (v1 && v2) {
        t.saved = std::make_pair(*v1, *v2);
    }
    t.backlightSaving = t.saved && t.backlightEnabled == 1 && t.backlightLevel == 5;
    t.tracked = app.m_Processes.size();
    sim::Battery& battery = m.Model<sim::Battery>();
    if (battery.Modelled()) {
        const sim::Battery::Answer a = battery.Read();
        if (a.present) {
            if (a.discharging && a.rateMw) {
                t.batteryRateW = -*a.rateMw / 1000.0;
            }
            t.batteryRemainingWh = a.remainingMWh / 1000.0;
            t.batteryFullWh = a.fullMWh / 1000.0;
        }
    }
    return t;
}

}  // namespace korvasim
