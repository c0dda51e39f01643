// A simulated laptop ready for the agent: on battery, the agent's scheme active and
// marked, the agent's user at the console in session 1, one hardware graphics adapter
// beside the platform's software render adapter, the KORVA driver running, the battery
// defaults of Balanced and Power saver for the processor settings, and the display
// component installed with the user's own backlight record.
#pragma once

#include <functional>
#include <string>

#include "agent/core/app.h"
#include "framework/host_run.h"
#include "sim/display_control_model.h"
#include "sim/device_model.h"
#include "sim/gpu_model.h"
#include "sim/installation.h"
#include "sim/kernel_objects.h"
#include "sim/known_guids.h"
#include "sim/machine.h"
#include "sim/power_model.h"
#include "sim/registry_model.h"
#include "sim/screen_model.h"
#include "sim/session.h"
#include "sim/text.h"
#include "sim/user_model.h"

namespace test {

GUID Guid(const wchar_t* text);

extern const GUID kBalanced;
extern const GUID kPowerSaver;
extern const GUID kAgentSchemeId;
extern const GUID kMarker;
extern const GUID kNoSubgroupId;

// The processor settings of the profile, in table order, and the values this laptop's
// installation holds for them (its own, not the simulator's laptop's): each
// personality's battery defaults, and what the installation left in the agent's scheme.
// Every column differs from the others at every index.
using sim::guids::kProcessorSettingCount;
extern const GUID kProcessorSubgroupId;
inline constexpr auto& kProcessorSettingIds = sim::guids::kProcessorSettings;
extern const sim::ProcessorValues kBalancedDc;
extern const sim::ProcessorValues kPowerSaverDc;
extern const sim::ProcessorValues kInstalledDc;
extern const sim::ProcessorValues kInstalledAc;

// The user's own backlight record on the laptop.
extern const BacklightRecord kUserRecord;

constexpr DWORD kSession = sim::kUserSession;
// The processes every session has (sim/session.h).
using sim::kCsrssPid;
using sim::kExplorerPid;
using sim::kSystemPid;
// The hardware adapter's index in the graphics model, its nodes, and the driver's scale.
constexpr size_t kHardwareAdapter = 0;
constexpr UINT kHardwareNodes = 4;
constexpr DWORD kDriverScale = 200;
const std::wstring kSettingsKey = sim::kAgentKey;

struct Laptop {
    Laptop();

    sim::Machine machine;
    sim::Registry& registry;
    sim::Power& power;
    sim::Windows& windows;
    sim::PowerSupply& supply;
    sim::DisplayControlServer& display;
    sim::Graphics& gpu;
    sim::KorvaDevice& driver;
    sim::PerformanceCounter& counter;
    sim::Desktop& desktop;
    sim::DesktopShell& shell;  // at 1920 x 1080 its taskbar (y 1032 on) lies below the grid

    // Runs the agent as a new process of the session until it ends.
    sim::ProgramResult RunAgent(DWORD session = kSession);
    // Runs fn as the agent's process for operations tested one at a time: a fresh
    // application object in g_pApp, its thread in the multithreaded apartment, entry
    // points bound and adapters listed, as start-up leaves them, but no window, timer or
    // loop. Afterwards the lists are emptied, the device closed and COM left, as at exit,
    // so the result's handles and allocations show what fn leaked. The process ends
    // when fn returns (or a kill point ends it).
    sim::ProgramResult RunOnApp(const std::function<void(CKORVAApp&)>& fn,
                                DWORD session = kSession);
    // Posts WM_CLOSE to the agent's window at time t, as another program would.
    void CloseAgentAt(uint64_t t);
    // Switches the active scheme at time t, as the user would.
    void SwitchSchemeAt(uint64_t t, const GUID& scheme);
    void SetAcLineAt(uint64_t t, BYTE status);
    HWND AgentWindow() const;

    // A process that runs no code of ours, started by `parent` (the shell by default).
    DWORD StartProcess(const std::wstring& image, DWORD parent = kExplorerPid);
    // A visible top-level window of the process at the top of the z-order.
    HWND ShowWindow(DWORD pid, RECT rect);
    // From time t on, node `node` of the hardware adapter works for the process this
    // share of the time.
    void SetBusyAt(uint64_t t, DWORD pid, double fraction, UINT node = 0);
};

}  // namespace test
