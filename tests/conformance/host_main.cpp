// The conformance expectations on the simulated machine: a user's desktop with what the
// expectations look for, the expectations run as a program of the console's session,
// and afterwards what the program left behind.
#include <cstdio>

#include "conformance/expectations.h"
#include "sim/display_control_model.h"
#include "sim/gpu_model.h"
#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/screen_model.h"
#include "sim/session.h"
#include "sim/shell_model.h"
#include "sim/text.h"

namespace {

const wchar_t kImage[] = L"C:\\Conformance\\conformance.exe";

conformance::Environment SetUp(sim::Machine& m) {
    m.consoleSessionId = sim::kUserSession;
    sim::StartSession(m);
    // The expectations are those Wine meets, where no shell window lies over the base
    // desktop: the shell runs but shows no window.
    sim::StartShellProcess(m);

    conformance::Environment env;
    auto& files = m.Model<sim::Files>();
    files.AddFile(kImage);
    env.unassociatedFile = L"C:\\Conformance\\notes.korvatest";
    files.AddFile(env.unassociatedFile);
    auto& shell = m.Model<sim::Shell>();
    env.runsOn = {L"C:\\Conformance\\runs-on.exe", L""};
    shell.AddProgram(env.runsOn.file, {sim::ProgramBehaviour::kRunsOn, 0, 0, true});
    env.endsSoon = {L"C:\\Conformance\\ends-soon.exe", L"300"};
    shell.AddProgram(env.endsSoon.file, {300, 0, 0, true});
    m.Model<sim::UserLocale>().Offer();
    m.Model<sim::LibrarySearch>().Offer();

    auto& gpu = m.Model<sim::Graphics>();
    gpu.AddAdapter(L"Velmar Integrated Graphics", 2);
    gpu.AddBasicRenderAdapter();

    auto& display = m.Model<sim::DisplayControlServer>();
    display.Install();
    env.backlight = {1, 11, 12, 70, 13};
    display.record = env.backlight;
    return env;
}

}  // namespace

int main() {
    sim::Machine machine;
    conformance::Environment env = SetUp(machine);
    conformance::Checks checks;
    sim::ProgramResult run = machine.RunProgram(
        kImage, sim::kUserSession,
        [&] {
            conformance::RunExpectations(checks, env);
            return 0;
        },
        sim::kExplorerPid);

    // What only the simulation can see: the expectations' own clean-up.
    checks.Area("simulated run");
    CHECK(checks, run.Ended());
    for (const std::string& h : run.handlesAtExit) {
        std::printf("left open: %s\n", h.c_str());
    }
    CHECK(checks, run.handlesAtExit.empty());
    CHECK_EQ(checks, run.comInitsAtExit, 0);
    CHECK_EQ(checks, machine.Model<sim::DisplayControlServer>().References(), 0);
    for (const std::string& what : machine.misuse) {
        std::printf("misuse: %s\n", what.c_str());
    }
    CHECK(checks, machine.misuse.empty());
    return checks.Summary();
}
