// A simulated laptop ready for the agent: on battery, the agent's scheme active and
// marked, one adapter, the agent's user at the console in session 1.
#pragma once

#include <string>

#include "agent/core/app.h"
#include "framework/host_run.h"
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

constexpr DWORD kSession = 1;
const std::wstring kSettingsKey = L"SOFTWARE\\Velmar\\Tarnis";

struct Laptop {
    Laptop();

    sim::Machine machine;
    sim::Registry& registry;
    sim::Power& power;
    sim::Windows& windows;
    sim::PowerSupply& supply;

    // Runs the agent as a new process of the session until it ends.
    sim::ProgramResult RunAgent(DWORD session = kSession);
    // Posts WM_CLOSE to the agent's window at time t, as another program would.
    void CloseAgentAt(uint64_t t);
    // Switches the active scheme at time t, as the user would.
    void SwitchSchemeAt(uint64_t t, const GUID& scheme);
    void SetAcLineAt(uint64_t t, BYTE status);
    HWND AgentWindow() const;
};

}  // namespace test
