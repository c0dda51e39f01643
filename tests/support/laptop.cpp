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

const GUID kProcessorSubgroupId = Guid(L"{54533251-82BE-4824-96C1-47B60B740D00}");
const GUID kProcessorSettingIds[kProcessorSettingCount] = {
    Guid(L"{06CADF0E-64ED-448A-8927-CE7BF90EB35D}"),
    Guid(L"{12A0AB44-FE28-4FA9-B3BD-4B64F44960A6}"),
    Guid(L"{3B04D4FD-1CC7-4F23-AB1C-D1337819C4BB}"),
    Guid(L"{40FBEFC7-2E9D-4D25-A185-0CFD8574BAC6}"),
    Guid(L"{465E1F50-B610-473A-AB58-00D1077DC418}"),
    Guid(L"{4D2B0152-7D5C-498B-88E2-34345392A2C5}"),
    Guid(L"{7D24BAA7-0B84-480F-840C-1B0743C00F5F}"),
    Guid(L"{893DEE8E-2BEF-41E0-89C6-B55D0929964C}"),
    Guid(L"{BC5038F7-23E0-4960-96DA-33ABAF5935EC}"),
    Guid(L"{D8EDEB9B-95CF-4F95-A73C-B061973693C8}"),
    Guid(L"{984CF492-3BED-4488-A8F9-4286C97BF5AA}"),
    Guid(L"{45BCC044-D885-43E2-8605-EE0EC6E96B59}"),
    Guid(L"{C4581C31-89AB-4597-8E2B-9C9CAB440E6B}"),
    Guid(L"{4B92D758-5A24-4851-A470-815D78AEE119}"),
    Guid(L"{7B224883-B3CC-4D79-819F-8374152CBE7C}"),
    Guid(L"{5D76A2CA-E8C0-402F-A133-2158492D58AD}"),
    Guid(L"{6C2993B0-8F48-481F-BCC6-00DD2742AA06}"),
    Guid(L"{94D3A615-A899-4AC5-AE2B-E4D8F634367F}"),
};
const DWORD kBalancedDc[kProcessorSettingCount] = {60, 30, 1, 1,     2,  15, 20, 5, 100,
                                                   1,  2,  2, 50000, 40, 60, 0,  1, 1};
const DWORD kPowerSaverDc[kProcessorSettingCount] = {90, 80, 0, 2,      1,  30, 7, 0, 70,
                                                     3,  4,  0, 100000, 20, 40, 1, 0, 0};
const DWORD kInstalledDc[kProcessorSettingCount] = {71, 72, 73, 74, 75, 76, 77, 78, 79,
                                                    80, 81, 82, 83, 84, 85, 86, 87, 88};
const DWORD kInstalledAc[kProcessorSettingCount] = {91,  92,  93,  94,  95,  96,  97,  98,  99,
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
    sim::PowerScheme& agent = *power.Find(kAgentSchemeId);
    for (int i = 0; i < kProcessorSettingCount; ++i) {
        const GUID& setting = kProcessorSettingIds[i];
        power.SetDcDefault(kBalanced, kProcessorSubgroupId, setting, kBalancedDc[i]);
        power.SetDcDefault(kPowerSaver, kProcessorSubgroupId, setting, kPowerSaverDc[i]);
        agent.dc[{kProcessorSubgroupId, setting}] = kInstalledDc[i];
        agent.ac[{kProcessorSubgroupId, setting}] = kInstalledAc[i];
    }
    power.Boot(kAgentSchemeId);
    display.Install();
    display.record = kUserRecord;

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
