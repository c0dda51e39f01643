// What the Wine tests need of "another program": find the agent's window by its class,
// post it WM_CLOSE, and wait for it; tell it what Windows would broadcast; open the
// driver's device; end the agent at a chosen moment. Test code: never shipped.
//   wintool count CLASS            prints the number of top-level windows of the class
//   wintool wait CLASS MS          waits up to MS milliseconds for one; exit 0 if found
//   wintool close CLASS            posts WM_CLOSE to the first; exit 0 if there was one
//   wintool power CLASS            sends the first the power status change broadcast
//   wintool activate GUID          makes GUID the active scheme through powrprof.dll
//   wintool notify CLASS GUID N    sends the first a power setting change of setting GUID
//                                  with the value N, its record in the window's process
//   wintool device MS              waits up to MS milliseconds for \\.\KORVA; prints the
//                                  scale it answers
//   wintool presence               makes the test driver name its device or not, as its
//                                  "Absent" value says; prints "present" or "absent"
//   wintool status                 prints the AC line status and the battery flag that the
//                                  system reports
//   wintool adapters               prints the device path and description of every
//                                  display adapter interface, one adapter a line
//   wintool kill EVENT US MS READY (CLASS | start PROGRAM)
//                                  ends the first window's process, or a program it starts
//                                  itself, US microseconds after the named event is next
//                                  set (waiting MS milliseconds at most); writes the file
//                                  READY once it waits; prints what it did
//   wintool point X Y              prints what the agent's grid walk meets at the point:
//                                  the window's class, whether it is the base desktop
//                                  window or the shell's window, its owner's id, image
//                                  and parent, and how many processes name the owner as
//                                  their parent; then the same for the shell's window
//                                  and for a taskbar ("Shell_TrayWnd"), when there are
//   wintool console READY PROGRAM [ARGUMENTS...]
//                                  starts the program in a console of its own, as a
//                                  person's double click would, writes its process id to
//                                  the file READY, waits for it to end and exits with its
//                                  exit code
//   wintool ctrl PID c|break       in the console of process PID, what the keys Ctrl+C or
//                                  Ctrl+Break send every program of the console
//   wintool closeconsole PID       closes the console window of process PID as its close
//                                  button does; prints the window's class
//   wintool span EVENT OTHER QUIET MS READY
//                                  prints the microseconds from the next setting of EVENT
//                                  to the last setting of either event before a quiet
//                                  QUIET milliseconds
#include <windows.h>
// windows.h first: the device installation header builds on it.
#include <setupapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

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

bool ParseGuid(const wchar_t* text, GUID* g) {
    unsigned long d1;
    unsigned d2, d3, b[8];
    if (std::swscanf(text, L"{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1],
                     &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
        return false;
    }
    g->Data1 = d1;
    g->Data2 = static_cast<WORD>(d2);
    g->Data3 = static_cast<WORD>(d3);
    for (int i = 0; i < 8; ++i) {
        g->Data4[i] = static_cast<BYTE>(b[i]);
    }
    return true;
}

// The record of a power setting change as Windows hands it to a window: the setting,
// the length of its data, then the data.
struct SettingChange {
    GUID setting;
    DWORD length;
    DWORD value;
};

// Windows sends a power setting change with a pointer into the receiver's memory; another
// program can do the same only by putting the record there first.
int NotifySetting(HWND hwnd, const GUID& setting, DWORD value) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) {
        return 1;
    }
    SettingChange record{setting, sizeof(DWORD), value};
    void* remote =
        VirtualAllocEx(process, nullptr, sizeof record, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    int status = 1;
    if (remote && WriteProcessMemory(process, remote, &record, sizeof record, nullptr)) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(hwnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                                reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, 30000, &result)) {
            status = 0;
        }
    }
    if (remote) {
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return status;
}

int Activate(const wchar_t* text) {
    GUID scheme;
    HMODULE powrprof = LoadLibraryW(L"powrprof.dll");
    typedef DWORD(WINAPI * SetActive)(HKEY, const GUID*);
    auto set = powrprof ? reinterpret_cast<SetActive>(reinterpret_cast<void*>(
                              GetProcAddress(powrprof, "PowerSetActiveScheme")))
                        : nullptr;
    if (!ParseGuid(text, &scheme) || !set) {
        return 2;
    }
    return set(nullptr, &scheme) == ERROR_SUCCESS ? 0 : 1;
}

int WaitDevice(DWORD limit) {
    for (DWORD waited = 0; waited <= limit; waited += 50) {
        HANDLE h = CreateFileW(L"\\\\.\\KORVA", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD scale = 0, got = 0;
            BOOL ok = DeviceIoControl(h, 0x222804, nullptr, 0, &scale, sizeof scale, &got, nullptr);
            CloseHandle(h);
            if (ok) {
                std::printf("%lu\n", static_cast<unsigned long>(scale));
            } else {
                std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
            }
            return 0;
        }
        Sleep(50);
    }
    return 1;
}

// Makes the test driver give its device its name or take it away, as its "Absent" value
// says; prints "present" or "absent".
int FollowPresence() {
    HANDLE h = CreateFileW(L"\\\\.\\KORVA-TEST-CONTROL", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD named = 0, got = 0;
    BOOL ok = DeviceIoControl(h, 0x222808, nullptr, 0, &named, sizeof named, &got, nullptr);
    CloseHandle(h);
    if (!ok) {
        return 1;
    }
    std::printf("%s\n", named ? "present" : "absent");
    return 0;
}

int ListAdapters() {
    // {1CA05180-A699-450A-9A0C-DE4FBE3DDD89}, the display adapter interface class
    const GUID kInterface = {
        0x1CA05180, 0xA699, 0x450A, {0x9A, 0x0C, 0xDE, 0x4F, 0xBE, 0x3D, 0xDD, 0x89}};
    HDEVINFO set =
        SetupDiGetClassDevsW(&kInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return 1;
    }
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kInterface, i, &iface); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
        std::vector<BYTE> buffer(size + sizeof(WCHAR));
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof *detail;
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        wchar_t description[256] = L"";
        if (size && SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, &device)) {
            SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr,
                                              reinterpret_cast<BYTE*>(description),
                                              sizeof description - sizeof(WCHAR), nullptr);
            std::printf("%ls %ls\n", detail->DevicePath, description);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return 0;
}

LONGLONG Microseconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart * 1000000 / frequency.QuadPart;
}

void Ready(const wchar_t* path) {
    if (FILE* f = _wfopen(path, L"w")) {
        std::fclose(f);
    }
}

// terminate MS FILE PROGRAM [ARGUMENTS...]: starts the program and, MS milliseconds after
// FILE exists (the program has begun its work), ends it with TerminateProcess, as a crash
// or the task manager would; prints whether it was still running then.
int Terminate(int argc, wchar_t** argv) {
    if (argc < 5) {
        return 2;
    }
    std::wstring command;
    for (int i = 4; i < argc; ++i) {
        command += (i > 4 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(argv[4], &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return 1;
    }
    CloseHandle(pi.hThread);
    for (int waited = 0;
         waited < 120000 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES &&
         WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
         waited += 10) {
        Sleep(10);
    }
    const DWORD delay = static_cast<DWORD>(_wtoi(argv[2]));
    if (WaitForSingleObject(pi.hProcess, delay) == WAIT_OBJECT_0) {
        std::printf("ended before\n");
    } else {
        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, INFINITE);
        std::printf("terminated\n");
    }
    CloseHandle(pi.hProcess);
    return 0;
}

int Kill(int argc, wchar_t** argv) {
    if (argc < 7) {
        return 2;
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, argv[2]);
    LONGLONG delay = _wtoi64(argv[3]);
    DWORD limit = static_cast<DWORD>(_wtoi(argv[4]));
    HANDLE process = nullptr;
    if (std::wcscmp(argv[6], L"start") == 0 && argc > 7) {
        std::wstring command = L"\"" + std::wstring(argv[7]) + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        Ready(argv[5]);
        if (!CreateProcessW(argv[7], &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi)) {
            return 1;
        }
        CloseHandle(pi.hThread);
        process = pi.hProcess;
    } else {
        Search s = Find(argv[6]);
        DWORD pid = 0;
        if (s.first) {
            GetWindowThreadProcessId(s.first, &pid);
        }
        process = pid ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION,
                                    FALSE, pid)
                      : nullptr;
        Ready(argv[5]);
    }
    if (!event || !process) {
        return 1;
    }
    HANDLE both[2] = {event, process};
    DWORD woke = WaitForMultipleObjects(2, both, FALSE, limit);
    if (woke != WAIT_OBJECT_0) {
        std::printf(woke == WAIT_OBJECT_0 + 1 ? "ended before the event\n" : "no event\n");
        return 3;
    }
    LONGLONG start = Microseconds();
    while (Microseconds() - start < delay) {
    }
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    BOOL killed = TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, 30000);
    std::printf("%s after %lld us\n", running && killed ? "killed" : "ended before the kill",
                Microseconds() - start);
    return running && killed ? 0 : 4;
}

int Span(int argc, wchar_t** argv) {
    if (argc < 7) {
        return 2;
    }
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, argv[2]),
                        CreateEventW(nullptr, FALSE, FALSE, argv[3])};
    DWORD quiet = static_cast<DWORD>(_wtoi(argv[4]));
    DWORD limit = static_cast<DWORD>(_wtoi(argv[5]));
    Ready(argv[6]);
    if (WaitForSingleObject(events[0], limit) != WAIT_OBJECT_0) {
        std::printf("no event\n");
        return 3;
    }
    LONGLONG first = Microseconds(), last = first;
    while (WaitForMultipleObjects(2, events, FALSE, quiet) < WAIT_OBJECT_0 + 2) {
        last = Microseconds();
    }
    std::printf("%lld\n", last - first);
    return 0;
}

int StartInConsole(int argc, wchar_t** argv) {
    if (argc < 4) {
        return 2;
    }
    std::wstring command;
    for (int i = 3; i < argc; ++i) {
        command += (i > 3 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(argv[3], &command[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi)) {
        return 1;
    }
    CloseHandle(pi.hThread);
    // Written whole under another name first, so that a reader never finds half an id.
    std::wstring temp = std::wstring(argv[2]) + L".tmp";
    if (FILE* f = _wfopen(temp.c_str(), L"w")) {
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(pi.dwProcessId));
        std::fclose(f);
        MoveFileExW(temp.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Joins the console of process `pid`, leaving this program's own.
bool JoinConsole(DWORD pid) {
    FreeConsole();
    return AttachConsole(pid) != 0;
}

int SendCtrl(int argc, wchar_t** argv) {
    if (argc < 4) {
        return 2;
    }
    if (!JoinConsole(static_cast<DWORD>(_wtoi(argv[2])))) {
        return 1;
    }
    // The event goes to every program of the console, this one too: it must not end here.
    SetConsoleCtrlHandler(nullptr, TRUE);
    const DWORD event = std::wcscmp(argv[3], L"break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    const BOOL sent = GenerateConsoleCtrlEvent(event, 0);
    // Long enough for the event's delivery to this program too, which then ignores it.
    Sleep(500);
    return sent ? 0 : 1;
}

int CloseConsole(int argc, wchar_t** argv) {
    if (argc < 3) {
        return 2;
    }
    if (!JoinConsole(static_cast<DWORD>(_wtoi(argv[2])))) {
        return 1;
    }
    HWND window = GetConsoleWindow();
    FreeConsole();
    if (!window) {
        std::printf("no window\n");
        return 3;
    }
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    std::printf("%ls\n", name);
    return PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
}

// One line about a window: "LABEL class=C desktop=0|1 shell=0|1 pid=P image=I parent=Q
// children=N", or "LABEL none".
void Describe(const char* label, HWND window) {
    if (!window) {
        std::printf("%s none\n", label);
        return;
    }
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    std::wstring image = L"?";
    DWORD parent = 0;
    int children = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ProcessID == pid) {
                image = entry.szExeFile;
                parent = entry.th32ParentProcessID;
            } else if (entry.th32ParentProcessID == pid) {
                ++children;
            }
        }
        CloseHandle(snapshot);
    }
    std::printf("%s class=%ls desktop=%d shell=%d pid=%lu image=%ls parent=%lu children=%d\n",
                label, name, window == GetDesktopWindow() ? 1 : 0,
                window == GetShellWindow() ? 1 : 0, static_cast<unsigned long>(pid), image.c_str(),
                static_cast<unsigned long>(parent), children);
}

int Point(int argc, wchar_t** argv) {
    if (argc < 4) {
        return 2;
    }
    // Physical pixels, as the agent (declared DPI-aware) asks for them.
    SetProcessDPIAware();
    POINT point = {_wtoi(argv[2]), _wtoi(argv[3])};
    Describe("point", WindowFromPoint(point));
    Describe("shell", GetShellWindow());
    Describe("taskbar", FindWindowW(L"Shell_TrayWnd", nullptr));
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wintool VERB ARGUMENTS (see the source)\n");
        return 2;
    }
    const wchar_t* verb = argv[1];
    const wchar_t* className = argc > 2 ? argv[2] : L"";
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
    if (std::wcscmp(verb, L"power") == 0) {
        Search s = Find(className);
        DWORD_PTR result = 0;
        return s.first && SendMessageTimeoutW(s.first, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE,
                                              0, SMTO_NORMAL, 30000, &result)
                   ? 0
                   : 1;
    }
    if (std::wcscmp(verb, L"notify") == 0 && argc > 4) {
        Search s = Find(className);
        GUID setting;
        if (!s.first || !ParseGuid(argv[3], &setting)) {
            return 1;
        }
        return NotifySetting(s.first, setting, static_cast<DWORD>(_wtoi(argv[4])));
    }
    if (std::wcscmp(verb, L"activate") == 0 && argc > 2) {
        return Activate(argv[2]);
    }
    if (std::wcscmp(verb, L"presence") == 0) {
        return FollowPresence();
    }
    if (std::wcscmp(verb, L"device") == 0 && argc > 2) {
        return WaitDevice(static_cast<DWORD>(_wtoi(argv[2])));
    }
    if (std::wcscmp(verb, L"status") == 0) {
        SYSTEM_POWER_STATUS status;
        if (!GetSystemPowerStatus(&status)) {
            return 1;
        }
        std::printf("%u %u\n", status.ACLineStatus, status.BatteryFlag);
        return 0;
    }
    if (std::wcscmp(verb, L"adapters") == 0) {
        return ListAdapters();
    }
    if (std::wcscmp(verb, L"kill") == 0) {
        return Kill(argc, argv);
    }
    if (std::wcscmp(verb, L"terminate") == 0) {
        return Terminate(argc, argv);
    }
    if (std::wcscmp(verb, L"point") == 0) {
        return Point(argc, argv);
    }
    if (std::wcscmp(verb, L"console") == 0) {
        return StartInConsole(argc, argv);
    }
    if (std::wcscmp(verb, L"ctrl") == 0) {
        return SendCtrl(argc, argv);
    }
    if (std::wcscmp(verb, L"closeconsole") == 0) {
        return CloseConsole(argc, argv);
    }
    if (std::wcscmp(verb, L"span") == 0) {
        return Span(argc, argv);
    }
    return 2;
}
