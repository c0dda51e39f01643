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
      supply(machine.Model<sim::PowerSupply>()),
      gpu(machine.Model<sim::Graphics>()),
      driver(machine.Model<sim::KorvaDevice>()),
      counter(machine.Model<sim::PerformanceCounter>()),
      desktop(machine.Model<sim::Desktop>()) {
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

    machine.AddProcess(kSystemPid, 0, L"System", 0).deniedAccess = PROCESS_ALL_ACCESS;
    machine.AddProcess(kCsrssPid, 540, L"csrss.exe", kSession).deniedAccess = PROCESS_ALL_ACCESS;
    machine.AddProcess(kExplorerPid, 3088, L"explorer.exe", kSession);
    desktop.Create(kCsrssPid);

    sim::Graphics::ExportEntryPoints(machine.Model<sim::Modules>());
    gpu.AddAdapter(L"Velmar Integrated Graphics", kHardwareNodes);
    gpu.AddBasicRenderAdapter();
    driver.present = true;
    driver.scale = kDriverScale;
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

DWORD Laptop::StartProcess(const std::wstring& image, DWORD parent) {
    DWORD pid = machine.NextProcessId();
    machine.AddProcess(pid, parent, image, kSession);
    return pid;
}

HWND Laptop::ShowWindow(DWORD pid, RECT rect) {
    return windows.AddWindow(pid, rect);
}

void Laptop::SetBusyAt(uint64_t t, DWORD pid, double fraction, UINT node) {
    machine.At(t,
               [this, pid, fraction, node] { gpu.SetBusy(kHardwareAdapter, pid, node, fraction); });
}

sim::ProgramResult Laptop::RunInAgent(const std::function<void(CKORVAApp&)>& fn) {
    return machine.RunProgram(
        L"KORVA.exe", kSession,
        [&fn] {
            CKORVAApp app;
            g_pApp = &app;
            BindKernelThunks();
            EnumerateAdapters(app.m_Adapters);
            fn(app);
            app.m_Adapters.clear();
            app.m_Processes.clear();
            if (app.m_hDriver != INVALID_HANDLE_VALUE) {
                CloseHandle(app.m_hDriver);
                app.m_hDriver = INVALID_HANDLE_VALUE;
            }
            g_pApp = nullptr;
            return 0;
        },
        kExplorerPid);
}

}  // namespace test
