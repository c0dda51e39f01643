// Windows, window classes, message queues and timers.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/text.h"
#include "win32/user.h"

namespace sim {

struct Window {
    HWND handle = nullptr;
    DWORD pid = 0;
    std::wstring className;
    std::wstring title;
    WNDPROC proc = nullptr;  // null for windows of processes that run no code of ours
    DWORD style = 0;
    RECT rect{0, 0, 0, 0};
    HWND parent = nullptr;
};

struct WindowClass {
    std::wstring name;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    UINT style = 0;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    uint64_t due;
    DWORD pid;
};

struct MessageQueue {
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
};

class Windows : public Model {
public:
    // The primary screen, in physical pixels.
    int screenWidth = 1920;
    int screenHeight = 1080;

    std::unordered_map<HWND, Window> windows;
    // Top-level windows from the top of the z-order down.
    std::vector<HWND> zOrder;
    std::map<DWORD, std::map<std::wstring, WindowClass, CaseLess>> classes;  // by process
    std::vector<Timer> timers;
    std::map<DWORD, MessageQueue> queues;  // by process (one thread each)

    Window* Find(HWND h);
    // Adds a top-level window of a process that runs no code of ours, at the top of the
    // z-order; visible unless told otherwise.
    HWND AddWindow(DWORD pid, RECT rect, const std::wstring& title = L"", bool visible = true);
    void RemoveWindow(HWND h);
    void BringToTop(HWND h);
    HWND NewHandle();

    // Delivery by the system or another program to a window of the running program.
    // Send calls the window procedure now (a sent message is handled inside the
    // receiver's GetMessageW); Post queues it.
    LRESULT Send(HWND h, UINT msg, WPARAM w, LPARAM l);
    bool Post(HWND h, UINT msg, WPARAM w, LPARAM l);
    // Sends to every top-level window of processes that run our code.
    void BroadcastTopLevel(UINT msg, WPARAM w, LPARAM l);

    // The first window of this class, or null.
    HWND FindByClass(const std::wstring& className) const;

    // Called after every message a program dispatches: lets an observer (the simulator,
    // a debugger would be the real thing) look at the machine between two messages.
    std::function<void(const MSG&)> afterDispatch;

    void OnProcessExit(Machine& m, DWORD pid) override;

private:
    uintptr_t nextHandle_ = 0x10010;
};

}  // namespace sim
