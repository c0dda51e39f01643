// A simulated laptop ready for the agent: on battery, the agent's scheme active and
// marked, one adapter, the agent's user at the console in session 1, the battery
// defaults of Balanced and Power saver for the processor settings, and the display
// component installed with the user's own backlight record.
#pragma once

#include <functional>
#include <string>

#include "agent/core/app.h"
#include "framework/host_run.h"
#include "sim/display_control_model.h"
#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/power_model.h"
#include "sim/registry_model.h"
#include "sim/text.h"
#include "sim/user_model.h"

namespace test {

GUID Guid(const wchar_t* text);

extern const GUID kBalanced;
extern const GUID kPowerSaver;
extern const GUID kAgentSchemeId;
extern const GUID kMarker;
extern const GUID kNoSubgroupId;

// The processor settings of the profile, in table order, and the values the laptop
// holds for them: each personality's battery defaults, and what the installation left
// in the agent's scheme. Every column differs from the others at every index.
constexpr int kProcessorSettingCount = 18;
extern const GUID kProcessorSubgroupId;
extern const GUID kProcessorSettingIds[kProcessorSettingCount];
extern const DWORD kBalancedDc[kProcessorSettingCount];
extern const DWORD kPowerSaverDc[kProcessorSettingCount];
extern const DWORD kInstalledDc[kProcessorSettingCount];
extern const DWORD kInstalledAc[kProcessorSettingCount];

// The user's own backlight record on the laptop.
extern const BacklightRecord kUserRecord;

constexpr DWORD kSession = 1;
const std::wstring kSettingsKey = L"SOFTWARE\\Velmar\\Tarnis";

struct Laptop {
    Laptop();

    sim::Machine machine;
    sim::Registry& registry;
    sim::Power& power;
    sim::Windows& windows;
    sim::PowerSupply& supply;
    sim::DisplayControlServer& display;

    // Runs the agent as a new process of the session until it ends.
    sim::ProgramResult RunAgent(DWORD session = kSession);
    // Runs fn on a fresh application object in a new process of the session, its thread
    // in the multithreaded apartment as the agent's start-up leaves it; for operations
    // tested one at a time. The process ends when fn returns (or a kill point ends it).
    sim::ProgramResult RunOnApp(const std::function<void(CKORVAApp&)>& fn,
                                DWORD session = kSession);
    // Posts WM_CLOSE to the agent's window at time t, as another program would.
    void CloseAgentAt(uint64_t t);
    // Switches the active scheme at time t, as the user would.
    void SwitchSchemeAt(uint64_t t, const GUID& scheme);
    void SetAcLineAt(uint64_t t, BYTE status);
    HWND AgentWindow() const;
};

}  // namespace test
