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
    // Always above every window that is not topmost, as a taskbar is.
    bool topmost = false;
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

// The windows by handle: a hash table that counts the changes to its membership, so
// that what was found in it can be kept until the next one. A window's own fields may
// change at any time; its place in the table stays until it is erased.
class WindowTable {
public:
    using Map = std::unordered_map<HWND, Window>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    iterator find(HWND h) { return map_.find(h); }
    const_iterator find(HWND h) const { return map_.find(h); }
    size_t count(HWND h) const { return map_.count(h); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    // May add the window: counted as a change either way.
    Window& operator[](HWND h) {
        ++changes_;
        return map_[h];
    }
    size_t erase(HWND h) {
        ++changes_;
        return map_.erase(h);
    }
    iterator erase(const_iterator it) {
        ++changes_;
        return map_.erase(it);
    }
    uint64_t Changes() const { return changes_; }

private:
    Map map_;
    uint64_t changes_ = 0;
};

// The top-level windows from the top of the z-order down, counting its changes. Access
// through which the order could be written counts as a change.
class WindowOrder {
public:
    using Handles = std::vector<HWND>;

    Handles::const_iterator begin() const { return handles_.begin(); }
    Handles::const_iterator end() const { return handles_.end(); }
    Handles::iterator begin() {
        ++changes_;
        return handles_.begin();
    }
    Handles::iterator end() {
        ++changes_;
        return handles_.end();
    }
    size_t size() const { return handles_.size(); }
    bool empty() const { return handles_.empty(); }
    HWND operator[](size_t i) const { return handles_[i]; }
    Handles::iterator insert(Handles::const_iterator at, HWND h) {
        ++changes_;
        return handles_.insert(at, h);
    }
    Handles::iterator erase(Handles::const_iterator at) {
        ++changes_;
        return handles_.erase(at);
    }
    Handles::iterator erase(Handles::const_iterator first, Handles::const_iterator last) {
        ++changes_;
        return handles_.erase(first, last);
    }
    uint64_t Changes() const { return changes_; }

private:
    Handles handles_;
    uint64_t changes_ = 0;
};

class Windows : public Model {
public:
    // The primary screen, in physical pixels.
    int screenWidth = 1920;
    int screenHeight = 1080;

    WindowTable windows;
    // Top-level windows from the top of the z-order down.
    WindowOrder zOrder;
    std::map<DWORD, std::map<std::wstring, WindowClass, CaseLess>> classes;  // by process
    std::vector<Timer> timers;
    std::map<DWORD, MessageQueue> queues;  // by process (one thread each)

    // Asked for every window the screen grid finds, right after it was found: the last
    // window found is kept while the table's membership stays the same.
    Window* Find(HWND h) {
        if (h == found_.handle && windows.Changes() == found_.changes) {
            return found_.window;
        }
        return Look(h);
    }
    // The top-level window at a point of the screen, passing over hidden and disabled
    // windows, or null.
    HWND TopLevelAt(POINT point);
    // Adds a top-level window of a process that runs no code of ours, at the top of the
    // z-order; visible unless told otherwise.
    HWND AddWindow(DWORD pid, RECT rect, const std::wstring& title = L"", bool visible = true);
    void RemoveWindow(HWND h);
    // To the top of its band: a topmost window to the very top, any other to just below
    // the topmost windows.
    void BringToTop(HWND h);
    // Puts a top-level window that is in no z-order yet at the top of its band.
    void Stack(HWND h);
    // Puts it beneath every other top-level window.
    void StackAtBottom(HWND h);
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
    Window* Look(HWND h);

    uintptr_t nextHandle_ = 0x10010;
    struct Found {
        HWND handle = nullptr;
        Window* window = nullptr;
        uint64_t changes = 0;
    } found_;
    // The z-order with each window looked up, remade when the z-order or the table's
    // membership changed; the screen grid asks for two hundred points a tick.
    struct Stacked {
        HWND handle;
        Window* window;  // null for a handle the table does not hold
    };
    std::vector<Stacked> stack_;
    uint64_t stackTableChanges_ = UINT64_MAX;
    uint64_t stackOrderChanges_ = UINT64_MAX;
};

}  // namespace sim
