// Test double of the power-management library for the agent and korva-record under Wine,
// whose own library leaves most of these calls unimplemented. It keeps its schemes in a text file
// that the test writes before a run and reads after it; the path comes from the
// environment variable KORVA_POWER_STORE. Test code: never shipped.
//
// Lines of the store:
//   scheme {GUID}                         a scheme, in enumeration order
//   active {GUID}                         the active scheme (absent: none)
//   ac|dc {SCHEME} {SUBGROUP} {SETTING} N a mains or battery value index
//   default {PERSONALITY} {SUBGROUP} {SETTING} N   a battery default
//   fail NAME                             every call of that function fails
//   activated {GUID} [R]                  appended on every activation, in order; R is
//                                         the driver's count of requests then (below)
//   wrote ac|dc {SCHEME} {SUBGROUP} {SETTING} N   appended on every value written
// The writes and activations thus stand in the order in which they were made.
//
// Programs share the store: each call holds a named mutex while it reads and rewrites
// it, and a rewrite replaces the file whole, so that a program ended in the middle of a
// call leaves the store as it was before or after that call. Each call also sets the
// named event "korva-test-power-call" when a test program has created it, so that a test
// can act at the moment the agent reaches its power settings.
//
// With KORVA_TICK_FILE set (the file in which the driver keeps its count of requests,
// one in each tick in which the agent works), an activation notes that count, which is
// the tick that made it: a test watching the store from outside may see it ticks later.
//
// With KORVA_LOADED_FILE set, the library writes that file when it is loaded, before the
// program's own code runs: the test then knows that Wine's part of the start is over,
// which on a loaded machine may take minutes, and that what follows is the program's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "number_file.h"

namespace {

// Holds the store's mutex for one call. A holder that was ended leaves the mutex
// abandoned, and the store whole: the next caller takes it over.
class StoreLock {
public:
    StoreLock() : mutex_(CreateMutexW(nullptr, FALSE, L"korva-test-power-store")) {
        if (mutex_) {
            WaitForSingleObject(mutex_, INFINITE);
        }
        if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"korva-test-power-call")) {
            SetEvent(event);
            CloseHandle(event);
        }
    }
    ~StoreLock() {
        if (mutex_) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    HANDLE mutex_;
};

struct Line {
    std::string kind;
    std::vector<std::string> words;
};

std::string StorePath() {
    const char* p = std::getenv("KORVA_POWER_STORE");
    return p ? p : "";
}

std::vector<Line> Load() {
    std::vector<Line> lines;
    FILE* f = std::fopen(StorePath().c_str(), "r");
    if (!f) {
        return lines;
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) {
        Line line;
        for (char* w = std::strtok(buf, " \t\r\n"); w; w = std::strtok(nullptr, " \t\r\n")) {
            if (line.kind.empty()) {
                line.kind = w;
            } else {
                line.words.push_back(w);
            }
        }
        if (!line.kind.empty()) {
            lines.push_back(line);
        }
    }
    std::fclose(f);
    return lines;
}

void Save(const std::vector<Line>& lines) {
    std::string path = StorePath(), temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        return;
    }
    for (const Line& l : lines) {
        std::fputs(l.kind.c_str(), f);
        for (const std::string& w : l.words) {
            std::fputc(' ', f);
            std::fputs(w.c_str(), f);
        }
        std::fputc('\n', f);
    }
    std::fclose(f);
    MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string Text(const GUID* g) {
    if (!g) {
        return "{00000000-0000-0000-0000-000000000000}";
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g->Data1), g->Data2, g->Data3, g->Data4[0],
                  g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6],
                  g->Data4[7]);
    return buf;
}

bool Parse(const std::string& s, GUID* g) {
    unsigned long d1;
    unsigned d2, d3, b[8];
    if (std::sscanf(s.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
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

bool Fails(const std::vector<Line>& lines, const char* name) {
    for (const Line& l : lines) {
        if (l.kind == "fail" && !l.words.empty() && l.words[0] == name) {
            return true;
        }
    }
    return false;
}

bool SchemeExists(const std::vector<Line>& lines, const std::string& scheme) {
    for (const Line& l : lines) {
        if (l.kind == "scheme" && !l.words.empty() &&
            _stricmp(l.words[0].c_str(), scheme.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

DWORD WriteIndex(const char* kind, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                 DWORD value, const char* name) {
    StoreLock lock;
    std::vector<Line> lines = Load();
    if (Fails(lines, name)) {
        return ERROR_ACCESS_DENIED;
    }
    std::string s = Text(scheme), g = Text(subgroup), k = Text(setting);
    if (!SchemeExists(lines, s)) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::string v = std::to_string(value);
    lines.push_back({"wrote", {kind, s, g, k, v}});
    for (Line& l : lines) {
        if (l.kind == kind && l.words.size() == 4 && l.words[0] == s && l.words[1] == g &&
            l.words[2] == k) {
            l.words[3] = v;
            Save(lines);
            return ERROR_SUCCESS;
        }
    }
    lines.push_back({kind, {s, g, k, v}});
    Save(lines);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        WriteFileNumber(std::getenv("KORVA_LOADED_FILE"), GetCurrentProcessId());
    }
    return TRUE;
}

extern "C" {

__declspec(dllexport) DWORD WINAPI PowerGetActiveScheme(HKEY, GUID** active) {
    StoreLock lock;
    std::vector<Line> lines = Load();
    if (Fails(lines, "PowerGetActiveScheme") || !active) {
        return ERROR_ACCESS_DENIED;
    }
    for (const Line& l : lines) {
        GUID g;
        if (l.kind == "active" && !l.words.empty() && Parse(l.words[0], &g)) {
            *active = static_cast<GUID*>(LocalAlloc(LPTR, sizeof(GUID)));
            if (!*active) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            **active = g;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

__declspec(dllexport) DWORD WINAPI PowerSetActiveScheme(HKEY, const GUID* scheme) {
    StoreLock lock;
    std::vector<Line> lines = Load();
    if (Fails(lines, "PowerSetActiveScheme")) {
        return ERROR_ACCESS_DENIED;
    }
    std::string s = Text(scheme);
    if (!SchemeExists(lines, s)) {
        return ERROR_FILE_NOT_FOUND;
    }
    bool replaced = false;
    for (Line& l : lines) {
        if (l.kind == "active") {
            l.words = {s};
            replaced = true;
        }
    }
    if (!replaced) {
        lines.push_back({"active", {s}});
    }
    std::vector<std::string> activated = {s};
    if (const char* tick = std::getenv("KORVA_TICK_FILE")) {
        activated.push_back(std::to_string(FileNumber(tick)));
    }
    lines.push_back({"activated", activated});
    Save(lines);
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    PowerReadDCDefaultIndex(HKEY, const GUID* personality, const GUID* subgroup,
                            const GUID* setting, DWORD* value) {
    StoreLock lock;
    std::vector<Line> lines = Load();
    if (Fails(lines, "PowerReadDCDefaultIndex") || !value) {
        return ERROR_ACCESS_DENIED;
    }
    std::string p = Text(personality), g = Text(subgroup), k = Text(setting);
    for (const Line& l : lines) {
        if (l.kind == "default" && l.words.size() == 4 && l.words[0] == p && l.words[1] == g &&
            l.words[2] == k) {
            *value = static_cast<DWORD>(std::strtoul(l.words[3].c_str(), nullptr, 10));
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

__declspec(dllexport) DWORD WINAPI
    PowerReadDCValueIndex(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                          DWORD* value) {
    StoreLock lock;
    std::vector<Line> lines = Load();
    if (Fails(lines, "PowerReadDCValueIndex") || !value) {
        return ERROR_ACCESS_DENIED;
    }
    std::string s = Text(scheme), g = Text(subgroup), k = Text(setting);
    if (!SchemeExists(lines, s)) {
        return ERROR_FILE_NOT_FOUND;
    }
    for (const Line& l : lines) {
        if (l.kind == "dc" && l.words.size() == 4 && l.words[0] == s && l.words[1] == g &&
            l.words[2] == k) {
            *value = static_cast<DWORD>(std::strtoul(l.words[3].c_str(), nullptr, 10));
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

// The battery's state is Wine's own: the system call behind the query, which reads the
// Linux power-supply folder.
__declspec(dllexport) LONG WINAPI CallNtPowerInformation(int level, void* input, ULONG inputSize,
                                                         void* output, ULONG outputSize) {
    typedef LONG(WINAPI * System)(int, void*, ULONG, void*, ULONG);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    System call = ntdll ? reinterpret_cast<System>(
                              reinterpret_cast<void*>(GetProcAddress(ntdll, "NtPowerInformation")))
                        : nullptr;
    return call ? call(level, input, inputSize, output, outputSize)
                : static_cast<LONG>(0xC0000002L);  // not implemented
}

__declspec(dllexport) DWORD WINAPI
    PowerWriteDCValueIndex(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                           DWORD value) {
    return WriteIndex("dc", scheme, subgroup, setting, value, "PowerWriteDCValueIndex");
}

__declspec(dllexport) DWORD WINAPI
    PowerWriteACValueIndex(HKEY, const GUID* scheme, const GUID* subgroup, const GUID* setting,
                           DWORD value) {
    return WriteIndex("ac", scheme, subgroup, setting, value, "PowerWriteACValueIndex");
}

__declspec(dllexport) DWORD WINAPI
    PowerEnumerate(HKEY, const GUID* scheme, const GUID* subgroup, DWORD access, ULONG index,
                   UCHAR* buffer, DWORD* size) {
    StoreLock lock;
    std::vector<Line> lines = Load();
    if (Fails(lines, "PowerEnumerate")) {
        return ERROR_ACCESS_DENIED;
    }
    if (scheme || subgroup || access != 16 || !size) {
        return ERROR_INVALID_PARAMETER;  // only the scheme listing is kept here
    }
    ULONG n = 0;
    for (const Line& l : lines) {
        GUID g;
        if (l.kind == "scheme" && !l.words.empty() && Parse(l.words[0], &g)) {
            if (n++ == index) {
                if (!buffer || *size < sizeof(GUID)) {
                    *size = sizeof(GUID);
                    return ERROR_MORE_DATA;
                }
                std::memcpy(buffer, &g, sizeof g);
                *size = sizeof(GUID);
                return ERROR_SUCCESS;
            }
        }
    }
    return ERROR_NO_MORE_ITEMS;
}

typedef BOOLEAN(CALLBACK* SchemeCallback)(UINT, DWORD, LPWSTR, DWORD, LPWSTR, void*, LPARAM);

__declspec(dllexport) BOOLEAN WINAPI EnumPwrSchemes(SchemeCallback callback, LPARAM context) {
    StoreLock lock;
    std::vector<Line> lines = Load();
    if (Fails(lines, "EnumPwrSchemes") || !callback) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    UINT index = 0;
    WCHAR name[] = L"scheme";
    WCHAR description[] = L"";
    for (const Line& l : lines) {
        if (l.kind == "scheme") {
            if (!callback(index++, sizeof name, name, sizeof description, description, nullptr,
                          context)) {
                break;
            }
        }
    }
    return TRUE;
}

}  // extern "C"
