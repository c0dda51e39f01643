// The primary screen under its Win32 names: window lookup by point and screen metrics.
#include <string>

#include "sim/machine.h"
#include "sim/screen_model.h"
#include "sim/user_model.h"
#include "win32/kernel.h"
#include "win32/screen.h"
#include "win32/user.h"

using sim::Machine;

namespace sim {

HWND Desktop::Create(DWORD ownerPid) {
    Remove();
    Windows& w = Machine::Current().Model<Windows>();
    Window desktop;
    desktop.handle = w.NewHandle();
    desktop.pid = ownerPid;
    desktop.className = L"#32769";
    desktop.style = WS_VISIBLE;
    desktop.rect = {0, 0, w.screenWidth, w.screenHeight};
    // Not in the z-order of top-level windows: it lies beneath all of them.
    w.windows[desktop.handle] = desktop;
    window = desktop.handle;
    return window;
}

void Desktop::Remove() {
    if (window) {
        Machine::Current().Model<Windows>().windows.erase(window);
        window = nullptr;
    }
}

int DesktopShell::DefaultThickness(int scalePercent) {
    return (48 * scalePercent + 50) / 100;
}

void DesktopShell::Start(DWORD shellPid, const Taskbar& bar) {
    Stop();
    Windows& w = Machine::Current().Model<Windows>();
    const int width = w.screenWidth, height = w.screenHeight;
    Window progman;
    progman.handle = w.NewHandle();
    progman.pid = shellPid;
    progman.className = L"Progman";
    progman.title = L"Program Manager";
    progman.style = WS_VISIBLE;
    progman.rect = {0, 0, width, height};
    w.windows[progman.handle] = progman;
    w.StackAtBottom(progman.handle);

    Window tray;
    tray.handle = w.NewHandle();
    tray.pid = shellPid;
    tray.className = L"Shell_TrayWnd";
    tray.style = WS_VISIBLE;
    tray.topmost = true;
    const int t = bar.thickness;
    switch (bar.edge) {
        case TaskbarEdge::Bottom:
            tray.rect = {0, height - t, width, height};
            break;
        case TaskbarEdge::Top:
            tray.rect = {0, 0, width, t};
            break;
        case TaskbarEdge::Left:
            tray.rect = {0, 0, t, height};
            break;
        case TaskbarEdge::Right:
            tray.rect = {width - t, 0, width, height};
            break;
    }
    w.windows[tray.handle] = tray;
    w.Stack(tray.handle);

    pid = shellPid;
    desktop = progman.handle;
    taskbar = tray.handle;
}

void DesktopShell::Stop() {
    Windows& w = Machine::Current().Model<Windows>();
    for (HWND h : {desktop, taskbar}) {
        if (h) {
            w.RemoveWindow(h);
        }
    }
    desktop = taskbar = nullptr;
    pid = 0;
}

void DesktopShell::OnProcessExit(Machine&, DWORD exited) {
    // Its windows go with the process; only the names of them are left to forget.
    if (exited == pid) {
        desktop = taskbar = nullptr;
        pid = 0;
    }
}

}  // namespace sim

HWND WINAPI WindowFromPoint(POINT Point) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("WindowFromPoint", std::to_wstring(Point.x) + L"," + std::to_wstring(Point.y))) {
        return nullptr;
    }
    // Hidden and disabled windows are passed over, as Windows does.
    if (HWND h = m.Model<sim::Windows>().TopLevelAt(Point)) {
        return h;
    }
    return m.Model<sim::Desktop>().window;
}

int WINAPI GetSystemMetrics(int nIndex) {
    if (SIM_ENTER("GetSystemMetrics", std::to_wstring(nIndex))) {
        return 0;
    }
    sim::Windows& w = Machine::Current().Model<sim::Windows>();
    switch (nIndex) {
        case SM_CXSCREEN:
            return w.screenWidth;
        case SM_CYSCREEN:
            return w.screenHeight;
        default:
            return 0;
    }
}

HWND WINAPI GetDesktopWindow() {
    SIM_ENTER("GetDesktopWindow", L"");
    return Machine::Current().Model<sim::Desktop>().window;
}

HWND WINAPI GetShellWindow() {
    // Null is also what Windows answers while no shell has registered its window.
    if (SIM_ENTER("GetShellWindow", L"")) {
        return nullptr;
    }
    return Machine::Current().Model<sim::DesktopShell>().desktop;
}
