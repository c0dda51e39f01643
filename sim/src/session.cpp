#include "sim/session.h"

#include "sim/machine.h"
#include "sim/screen_model.h"
#include "sim/text.h"
#include "win32/kernel.h"

namespace sim {

namespace {

void Start(Machine& m, const SessionProcess& p) {
    m.AddProcess(p.pid, p.parent, Widen(p.image), p.session).deniedAccess =
        p.refusesAccess ? PROCESS_ALL_ACCESS : 0;
}

}  // namespace

void StartSession(Machine& m) {
    Start(m, kSystem);
    Start(m, kCsrss);
    m.Model<Desktop>().Create(kCsrssPid);
}

void StartShell(Machine& m, const Taskbar& bar) {
    StartShellProcess(m);
    m.Model<DesktopShell>().Start(kExplorerPid, bar);
}

void StartShellProcess(Machine& m) {
    Start(m, kExplorer);
}

}  // namespace sim
