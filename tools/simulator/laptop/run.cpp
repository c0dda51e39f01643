#include "laptop/run.h"

#include <memory>

#include "agent/core/app.h"
#include "framework/host_run.h"
#include "laptop/install.h"
#include "laptop/laptop.h"
#include "sim/screen_model.h"
#include "sim/session.h"
#include "sim/user_model.h"

namespace korvasim {

Run RunScenario(const Scenario& scenario, const Overrides& overrides, const Hooks& hooks) {
    auto laptop = std::make_unique<Laptop>(scenario, overrides, hooks);
    return laptop->Execute();
}

sim::ProgramResult StartAgent(sim::Machine& machine) {
    return StartProgram(machine, L"KORVA.exe", [] {
        // On Windows the agent's process ends with its object; here the machine runs on
        // (a sleep still scheduled, another start of the agent) and must not reach the
        // ended object through the agent's global, however the run ended.
        struct Forget {
            ~Forget() { g_pApp = nullptr; }
        } forget;
        return framework::RunApplication<CKORVAApp>(L"");
    });
}

sim::ProgramResult StartProgram(sim::Machine& machine, const std::wstring& image,
                                const std::function<int()>& body) {
    // Without a shell the parent is the id the shell would have had: an ended process.
    const DWORD shell = machine.Model<sim::DesktopShell>().pid;
    return machine.RunProgram(image, kSession, body, shell ? shell : sim::kExplorerPid);
}

}  // namespace korvasim
