// Windows, messages and timers as the agent's hidden window uses them, and
// WindowFromPoint over visible windows as the screen grid reads it.
#include <cstring>
#include <vector>

#include "conformance/expectations.h"

namespace conformance {

namespace {

const WCHAR kClass[] = L"KorvaConformanceWindow";

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the window procedure and the timer procedure saw, in order; only the messages
// the expectations ask about are kept (a real system sends many more).
std::vector<Seen> g_seen;
std::vector<Seen> g_timerCalls;
int g_quitCode = -1;  // posted as the quit code when a window is destroyed, if not -1

bool Kept(UINT message) {
    return message == WM_NCCREATE || message == WM_CREATE || message == WM_DESTROY ||
           message == WM_NCDESTROY || message == WM_CLOSE || message == WM_TIMER ||
           (message >= WM_USER && message < WM_USER + 100);
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (Kept(message)) {
        g_seen.push_back({hwnd, message, wParam, lParam});
    }
    if (message == WM_DESTROY && g_quitCode != -1) {
        PostQuitMessage(g_quitCode);
    }
    if (message == WM_USER + 50) {
        return 0x1234;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CALLBACK RecordingTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
    g_timerCalls.push_back({hwnd, message, id, 0});
}

// Position of the first message of this kind seen for the window, or -1.
int IndexOf(HWND hwnd, UINT message) {
    for (size_t i = 0; i < g_seen.size(); ++i) {
        if (g_seen[i].hwnd == hwnd && g_seen[i].message == message) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool RegisterOnce(Checks& c) {
    static bool registered = false;
    if (registered) {
        return true;
    }
    WNDCLASSEXW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    registered = CHECK(c, RegisterClassExW(&wc) != 0);
    // A second registration of the same class in the same program is refused.
    CHECK_EQ(c, RegisterClassExW(&wc), 0);
    CHECK_EQ(c, GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    return registered;
}

HWND Create(DWORD style, int x, int y, int width, int height) {
    return CreateWindowExW(0, kClass, L"", style, x, y, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Takes every message waiting for the program and dispatches it; the number of WM_TIMER
// messages among them for the given timer.
int DrainCountingTimer(HWND hwnd, UINT_PTR id) {
    int timers = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == id) {
            ++timers;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return timers;
}

// Waits for the next message of this kind for the window, dispatching the others; at
// most `limit` messages are taken.
bool GetUntil(HWND hwnd, UINT message, MSG* out, int limit = 50) {
    for (int i = 0; i < limit; ++i) {
        if (GetMessageW(out, nullptr, 0, 0) <= 0) {
            return false;
        }
        if (out->hwnd == hwnd && out->message == message) {
            return true;
        }
        TranslateMessage(out);
        DispatchMessageW(out);
    }
    return false;
}

}  // namespace

void ExpectWindowsAndMessages(Checks& c) {
    c.Area("windows and messages");
    if (!RegisterOnce(c)) {
        return;
    }
    g_seen.clear();
    // A hidden top-level window, as the agent makes it. Creation calls the procedure
    // with WM_NCCREATE and then WM_CREATE before it returns.
    HWND hwnd = Create(WS_OVERLAPPEDWINDOW, 0, 0, 0, 0);
    if (!CHECK(c, hwnd != nullptr)) {
        return;
    }
    CHECK(c, IndexOf(hwnd, WM_NCCREATE) != -1);
    CHECK(c, IndexOf(hwnd, WM_NCCREATE) < IndexOf(hwnd, WM_CREATE));
    CHECK(c, IsWindow(hwnd));
    DWORD owner = 0;
    CHECK(c, GetWindowThreadProcessId(hwnd, &owner) != 0);
    CHECK_EQ(c, owner, GetCurrentProcessId());
    CHECK(c, FindWindowW(kClass, nullptr) == hwnd);

    // Posted messages come in the order they were posted; a peek without removal
    // leaves the message in place.
    MSG msg;
    CHECK(c, PostMessageW(hwnd, WM_USER + 1, 11, 22));
    CHECK(c, PostMessageW(hwnd, WM_USER + 2, 33, 44));
    CHECK(c, PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    CHECK_EQ(c, msg.message, WM_USER + 1);
    CHECK(c, PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    CHECK_EQ(c, msg.message, WM_USER + 1);
    CHECK(c, msg.hwnd == hwnd);
    CHECK_EQ(c, msg.wParam, 11);
    CHECK_EQ(c, msg.lParam, 22);
    CHECK_EQ(c, GetMessageW(&msg, nullptr, 0, 0), TRUE);
    CHECK_EQ(c, msg.message, WM_USER + 2);
    CHECK_EQ(c, msg.wParam, 33);
    CHECK_EQ(c, msg.lParam, 44);
    CHECK(c, !PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    // Dispatching hands the message to the window's procedure and returns its answer.
    CHECK(c, PostMessageW(hwnd, WM_USER + 50, 5, 6));
    CHECK_EQ(c, GetMessageW(&msg, nullptr, 0, 0), TRUE);
    g_seen.clear();
    CHECK_EQ(c, DispatchMessageW(&msg), 0x1234);
    CHECK(c, IndexOf(hwnd, WM_USER + 50) == 0);

    // The quit message waits until the messages posted before and after it are taken.
    CHECK(c, PostMessageW(hwnd, WM_USER + 3, 0, 0));
    PostQuitMessage(7);
    CHECK(c, PostMessageW(hwnd, WM_USER + 4, 0, 0));
    CHECK_EQ(c, GetMessageW(&msg, nullptr, 0, 0), TRUE);
    CHECK_EQ(c, msg.message, WM_USER + 3);
    CHECK_EQ(c, GetMessageW(&msg, nullptr, 0, 0), TRUE);
    CHECK_EQ(c, msg.message, WM_USER + 4);
    CHECK_EQ(c, GetMessageW(&msg, nullptr, 0, 0), FALSE);
    CHECK_EQ(c, msg.message, WM_QUIT);
    CHECK_EQ(c, msg.wParam, 7);

    // WM_CLOSE posted by anyone: the default handling destroys the window, whose
    // WM_DESTROY posts the quit message that ends the loop.
    g_seen.clear();
    g_quitCode = 0;
    CHECK(c, PostMessageW(hwnd, WM_CLOSE, 0, 0));
    int loops = 0;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0 && ++loops < 50) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    g_quitCode = -1;
    CHECK_EQ(c, got, FALSE);
    CHECK_EQ(c, msg.wParam, 0);
    CHECK(c, IndexOf(hwnd, WM_CLOSE) != -1);
    CHECK(c, IndexOf(hwnd, WM_CLOSE) < IndexOf(hwnd, WM_DESTROY));
    CHECK(c, IndexOf(hwnd, WM_DESTROY) < IndexOf(hwnd, WM_NCDESTROY));
    CHECK(c, !IsWindow(hwnd));
    // A destroyed window takes no messages and has no owner.
    SetLastError(0);
    CHECK(c, !PostMessageW(hwnd, WM_USER + 5, 0, 0));
    CHECK_EQ(c, GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    CHECK_EQ(c, GetWindowThreadProcessId(hwnd, &owner), 0);
    CHECK(c, FindWindowW(kClass, nullptr) == nullptr);

    // Messages still posted to a window that is destroyed go with it.
    hwnd = Create(WS_OVERLAPPEDWINDOW, 0, 0, 0, 0);
    if (!CHECK(c, hwnd != nullptr)) {
        return;
    }
    CHECK(c, PostMessageW(hwnd, WM_USER + 6, 0, 0));
    CHECK(c, DestroyWindow(hwnd));
    int stale = 0;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        stale += msg.message == WM_USER + 6 ? 1 : 0;
        DispatchMessageW(&msg);
    }
    CHECK_EQ(c, stale, 0);
}

void ExpectTimers(Checks& c) {
    c.Area("timers");
    if (!RegisterOnce(c)) {
        return;
    }
    HWND hwnd = Create(WS_OVERLAPPEDWINDOW, 0, 0, 0, 0);
    if (!CHECK(c, hwnd != nullptr)) {
        return;
    }
    // A killed timer never fires; another one does, with its window and identifier.
    CHECK(c, SetTimer(hwnd, 1, 60, nullptr) != 0);
    CHECK(c, SetTimer(hwnd, 2, 10, nullptr) != 0);
    CHECK(c, KillTimer(hwnd, 2));
    CHECK(c, !KillTimer(hwnd, 2));
    MSG msg;
    CHECK(c, GetUntil(hwnd, WM_TIMER, &msg));
    CHECK_EQ(c, msg.wParam, 1);
    CHECK_EQ(c, msg.lParam, 0);
    CHECK(c, KillTimer(hwnd, 1));

    // A timer with a procedure: the message carries it (Wine passes a handle of its own
    // for the procedure, not its address), and dispatching the message calls the
    // procedure instead of the window's.
    g_seen.clear();
    g_timerCalls.clear();
    CHECK(c, SetTimer(hwnd, 1043, 20, RecordingTimerProc) != 0);
    CHECK(c, GetUntil(hwnd, WM_TIMER, &msg));
    CHECK_EQ(c, msg.wParam, 1043);
    CHECK(c, msg.lParam != 0);
    DispatchMessageW(&msg);
    CHECK_EQ(c, g_timerCalls.size(), 1);
    if (!g_timerCalls.empty()) {
        CHECK(c, g_timerCalls[0].hwnd == hwnd);
        CHECK_EQ(c, g_timerCalls[0].message, WM_TIMER);
        CHECK_EQ(c, g_timerCalls[0].wParam, 1043);
    }
    CHECK_EQ(c, IndexOf(hwnd, WM_TIMER), -1);

    // Setting a timer again replaces it: the procedure is gone now.
    CHECK(c, SetTimer(hwnd, 1043, 20, nullptr) != 0);
    CHECK(c, GetUntil(hwnd, WM_TIMER, &msg));
    CHECK_EQ(c, msg.wParam, 1043);
    CHECK_EQ(c, msg.lParam, 0);

    // However many periods pass unread, one WM_TIMER waits.
    CHECK(c, SetTimer(hwnd, 1043, 100, nullptr) != 0);
    Pause(c, 450);
    CHECK_EQ(c, DrainCountingTimer(hwnd, 1043), 1);
    // A due timer that is killed before its message is read sends none.
    CHECK(c, SetTimer(hwnd, 1043, 10, nullptr) != 0);
    Pause(c, 60);
    CHECK(c, KillTimer(hwnd, 1043));
    CHECK_EQ(c, DrainCountingTimer(hwnd, 1043), 0);

    // Posted messages come before a due timer's message.
    CHECK(c, SetTimer(hwnd, 1043, 10, nullptr) != 0);
    Pause(c, 50);
    CHECK(c, PostMessageW(hwnd, WM_USER + 7, 0, 0));
    CHECK_EQ(c, GetMessageW(&msg, nullptr, 0, 0), TRUE);
    CHECK_EQ(c, msg.message, WM_USER + 7);
    CHECK(c, GetUntil(hwnd, WM_TIMER, &msg));
    CHECK(c, KillTimer(hwnd, 1043));
    // Identifier 0 is a timer too, and its success is not answered with 0.
    CHECK(c, SetTimer(hwnd, 0, 1000, nullptr) != 0);
    CHECK(c, KillTimer(hwnd, 0));

    // A window's timers end with it.
    CHECK(c, SetTimer(hwnd, 5, 1000, nullptr) != 0);
    CHECK(c, DestroyWindow(hwnd));
    CHECK(c, !KillTimer(hwnd, 5));
    DrainCountingTimer(hwnd, 5);
}

void ExpectWindowFromPoint(Checks& c) {
    c.Area("window from point");
    if (!RegisterOnce(c)) {
        return;
    }
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    CHECK(c, width >= 800 && height >= 600);
    // Two visible windows, the second above the first where they overlap, and a
    // hidden one.
    const int x = width / 4;
    const int y = height / 4;
    HWND below = Create(WS_POPUP | WS_VISIBLE, x, y, 200, 150);
    HWND above = Create(WS_POPUP | WS_VISIBLE, x + 100, y + 75, 200, 150);
    HWND hidden = Create(WS_POPUP, x, y + 200, 200, 150);
    if (!CHECK(c, below && above && hidden)) {
        return;
    }
    auto at = [](int px, int py) {
        POINT p = {px, py};
        return WindowFromPoint(p);
    };
    // The left and top edges belong to a window, the right and bottom ones do not.
    CHECK(c, at(x + 50, y + 50) == below);
    CHECK(c, at(x, y) == below);
    CHECK(c, at(x + 199, y + 50) == below);
    CHECK(c, at(x + 50, y + 149) == below);
    CHECK(c, at(x + 50, y + 150) != below);
    CHECK(c, at(x + 300, y + 100) != above);
    CHECK(c, at(x + 150, y + 100) == above);
    CHECK(c, at(x + 299, y + 224) == above);
    // Hidden windows are passed over; where no window is, the desktop window is found.
    CHECK(c, at(x + 50, y + 250) != hidden);
    CHECK(c, at(x + 50, y + 250) == GetDesktopWindow());
    // The owner of the window found is the program that made it.
    DWORD owner = 0;
    CHECK(c, GetWindowThreadProcessId(at(x + 50, y + 50), &owner) != 0);
    CHECK_EQ(c, owner, GetCurrentProcessId());
    // A window destroyed uncovers the one below.
    CHECK(c, DestroyWindow(above));
    CHECK(c, at(x + 150, y + 100) == below);
    CHECK(c, DestroyWindow(below));
    CHECK(c, at(x + 50, y + 50) != below);
    CHECK(c, DestroyWindow(hidden));
    DrainCountingTimer(nullptr, 0);
}

}  // namespace conformance
