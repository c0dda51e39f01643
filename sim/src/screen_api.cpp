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
