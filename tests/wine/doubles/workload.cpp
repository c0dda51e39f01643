// A program on the screen for the agent under Wine: the test's stand-in for a game, a
// browser or any other application. It shows the windows and starts the children that
// its command file asks for, and ends when told to. Test code: never shipped.
//
//   workload FOLDER NAME
//
// It writes FOLDER\NAME.pid (its process id) at start and reads FOLDER\NAME.cmd, which
// the test rewrites whole (write and rename) whenever the program should change:
//   gen N                  the generation of this command, acknowledged when it is done
//   window KEY L T R B     a window that should be open, with its screen rectangle; a
//                          window opened later lies above the earlier ones
//   child NAME             a child that should have been started (once): the same
//                          program with the same folder and the name NAME
//   end                    end the process
// After carrying a command out it writes N to FOLDER\NAME.ack.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 10;
const wchar_t kWindowClass[] = L"korva-test-workload";

std::wstring g_folder, g_name, g_self;
std::map<std::wstring, HWND> g_windows;
std::set<std::wstring> g_children;
long g_gen = -1;

// Whole-file writes through a rename, so that the test never reads half a file.
void WriteFileAtomically(const std::wstring& path, const std::string& text) {
    std::wstring temp = path + L".tmp";
    FILE* f = _wfopen(temp.c_str(), L"wb");
    if (!f) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring Widen(const char* text) {
    std::wstring out;
    for (; *text; ++text) {
        out.push_back(static_cast<unsigned char>(*text));
    }
    return out;
}

void StartChild(const std::wstring& name) {
    std::wstring command = L"\"" + g_self + L"\" \"" + g_folder + L"\" " + name;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(g_self.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

void Apply(HINSTANCE instance) {
    FILE* f = _wfopen((g_folder + L"\\" + g_name + L".cmd").c_str(), L"r");
    if (!f) {
        return;
    }
    long gen = -1;
    bool end = false;
    std::map<std::wstring, RECT> windows;
    std::vector<std::wstring> order, children;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        char key[128];
        long l, t, r, b;
        if (std::sscanf(line, "gen %ld", &gen) == 1) {
            continue;
        }
        if (std::sscanf(line, "window %127s %ld %ld %ld %ld", key, &l, &t, &r, &b) == 5) {
            windows[Widen(key)] = RECT{l, t, r, b};
            order.push_back(Widen(key));
        } else if (std::sscanf(line, "child %127s", key) == 1) {
            children.push_back(Widen(key));
        } else if (std::strncmp(line, "end", 3) == 0) {
            end = true;
        }
    }
    std::fclose(f);
    if (gen == g_gen) {
        return;
    }
    for (auto it = g_windows.begin(); it != g_windows.end();) {
        if (!windows.count(it->first)) {
            DestroyWindow(it->second);
            it = g_windows.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::wstring& key : order) {
        if (g_windows.count(key)) {
            continue;
        }
        const RECT& r = windows[key];
        HWND hwnd = CreateWindowExW(0, kWindowClass, key.c_str(), WS_POPUP | WS_VISIBLE, r.left,
                                    r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                    instance, nullptr);
        if (hwnd) {
            SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            g_windows[key] = hwnd;
        }
    }
    for (const std::wstring& child : children) {
        if (g_children.insert(child).second) {
            StartChild(child);
        }
    }
    // The windows are on the screen before the test hears that they are.
    GdiFlush();
    g_gen = gen;
    WriteFileAtomically(g_folder + L"\\" + g_name + L".ack", std::to_string(gen));
    if (end) {
        ExitProcess(0);
    }
}

HINSTANCE g_instance;

void CALLBACK Poll(HWND, UINT, UINT_PTR, DWORD) {
    Apply(g_instance);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: workload FOLDER NAME\n");
        return 2;
    }
    g_folder = argv[1];
    g_name = argv[2];
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    g_self = self;
    g_instance = GetModuleHandleW(nullptr);

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = g_instance;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);

    WriteFileAtomically(g_folder + L"\\" + g_name + L".pid", std::to_string(GetCurrentProcessId()));
    Apply(g_instance);
    SetTimer(nullptr, kPollTimer, kPollMs, Poll);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    return 0;
}
