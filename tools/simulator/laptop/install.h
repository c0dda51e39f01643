// The simulated laptop as a scenario describes it, before the agent first starts: the
// screen, the power schemes and supply, the tuning values, the backlight, the battery,
// the session's own processes and shell, the graphics, the driver, the processors and
// the installation's id.
#pragma once

#include <cstdint>
#include <string>

#include "model/tuning.h"
#include "scenario/scenario.h"
#include "sim/installation.h"
#include "sim/machine.h"
#include "sim/session.h"

namespace korvasim {

// The session the agent and the scenario's processes run in.
constexpr DWORD kSession = sim::kUserSession;
// The per-user and machine-wide key of the agent's values.
constexpr const wchar_t* kTarnis = sim::kAgentKey;

// The machine's moment (whole milliseconds) of a scenario's time.
uint64_t Ms(double seconds);

void Install(sim::Machine& m, const Scenario& s, const Overrides& o);

// The machine's installation id (MachineGuid under HKLM\SOFTWARE\Microsoft\Cryptography),
// a GUID made from `name`: to korva-record, laptops of one name are one laptop.
void SetInstallationId(sim::Machine& m, const std::string& name);

}  // namespace korvasim
