// What the Wine tests need of "another program": find the agent's window by its class,
// post it WM_CLOSE, and wait for it. Test code: never shipped.
//   wintool count CLASS            prints the number of top-level windows of the class
//   wintool wait CLASS MS          waits up to MS milliseconds for one; exit 0 if found
//   wintool close CLASS            posts WM_CLOSE to the first; exit 0 if there was one
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

struct Search {
    const wchar_t* className;
    int count;
    HWND first;
};

BOOL CALLBACK Visit(HWND hwnd, LPARAM lParam) {
    auto* s = reinterpret_cast<Search*>(lParam);
    wchar_t name[256];
    if (GetClassNameW(hwnd, name, 256) && std::wcscmp(name, s->className) == 0) {
        if (!s->first) {
            s->first = hwnd;
        }
        ++s->count;
    }
    return TRUE;
}

Search Find(const wchar_t* className) {
    Search s{className, 0, nullptr};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: wintool count|wait|close CLASS [MS]\n");
        return 2;
    }
    const wchar_t* verb = argv[1];
    const wchar_t* className = argv[2];
    if (std::wcscmp(verb, L"count") == 0) {
        std::printf("%d\n", Find(className).count);
        return 0;
    }
    if (std::wcscmp(verb, L"wait") == 0 && argc > 3) {
        DWORD limit = static_cast<DWORD>(_wtoi(argv[3]));
        for (DWORD waited = 0; waited <= limit; waited += 50) {
            if (Find(className).count) {
                return 0;
            }
            Sleep(50);
        }
        return 1;
    }
    if (std::wcscmp(verb, L"close") == 0) {
        Search s = Find(className);
        return s.first && PostMessageW(s.first, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    return 2;
}
