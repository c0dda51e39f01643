#include "support/laptop.h"

namespace test {

GUID Guid(const wchar_t* text) {
    GUID g{};
    sim::ParseGuid(text, &g);
    return g;
}

const GUID kBalanced = sim::guids::kBalanced;
const GUID kPowerSaver = sim::guids::kPowerSaver;
const GUID kAgentSchemeId = sim::guids::kAgentScheme;
const GUID kMarker = sim::guids::kMarker;
const GUID kNoSubgroupId = sim::guids::kNoSubgroup;
const GUID kProcessorSubgroupId = sim::guids::kProcessorSubgroup;

const sim::ProcessorValues kBalancedDc = {60, 30, 1, 1,     2,  15, 20, 5, 100,
                                          1,  2,  2, 50000, 40, 60, 0,  1, 1};
const sim::ProcessorValues kPowerSaverDc = {90, 80, 0, 2,      1,  30, 7, 0, 70,
                                            3,  4,  0, 100000, 20, 40, 1, 0, 0};
const sim::ProcessorValues kInstalledDc = {71, 72, 73, 74, 75, 76, 77, 78, 79,
                                           80, 81, 82, 83, 84, 85, 86, 87, 88};
const sim::ProcessorValues kInstalledAc = {91,  92,  93,  94,  95,  96,  97,  98,  99,
                                           100, 101, 102, 103, 104, 105, 106, 107, 108};

const BacklightRecord kUserRecord = {1, 0x44, 0x88, 3, 0x1616};

Laptop::Laptop()
    : registry(machine.Model<sim::Registry>()),
      power(machine.Model<sim::Power>()),
      windows(machine.Model<sim::Windows>()),
      supply(machine.Model<sim::PowerSupply>()),
      display(machine.Model<sim::DisplayControlServer>()),
      gpu(machine.Model<sim::Graphics>()),
      driver(machine.Model<sim::KorvaDevice>()),
      counter(machine.Model<sim::PerformanceCounter>()),
      desktop(machine.Model<sim::Desktop>()),
      shell(machine.Model<sim::DesktopShell>()) {
    supply.acLineStatus = 0;
    machine.consoleSessionId = kSession;
    sim::Installation installation;
    installation.balancedDc = &kBalancedDc;
    installation.powerSaverDc = &kPowerSaverDc;
    installation.agentDc = &kInstalledDc;
    installation.agentAc = &kInstalledAc;
    sim::InstallSchemes(machine, installation);
    power.Boot(kAgentSchemeId);
    display.Install();
    display.record = kUserRecord;

    sim::StartSession(machine);
    sim::StartShell(machine, {});

    sim::Graphics::ExportEntryPoints(machine.Model<sim::Modules>());
    gpu.AddAdapter(L"Velmar Integrated Graphics", kHardwareNodes);
    gpu.AddBasicRenderAdapter();
    driver.present = true;
    driver.scale = kDriverScale;
    // The installation's id, which names the laptop in korva-record's recordings.
    const std::wstring id = L"4f3c2a10-8d7e-4b6a-9c21-5e0f7a9b3d11";
    const auto* bytes = reinterpret_cast<const BYTE*>(id.c_str());
    registry.SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                      REG_SZ, {bytes, bytes + (id.size() + 1) * sizeof(WCHAR)});
}

sim::ProgramResult Laptop::RunAgent(DWORD session) {
    return machine.RunProgram(L"KORVA.exe", session,
                              [] { return framework::RunApplication<CKORVAApp>(L""); });
}

sim::ProgramResult Laptop::RunOnApp(const std::function<void(CKORVAApp&)>& fn, DWORD session) {
    return machine.RunProgram(
        L"KORVA.exe", session,
        [&fn] {
            CKORVAApp app;
            if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
                return 1;
            }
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
            CoUninitialize();
            return 0;
        },
        kExplorerPid);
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

}  // namespace test
