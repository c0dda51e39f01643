#include "laptop/install.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "agent/actuate/backlight.h"
#include "laptop/schemes.h"
#include "laptop_id.h"
#include "sim/battery_model.h"
#include "sim/device_model.h"
#include "sim/display_control_model.h"
#include "sim/gpu_model.h"
#include "sim/kernel_objects.h"
#include "sim/power_model.h"
#include "sim/processor_model.h"
#include "sim/registry_model.h"
#include "sim/screen_model.h"
#include "sim/text.h"
#include "sim/user_model.h"

namespace korvasim {

namespace {

// The installation's schemes, the user's own only when a scenario uses it (so that every
// other scenario's machine stays as it was), and the scenario's first active scheme.
void InstallSchemes(sim::Machine& m, const Scenario& s) {
    sim::Installation installation;
    installation.agentScheme = s.agentSchemeInstalled;
    installation.userScheme = std::any_of(s.activeScheme.begin(), s.activeScheme.end(),
                                          [](const auto& c) { return c.value == "other"; });
    sim::InstallSchemes(m, installation);
    if (const GUID* first = SchemeGuid(s.activeScheme.front().value, s.agentSchemeInstalled)) {
        m.Model<sim::Power>().Boot(*first);
    }
}

// How a simulated battery's laptop draws, as the machine computes it from its own state.
sim::Draw DrawOf(const BatterySpec& b) {
    sim::Draw d;
    d.baseW = b.baseW;
    d.gpuW = b.gpuW;
    d.balancedW = b.balancedW;
    d.savingW = b.savingW;
    // The saving costs what it does while the record holds the agent's saving values.
    d.savingEnabled = kSavingEnabled;
    d.savingLevel = kSavingLevel;
    for (const NodeCostSpec& n : b.nodes) {
        d.nodes.push_back({n.adapter, n.node, n.watts, n.exponent});
    }
    d.cpuW = b.cpuW;
    d.cpuExponent = b.cpuExponent;
    d.driftW = b.driftW;
    d.driftPeriodS = b.driftPeriodS;
    d.driftSeed = b.driftSeed;
    for (const PartSpec& p : b.parts) {
        d.parts.push_back({sim::Widen(p.process), p.watts});
    }
    return d;
}

// The backlight component, its record and what a previous run left in the per-user key;
// the battery, modelled or replayed.
void InstallBacklightAndBattery(sim::Machine& m, const Scenario& s) {
    sim::Registry& registry = m.Model<sim::Registry>();
    sim::DisplayControlServer& display = m.Model<sim::DisplayControlServer>();
    if (s.savedBacklight) {
        registry.SetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1", s.savedBacklight->first);
        registry.SetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2", s.savedBacklight->second);
    }
    if (s.componentInstalled) {
        display.Install();
    }
    sim::Battery& battery = m.Model<sim::Battery>();
    if (s.battery) {
        const BatterySpec& b = *s.battery;
        battery.Install({b.capacityWh, b.startWh.value_or(b.capacityWh), b.noiseW, b.rateStepW,
                         std::max<uint64_t>(1, Ms(b.updateSeconds)), b.seed});
        battery.Describe(DrawOf(b));
    } else if (!s.batteryReadings.empty()) {
        std::vector<sim::Battery::Recorded> readings;
        for (const BatteryReading& r : s.batteryReadings) {
            readings.push_back({Ms(r.at), r.present, r.rateW, r.remainingWh, r.fullWh});
        }
        battery.Replay(std::move(readings));
    }
    display.record = {s.backlightEnabled, 0, 0, s.backlightLevel, 0};
}

// The session's own processes, the base desktop behind every window and, unless the
// scenario says otherwise, the shell's desktop and taskbar over it.
void StartSession(sim::Machine& m, const Scenario& s) {
    sim::StartSession(m);
    switch (s.shell.kind) {
        case ShellSpec::Session: {
            sim::Taskbar bar;
            const std::string& edge = s.shell.edge;
            bar.edge = edge == "top"     ? sim::TaskbarEdge::Top
                       : edge == "left"  ? sim::TaskbarEdge::Left
                       : edge == "right" ? sim::TaskbarEdge::Right
                                         : sim::TaskbarEdge::Bottom;
            bar.thickness =
                s.shell.thickness.value_or(sim::DesktopShell::DefaultThickness(s.screenScale));
            sim::StartShell(m, bar);
            break;
        }
        case ShellSpec::Recorded:
            // The recording's shell process brings its windows; programs start from it.
            m.Model<sim::DesktopShell>().pid = s.shell.pid;
            break;
        case ShellSpec::None:
            break;
    }
}

void InstallGraphics(sim::Machine& m, const Scenario& s) {
    sim::Graphics& gpu = m.Model<sim::Graphics>();
    // Before any work is set: a share wobbles as it was set.
    if (s.battery) {
        gpu.wobble = s.battery->gpuWobble;
        gpu.wobbleSeed = s.battery->wobbleSeed;
    }
    sim::Graphics::ExportEntryPoints(m.Model<sim::Modules>());
    for (const AdapterSpec& a : s.adapters) {
        gpu.AddAdapter(sim::Widen(a.description), a.nodes);
    }
    gpu.AddBasicRenderAdapter();
    sim::KorvaDevice& driver = m.Model<sim::KorvaDevice>();
    driver.present = s.driverScale.has_value();
    driver.scale = s.driverScale.value_or(0);
}

// The processors and what each kind of call costs the process that makes it.
void InstallProcessors(sim::Machine& m, const Scenario& s) {
    sim::Processors& cpu = m.Model<sim::Processors>();
    cpu.count = s.processors.count;
    cpu.maxMhz = s.processors.maxMhz;
    cpu.lowestMhz = s.processors.idleMhz;
    for (const CallCostSpec& c : s.callCosts) {
        for (size_t k = 0; k < sim::kCallKinds; ++k) {
            const auto kind = static_cast<sim::CallKind>(k);
            if (c.kind == sim::KindName(kind)) {
                cpu.SetCallCost(kind, {static_cast<uint64_t>(std::llround(c.userUs * 1000)),
                                       static_cast<uint64_t>(std::llround(c.kernelUs * 1000))});
            }
        }
    }
}

}  // namespace

void SetInstallationId(sim::Machine& m, const std::string& name) {
    const std::string hex = korvarec::Sha256Hex("simulated laptop " + name);
    const std::wstring id =
        sim::Widen(hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                   hex.substr(16, 4) + "-" + hex.substr(20, 12));
    // A string value with its null, in the platform's characters.
    const auto* bytes = reinterpret_cast<const BYTE*>(id.c_str());
    m.Model<sim::Registry>().SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography",
                                      L"MachineGuid", REG_SZ,
                                      {bytes, bytes + (id.size() + 1) * sizeof(WCHAR)});
}

uint64_t Ms(double seconds) {
    return static_cast<uint64_t>(std::llround(seconds * 1000.0));
}

void Install(sim::Machine& m, const Scenario& s, const Overrides& o) {
    sim::Windows& windows = m.Model<sim::Windows>();
    windows.screenWidth = s.screenWidth;
    windows.screenHeight = s.screenHeight;
    m.consoleSessionId = s.consoleSession.front().value;
    m.Model<sim::PowerSupply>().acLineStatus = s.mains.front().value ? 1 : 0;
    InstallSchemes(m, s);
    InstallProcessors(m, s);
    // Tuning: the scenario's values, then the overrides.
    for (auto& [name, value] : TuningRegistry(s, o)) {
        m.Model<sim::Registry>().SetDword(HKEY_LOCAL_MACHINE, kTarnis, sim::Widen(name), value);
    }
    SetInstallationId(m, s.name);
    InstallBacklightAndBattery(m, s);
    StartSession(m, s);
    InstallGraphics(m, s);
    // The agent's id comes from above every id the scenario uses.
    DWORD highest = sim::kExplorerPid;
    for (const ProcessSpec& p : s.processes) {
        highest = std::max(highest, p.pid);
    }
    m.SetNextProcessId((highest / 4 + 1) * 4 + 4000);
}

}  // namespace korvasim
