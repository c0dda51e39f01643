// Windows, messages and timers under their Win32 names.
#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <string>

#include "sim/machine.h"
#include "sim/user_model.h"
#include "win32/kernel.h"
#include "win32/user.h"

using sim::Machine;
using sim::Windows;

namespace {

Windows& W() {
    return Machine::Current().Model<Windows>();
}
DWORD SelfPid() {
    return Machine::Current().Self().pid;
}

void Fill(MSG* out, HWND h, UINT msg, WPARAM w, LPARAM l) {
    *out = MSG{};
    out->hwnd = h;
    out->message = msg;
    out->wParam = w;
    out->lParam = l;
    out->time = static_cast<DWORD>(Machine::Current().Now());
}

// Takes the next message for the running program without waiting: posted messages,
// then the quit message, then the earliest due timer, as Windows orders them.
bool TakeMessage(MSG* out, bool remove) {
    Machine& m = Machine::Current();
    Windows& w = W();
    sim::MessageQueue& q = w.queues[SelfPid()];
    if (!q.posted.empty()) {
        *out = q.posted.front();
        if (remove) {
            q.posted.pop_front();
        }
        return true;
    }
    if (q.quit) {
        Fill(out, nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0);
        if (remove) {
            q.quit = false;
        }
        return true;
    }
    sim::Timer* due = nullptr;
    for (auto& t : w.timers) {
        if (t.pid == SelfPid() && t.due <= m.Now() && (!due || t.due < due->due)) {
            due = &t;
        }
    }
    if (due) {
        Fill(out, due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
        if (remove) {
            due->due = m.Now() + due->period;
        }
        return true;
    }
    return false;
}

// Formats one conversion of wsprintfW's subset: %s %c %d %i %u %x %X %%, with the
// flags '-' and '0', a width, and the size prefixes 'l' and 'h' (ignored).
void FormatInto(std::wstring& out, LPCWSTR format, va_list args) {
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out.push_back(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false;
        for (; *p == L'-' || *p == L'0'; ++p) {
            left = left || *p == L'-';
            zero = zero || *p == L'0';
        }
        size_t width = 0;
        for (; *p >= L'0' && *p <= L'9'; ++p) {
            width = width * 10 + static_cast<size_t>(*p - L'0');
        }
        while (*p == L'l' || *p == L'h') {
            ++p;
        }
        std::wstring piece;
        wchar_t buf[32];
        switch (*p) {
            case L's': {
                const wchar_t* s = va_arg(args, const wchar_t*);
                piece = s ? s : L"(null)";
                break;
            }
            case L'c':
                piece.push_back(static_cast<wchar_t>(va_arg(args, int)));
                break;
            case L'd':
            case L'i':
                std::swprintf(buf, 32, L"%d", va_arg(args, int));
                piece = buf;
                break;
            case L'u':
                std::swprintf(buf, 32, L"%u", va_arg(args, unsigned));
                piece = buf;
                break;
            case L'x':
                std::swprintf(buf, 32, L"%x", va_arg(args, unsigned));
                piece = buf;
                break;
            case L'X':
                std::swprintf(buf, 32, L"%X", va_arg(args, unsigned));
                piece = buf;
                break;
            case L'%':
                piece = L"%";
                break;
            case 0:
                return;
            default:
                piece.push_back(*p);
                break;
        }
        if (piece.size() < width) {
            std::wstring pad(width - piece.size(), zero && !left ? L'0' : L' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
    }
}

}  // namespace

int WINAPIV wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    SIM_ENTER("wsprintfW", format ? format : L"");
    std::wstring out;
    va_list args;
    va_start(args, format);
    FormatInto(out, format, args);
    va_end(args);
    // The platform writes at most 1024 characters including the terminating null.
    if (out.size() > 1023) {
        out.resize(1023);
    }
    std::copy(out.begin(), out.end(), buffer);
    buffer[out.size()] = 0;
    return static_cast<int>(out.size());
}

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
    if (SIM_ENTER("RegisterClassExW", wc && wc->lpszClassName ? wc->lpszClassName : L"")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& mine = W().classes[SelfPid()];
    if (mine.count(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    mine[wc->lpszClassName] = {wc->lpszClassName, wc->lpfnWndProc, wc->hInstance, wc->style};
    return static_cast<ATOM>(0xC000 + mine.size());
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                            DWORD dwStyle, int X, int Y, int nWidth, int nHeight, HWND hWndParent,
                            HMENU, HINSTANCE, LPVOID) {
    if (SIM_ENTER("CreateWindowExW", lpClassName ? lpClassName : L"")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Windows& w = W();
    auto& mine = w.classes[SelfPid()];
    auto cls = lpClassName ? mine.find(lpClassName) : mine.end();
    if (cls == mine.end()) {
        SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    sim::Window win;
    win.handle = w.NewHandle();
    win.pid = SelfPid();
    win.className = cls->second.name;
    win.title = lpWindowName ? lpWindowName : L"";
    win.proc = cls->second.proc;
    win.style = dwStyle;
    win.rect = {X, Y, X + nWidth, Y + nHeight};
    win.parent = hWndParent;
    win.topmost = (dwExStyle & WS_EX_TOPMOST) != 0;
    w.windows[win.handle] = win;
    if (!hWndParent) {
        w.Stack(win.handle);
    }
    HWND h = win.handle;
    // The procedure sees creation as Windows shows it: WM_NCCREATE may refuse it and a
    // WM_CREATE answer of -1 destroys the window again.
    if (!win.proc(h, WM_NCCREATE, 0, 0)) {
        w.RemoveWindow(h);
        return nullptr;
    }
    if (win.proc(h, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    return h;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    if (SIM_ENTER("DestroyWindow", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Windows& w = W();
    sim::Window* win = w.Find(hWnd);
    if (!win || win->pid != SelfPid()) {
        SetLastError(win ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    WNDPROC proc = win->proc;
    proc(hWnd, WM_DESTROY, 0, 0);
    proc(hWnd, WM_NCDESTROY, 0, 0);
    w.RemoveWindow(hWnd);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    SIM_ENTER("IsWindow", L"");
    return W().Find(hWnd) != nullptr;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    SIM_ENTER("DefWindowProcW", L"");
    switch (Msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_POWERBROADCAST:
            return TRUE;
        default:
            return 0;
    }
}

void WINAPI PostQuitMessage(int nExitCode) {
    SIM_ENTER("PostQuitMessage", L"");
    auto& q = W().queues[SelfPid()];
    q.quit = true;
    q.quitCode = nExitCode;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND, UINT, UINT) {
    if (SIM_ENTER("GetMessageW", L"")) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Machine& m = Machine::Current();
    for (;;) {
        m.RunDueEvents();
        if (!m.Self().alive) {
            throw sim::ProcessStop{sim::ProcessStop::Killed};
        }
        if (TakeMessage(lpMsg, true)) {
            return lpMsg->message != WM_QUIT;
        }
        uint64_t next = m.NextEventTime();
        for (auto& t : W().timers) {
            if (t.pid == SelfPid()) {
                next = std::min(next, t.due);
            }
        }
        if (next == UINT64_MAX) {
            throw sim::ProcessStop{sim::ProcessStop::Hung};
        }
        if (next > m.timeLimit) {
            throw sim::ProcessStop{sim::ProcessStop::TimeLimit};
        }
        m.AdvanceTo(next);
    }
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND, UINT, UINT, UINT wRemoveMsg) {
    SIM_ENTER("PeekMessageW", L"");
    Machine::Current().RunDueEvents();
    return TakeMessage(lpMsg, (wRemoveMsg & PM_REMOVE) != 0);
}

BOOL WINAPI TranslateMessage(const MSG*) {
    SIM_ENTER("TranslateMessage", L"");
    return FALSE;  // no key messages on this machine
}

namespace {

LRESULT Dispatch(const MSG* lpMsg) {
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        // Windows calls a timer's callback only when it belongs to a live timer of the
        // thread, so a forged WM_TIMER cannot call an arbitrary address.
        auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        for (auto& t : W().timers) {
            if (t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.proc == proc) {
                proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam,
                     static_cast<DWORD>(Machine::Current().Now()));
                return 0;
            }
        }
        return 0;
    }
    sim::Window* win = W().Find(lpMsg->hwnd);
    if (!win || win->pid != SelfPid() || !win->proc) {
        return 0;
    }
    return win->proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

}  // namespace

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    SIM_ENTER("DispatchMessageW", L"");
    if (!lpMsg) {
        return 0;
    }
    LRESULT result = Dispatch(lpMsg);
    if (W().afterDispatch) {
        W().afterDispatch(*lpMsg);
    }
    return result;
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (SIM_ENTER("PostMessageW", L"")) {
        SetLastError(1816);  // ERROR_NOT_ENOUGH_QUOTA: the queue is full
        return FALSE;
    }
    if (!W().Post(hWnd, Msg, wParam, lParam)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    SIM_ENTER("SendMessageW", L"");
    return W().Send(hWnd, Msg, wParam, lParam);
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    if (SIM_ENTER("SetTimer", L"")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    Windows& w = W();
    sim::Window* win = w.Find(hWnd);
    if (!win || win->pid != SelfPid()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Windows raises periods below USER_TIMER_MINIMUM to it and caps them at
    // USER_TIMER_MAXIMUM.
    UINT period = std::min<UINT>(std::max<UINT>(uElapse, USER_TIMER_MINIMUM), USER_TIMER_MAXIMUM);
    uint64_t due = Machine::Current().Now() + period;
    // A window's timer answers a value that is not 0 on success, even for identifier 0.
    UINT_PTR answer = nIDEvent ? nIDEvent : 1;
    for (auto& t : w.timers) {
        if (t.hwnd == hWnd && t.id == nIDEvent) {
            t.period = period;
            t.proc = lpTimerFunc;
            t.due = due;
            return answer;
        }
    }
    w.timers.push_back({hWnd, nIDEvent, period, lpTimerFunc, due, SelfPid()});
    return answer;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    SIM_ENTER("KillTimer", L"");
    auto& timers = W().timers;
    auto it = std::find_if(timers.begin(), timers.end(), [&](const sim::Timer& t) {
        return t.hwnd == hWnd && t.id == uIDEvent && t.pid == SelfPid();
    });
    if (it == timers.end()) {
        SetLastError(1402);  // ERROR_INVALID_TIMER_ID
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR) {
    SIM_ENTER("FindWindowW", lpClassName ? lpClassName : L"");
    return lpClassName ? W().FindByClass(lpClassName) : nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    // A failure on demand is the window destroyed since the caller found it.
    bool vanished = SIM_ENTER("GetWindowThreadProcessId", L"");
    sim::Window* win = vanished ? nullptr : W().Find(hWnd);
    if (!win) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) {
        *lpdwProcessId = win->pid;
    }
    return win->pid + 1;  // one thread per process; its id is not used by the product
}

BOOL WINAPI GetWindowRect(HWND hWnd, RECT* lpRect) {
    // A failure on demand is the window destroyed since the caller found it.
    bool vanished = SIM_ENTER("GetWindowRect", L"");
    sim::Window* win = vanished ? nullptr : W().Find(hWnd);
    if (!win || !lpRect) {
        SetLastError(win ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = win->rect;
    return TRUE;
}
