#include "sim/user_model.h"

#include <algorithm>
#include <utility>

namespace sim {

Window* Windows::Look(HWND h) {
    auto it = windows.find(h);
    if (it == windows.end()) {
        return nullptr;
    }
    found_ = {h, &it->second, windows.Changes()};
    return &it->second;
}

HWND Windows::TopLevelAt(POINT point) {
    if (stackTableChanges_ != windows.Changes() || stackOrderChanges_ != zOrder.Changes()) {
        stack_.clear();
        for (HWND h : std::as_const(zOrder)) {
            auto it = windows.find(h);
            stack_.push_back({h, it == windows.end() ? nullptr : &it->second});
        }
        stackTableChanges_ = windows.Changes();
        stackOrderChanges_ = zOrder.Changes();
    }
    constexpr DWORD kDisabled = 0x08000000L;  // WS_DISABLED
    for (const Stacked& s : stack_) {
        const Window* win = s.window;
        if (!win || (win->style & (WS_VISIBLE | kDisabled)) != WS_VISIBLE) {
            continue;
        }
        const RECT& r = win->rect;
        if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
            found_ = {s.handle, s.window, stackTableChanges_};
            return s.handle;
        }
    }
    return nullptr;
}

HWND Windows::NewHandle() {
    HWND h = reinterpret_cast<HWND>(nextHandle_);
    nextHandle_ += 2;
    return h;
}

HWND Windows::AddWindow(DWORD pid, RECT rect, const std::wstring& title, bool visible) {
    Window w;
    w.handle = NewHandle();
    w.pid = pid;
    w.title = title;
    w.rect = rect;
    w.style = WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0);
    windows[w.handle] = w;
    Stack(w.handle);
    return w.handle;
}

void Windows::Stack(HWND h) {
    auto it = windows.find(h);
    bool topmost = it != windows.end() && it->second.topmost;
    auto at = zOrder.begin();
    if (!topmost) {
        at = std::find_if(zOrder.begin(), zOrder.end(), [this](HWND other) {
            auto o = windows.find(other);
            return o == windows.end() || !o->second.topmost;
        });
    }
    zOrder.insert(at, h);
}

void Windows::StackAtBottom(HWND h) {
    zOrder.insert(zOrder.end(), h);
}

void Windows::RemoveWindow(HWND h) {
    // Messages still posted to the window go with it: nobody retrieves them afterwards.
    auto it = windows.find(h);
    if (it != windows.end()) {
        auto queue = queues.find(it->second.pid);
        if (queue != queues.end()) {
            std::deque<MSG>& posted = queue->second.posted;
            posted.erase(std::remove_if(posted.begin(), posted.end(),
                                        [h](const MSG& m) { return m.hwnd == h; }),
                         posted.end());
        }
    }
    windows.erase(h);
    zOrder.erase(std::remove(zOrder.begin(), zOrder.end(), h), zOrder.end());
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [h](const Timer& t) { return t.hwnd == h; }),
        timers.end());
}

void Windows::BringToTop(HWND h) {
    auto it = std::find(zOrder.begin(), zOrder.end(), h);
    if (it != zOrder.end()) {
        zOrder.erase(it);
        Stack(h);
    }
}

LRESULT Windows::Send(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Window* win = Find(h);
    if (!win || !win->proc) {
        return 0;
    }
    Machine& m = Machine::Current();
    if (!m.HasSelf() || m.Self().pid != win->pid) {
        return 0;  // only the running program's thread can take a sent message
    }
    return win->proc(h, msg, w, l);
}

bool Windows::Post(HWND h, UINT msg, WPARAM w, LPARAM l) {
    Window* win = Find(h);
    if (!win) {
        return false;
    }
    MSG m{};
    m.hwnd = h;
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    m.time = static_cast<DWORD>(Machine::Current().Now());
    queues[win->pid].posted.push_back(m);
    return true;
}

void Windows::BroadcastTopLevel(UINT msg, WPARAM w, LPARAM l) {
    std::vector<HWND> targets;
    for (auto& [h, win] : windows) {
        if (!win.parent && win.proc) {
            targets.push_back(h);
        }
    }
    // In creation order, whatever order the table keeps.
    std::sort(targets.begin(), targets.end());
    for (HWND h : targets) {
        Send(h, msg, w, l);
    }
}

HWND Windows::FindByClass(const std::wstring& className) const {
    // The oldest window of the class: handles grow with creation.
    HWND found = nullptr;
    for (auto& [h, win] : windows) {
        if (EqualNoCase(win.className, className) && (!found || h < found)) {
            found = h;
        }
    }
    return found;
}

void Windows::OnProcessExit(Machine&, DWORD pid) {
    std::vector<HWND> gone;
    for (auto& [h, win] : windows) {
        if (win.pid == pid) {
            gone.push_back(h);
        }
    }
    for (HWND h : gone) {
        RemoveWindow(h);
    }
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [pid](const Timer& t) { return t.pid == pid; }),
                 timers.end());
    classes.erase(pid);
    queues.erase(pid);
}

}  // namespace sim
