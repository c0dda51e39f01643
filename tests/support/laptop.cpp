#include "support/laptop.h"

namespace test {

GUID Guid(const wchar_t* text) {
    GUID g{};
    sim::ParseGuid(text, &g);
    return g;
}

const GUID kBalanced = Guid(L"{381B4222-F694-41F0-9685-FF5BB260DF2E}");
const GUID kPowerSaver = Guid(L"{A1841308-3541-4FAB-BC81-F71556F20B4A}");
const GUID kAgentSchemeId = Guid(L"{C3F25B27-4AC8-4DE1-9024-A61C763F5175}");
const GUID kMarker = Guid(L"{581552FC-A3C9-4D06-96E5-FB093C8E4A02}");
const GUID kNoSubgroupId = Guid(L"{FEA3413E-7E05-4911-9A71-700331F1C294}");

Laptop::Laptop()
    : registry(machine.Model<sim::Registry>()),
      power(machine.Model<sim::Power>()),
      windows(machine.Model<sim::Windows>()),
      supply(machine.Model<sim::PowerSupply>()) {
    supply.acLineStatus = 0;
    machine.consoleSessionId = kSession;
    // The schemes as an installation leaves them, marker values included.
    for (const GUID& g : {kBalanced, kAgentSchemeId, kPowerSaver}) {
        sim::PowerScheme& s = power.AddScheme(g);
        DWORD marker = sim::SameGuid(g, kAgentSchemeId) ? 1043 : 0;
        s.ac[{kNoSubgroupId, kMarker}] = marker;
        s.dc[{kNoSubgroupId, kMarker}] = marker;
    }
    power.active = kAgentSchemeId;
}

sim::ProgramResult Laptop::RunAgent(DWORD session) {
    return machine.RunProgram(L"KORVA.exe", session,
                              [] { return framework::RunApplication<CKORVAApp>(L""); });
}

HWND Laptop::AgentWindow() const {
    return windows.FindByClass(kAgentWindowClass);
}

void Laptop::CloseAgentAt(uint64_t t) {
    machine.At(t, [this] { windows.Post(AgentWindow(), WM_CLOSE, 0, 0); });
}

void Laptop::SwitchSchemeAt(uint64_t t, const GUID& scheme) {
    machine.At(t, [this, scheme] { power.Activate(scheme); });
}

void Laptop::SetAcLineAt(uint64_t t, BYTE status) {
    machine.At(t, [this, status] { supply.SetAcLine(status); });
}

}  // namespace test
