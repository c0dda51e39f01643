// A program with windows on the desktop for korva-record's test under Wine: two
// overlapping top-level windows and a child process without windows, for a given time.
// Test code: never shipped.
//   showwindows SECONDS            the windows, and a child that lives as long
//   showwindows --child SECONDS    the child: no window, only time
#include <windows.h>

#include <cwchar>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER || message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"--child") == 0) {
        Sleep(static_cast<DWORD>(_wtoi(argv[2])) * 1000);
        return 0;
    }
    if (argc != 2) {
        return 2;
    }
    const int seconds = _wtoi(argv[1]);

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t line[MAX_PATH + 64];
    std::swprintf(line, sizeof line / sizeof line[0], L"\"%ls\" --child %d", self, seconds);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return 3;
    }
    CloseHandle(pi.hThread);

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"korva-test-window";
    RegisterClassExW(&wc);
    HWND first = CreateWindowExW(0, wc.lpszClassName, L"first", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 100, 100, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    HWND second = CreateWindowExW(0, wc.lpszClassName, L"second", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  300, 250, 500, 350, nullptr, nullptr, wc.hInstance, nullptr);
    if (!first || !second) {
        return 4;
    }
    SetTimer(first, 1, static_cast<UINT>(seconds) * 1000, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    return 0;
}
