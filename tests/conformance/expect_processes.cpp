// Kernel objects and processes: the single-instance mutex, sessions, process snapshots
// as the descendant walk reads them, and programs started through the shell and waited
// for as Setup does.
#include <cstring>
#include <cwctype>
#include <set>
#include <vector>

#include "conformance/expectations.h"

namespace conformance {

namespace {

const WCHAR kMutex[] = L"KorvaConformance-{5A0E7C1B-33D2-4F6A-9E1D-0C8B7A6F5E41}";
const WCHAR kMutexOtherCase[] = L"korvaconformance-{5a0e7c1b-33d2-4f6a-9e1d-0c8b7a6f5e41}";

struct Entry {
    DWORD pid;
    DWORD parent;
    std::wstring file;
};

// Every entry of a fresh process snapshot.
std::vector<Entry> Snapshot(Checks& c) {
    std::vector<Entry> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (!CHECK(c, snapshot != INVALID_HANDLE_VALUE)) {
        return entries;
    }
    PROCESSENTRY32W entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        entries.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    CHECK_EQ(c, GetLastError(), ERROR_NO_MORE_FILES);
    CHECK(c, CloseHandle(snapshot));
    return entries;
}

std::set<DWORD> ChildrenOf(const std::vector<Entry>& entries, DWORD parent) {
    std::set<DWORD> children;
    for (const Entry& e : entries) {
        if (e.parent == parent && e.pid != parent) {
            children.insert(e.pid);
        }
    }
    return children;
}

std::wstring FileNameOf(const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool SameTextNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) {
            return false;
        }
    }
    return true;
}

std::wstring OwnPath() {
    WCHAR path[1024];
    DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    return std::wstring(path, n < 1024 ? n : 0);
}

// Failures are asked to show no message box: nobody is there to close it.
HANDLE Start(const Program& program, SHELLEXECUTEINFOW* info) {
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    info->fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info->lpVerb = L"open";
    info->lpFile = program.file.c_str();
    info->lpParameters = program.parameters.c_str();
    info->nShow = SW_HIDE;
    return ShellExecuteExW(info) ? info->hProcess : nullptr;
}

}  // namespace

void Pause(Checks& c, DWORD ms) {
    HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    if (CHECK(c, self != nullptr)) {
        CHECK_EQ(c, WaitForSingleObject(self, ms), WAIT_TIMEOUT);
        CHECK(c, CloseHandle(self));
    }
}

void ExpectNamedMutex(Checks& c) {
    c.Area("named mutex");
    // The agent tells a second start by the last error alone, so a new mutex must not
    // leave an earlier ERROR_ALREADY_EXISTS in place.
    SetLastError(ERROR_ALREADY_EXISTS);
    HANDLE first = CreateMutexW(nullptr, FALSE, kMutex);
    CHECK(c, first != nullptr);
    CHECK(c, GetLastError() != ERROR_ALREADY_EXISTS);
    HANDLE second = CreateMutexW(nullptr, FALSE, kMutex);
    CHECK(c, second != nullptr && second != first);
    CHECK_EQ(c, GetLastError(), ERROR_ALREADY_EXISTS);
    // Object names are compared with their case.
    HANDLE other = CreateMutexW(nullptr, FALSE, kMutexOtherCase);
    CHECK(c, other != nullptr);
    CHECK(c, GetLastError() != ERROR_ALREADY_EXISTS);
    CHECK(c, CloseHandle(other));
    // The object lives while any handle does, and goes with the last one.
    CHECK(c, CloseHandle(first));
    HANDLE third = CreateMutexW(nullptr, FALSE, kMutex);
    CHECK_EQ(c, GetLastError(), ERROR_ALREADY_EXISTS);
    CHECK(c, CloseHandle(third));
    CHECK(c, CloseHandle(second));
    HANDLE fresh = CreateMutexW(nullptr, FALSE, kMutex);
    CHECK(c, fresh != nullptr);
    CHECK(c, GetLastError() != ERROR_ALREADY_EXISTS);
    CHECK(c, CloseHandle(fresh));
}

void ExpectSessions(Checks& c) {
    c.Area("sessions and processes");
    // The runs start in the console's session, as a user's program does.
    DWORD session = 0xFFFF;
    CHECK(c, ProcessIdToSessionId(GetCurrentProcessId(), &session));
    CHECK_EQ(c, session, WTSGetActiveConsoleSessionId());
    // The idle process cannot be opened.
    SetLastError(0);
    CHECK(c, OpenProcess(PROCESS_ALL_ACCESS, TRUE, 0) == nullptr);
    CHECK_EQ(c, GetLastError(), ERROR_INVALID_PARAMETER);

    // The performance counter moves with the time that passes.
    LARGE_INTEGER frequency;
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    CHECK(c, QueryPerformanceFrequency(&frequency));
    CHECK(c, frequency.QuadPart > 0);
    CHECK(c, QueryPerformanceCounter(&before));
    Pause(c, 200);
    CHECK(c, QueryPerformanceCounter(&after));
    if (frequency.QuadPart > 0) {
        LONGLONG ms = (after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart;
        CHECK(c, ms >= 190 && ms < 5000);
    }
}

void ExpectProcessSnapshots(Checks& c) {
    c.Area("process snapshots");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (!CHECK(c, snapshot != INVALID_HANDLE_VALUE)) {
        return;
    }
    // A record whose size is not set is refused.
    PROCESSENTRY32W entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry - 4;
    CHECK(c, !Process32FirstW(snapshot, &entry));
    // Reading to the end, then from the start again.
    entry.dwSize = sizeof entry;
    CHECK(c, Process32FirstW(snapshot, &entry));
    DWORD firstPid = entry.th32ProcessID;
    CHECK_EQ(c, entry.dwSize, sizeof entry);
    int count = 1;
    while (Process32NextW(snapshot, &entry)) {
        ++count;
    }
    CHECK_EQ(c, GetLastError(), ERROR_NO_MORE_FILES);
    CHECK(c, !Process32NextW(snapshot, &entry));
    CHECK(c, count > 1);
    CHECK(c, Process32FirstW(snapshot, &entry));
    CHECK_EQ(c, entry.th32ProcessID, firstPid);
    CHECK(c, CloseHandle(snapshot));

    // The program itself is listed once, by the file name of its image.
    int self = 0;
    for (const Entry& e : Snapshot(c)) {
        if (e.pid == GetCurrentProcessId()) {
            ++self;
            CHECK(c, SameTextNoCase(e.file, FileNameOf(OwnPath())));
        }
    }
    CHECK_EQ(c, self, 1);
}

void ExpectShellAndWaits(Checks& c, const Environment& env) {
    c.Area("shell and waits");
    const DWORD me = GetCurrentProcessId();
    std::set<DWORD> before = ChildrenOf(Snapshot(c), me);

    // A program started with its process handle kept: it runs until terminated.
    SHELLEXECUTEINFOW info;
    HANDLE running = Start(env.runsOn, &info);
    if (!CHECK(c, running != nullptr)) {
        return;
    }
    CHECK(c, reinterpret_cast<INT_PTR>(info.hInstApp) > 32);
    CHECK_EQ(c, WaitForSingleObject(running, 100), WAIT_TIMEOUT);
    // A snapshot taken now lists it as the program's child; the earlier one did not.
    std::set<DWORD> during = ChildrenOf(Snapshot(c), me);
    int added = 0;
    for (DWORD pid : during) {
        added += before.count(pid) ? 0 : 1;
    }
    CHECK_EQ(c, added, 1);
    DWORD child = 0;
    for (DWORD pid : during) {
        child = before.count(pid) ? child : pid;
    }
    // The agent opens the processes it tracks with every right; a process of the same
    // user grants them.
    HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, TRUE, child);
    CHECK(c, opened != nullptr);
    if (opened) {
        CHECK(c, CloseHandle(opened));
    }
    CHECK(c, TerminateProcess(running, 0));
    CHECK_EQ(c, WaitForSingleObject(running, 10000), WAIT_OBJECT_0);
    // A wait on an ended process ends at once. (Terminating it again fails with
    // ERROR_ACCESS_DENIED on Windows; Wine answers success.)
    CHECK_EQ(c, WaitForSingleObject(running, 0), WAIT_OBJECT_0);
    // The ended process is gone from new snapshots, though its handle is still open.
    CHECK(c, ChildrenOf(Snapshot(c), me) == before);
    CHECK(c, CloseHandle(running));

    // A program that ends by itself signals its handle.
    HANDLE quick = Start(env.endsSoon, &info);
    if (CHECK(c, quick != nullptr)) {
        CHECK_EQ(c, WaitForSingleObject(quick, 20000), WAIT_OBJECT_0);
        CHECK(c, CloseHandle(quick));
    }

    // Files that cannot be opened: no process, a shell error, and the last error.
    Program missing = {OwnPath() + L".missing", L""};
    CHECK(c, Start(missing, &info) == nullptr);
    CHECK_EQ(c, GetLastError(), ERROR_FILE_NOT_FOUND);
    CHECK_EQ(c, reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_FNF);
    CHECK(c, info.hProcess == nullptr);
    // For a type that no program opens, the documented last error is
    // ERROR_NO_ASSOCIATION; Wine tries to run the file and answers ERROR_BAD_EXE_FORMAT.
    // Both report SE_ERR_NOASSOC.
    Program unassociated = {env.unassociatedFile, L""};
    CHECK(c, Start(unassociated, &info) == nullptr);
    CHECK_EQ(c, reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_NOASSOC);
    // A program opened without a handle asked for: success is a value above 32.
    CHECK(c, reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", env.endsSoon.file.c_str(),
                                                     env.endsSoon.parameters.c_str(), nullptr,
                                                     SW_HIDE)) > 32);
}

void ExpectFiles(Checks& c) {
    c.Area("files");
    // The program's own path, and the size protocol of a buffer that is too short.
    WCHAR path[1024];
    std::memset(path, 0, sizeof path);
    DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    CHECK(c, length > 0 && length < 1024);
    CHECK_EQ(c, path[length], 0);
    std::wstring own(path, length < 1024 ? length : 0);
    size_t cut = own.rfind(L'\\');
    if (!CHECK(c, cut != std::wstring::npos)) {
        return;
    }
    WCHAR shortBuffer[1024];
    SetLastError(0);
    CHECK_EQ(c, GetModuleFileNameW(nullptr, shortBuffer, length), length);
    CHECK_EQ(c, GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    CHECK_EQ(c, GetModuleFileNameW(nullptr, shortBuffer, length + 1), length);

    // The Windows directory and the system folder: too small a buffer answers the size
    // it needs.
    WCHAR windows[MAX_PATH];
    UINT chars = GetWindowsDirectoryW(windows, MAX_PATH);
    CHECK(c, chars > 0 && chars < MAX_PATH);
    CHECK_EQ(c, GetWindowsDirectoryW(windows, chars), chars + 1);
    CHECK_EQ(c, GetWindowsDirectoryW(windows, chars + 1), chars);
    WCHAR system[MAX_PATH];
    chars = GetSystemDirectoryW(system, MAX_PATH);
    CHECK(c, chars > 0 && chars < MAX_PATH);
    CHECK_EQ(c, GetSystemDirectoryW(system, chars), chars + 1);
    CHECK_EQ(c, GetSystemDirectoryW(system, chars + 1), chars);

    // Searching for one exact name.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(own.c_str(), &found);
    if (CHECK(c, search != INVALID_HANDLE_VALUE)) {
        CHECK(c, SameTextNoCase(found.cFileName, own.substr(cut + 1)));
        CHECK_EQ(c, found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0);
        CHECK(c, FindClose(search));
    }
    std::wstring folder = own.substr(0, cut);
    CHECK(c, FindFirstFileW((folder + L"\\data\\f00.msi").c_str(), &found) == INVALID_HANDLE_VALUE);
    CHECK_EQ(c, GetLastError(), ERROR_PATH_NOT_FOUND);
    CHECK(c, FindFirstFileW((folder + L"\\f00.msi").c_str(), &found) == INVALID_HANDLE_VALUE);
    CHECK_EQ(c, GetLastError(), ERROR_FILE_NOT_FOUND);

    // The interface language, looked up by name in kernel32 as Setup does.
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (!CHECK(c, kernel != nullptr)) {
        return;
    }
    FARPROC found32 = GetProcAddress(kernel, "GetUserDefaultUILanguage");
    if (CHECK(c, found32 != nullptr)) {
        typedef LANGID(WINAPI * UILanguageFn)();
        auto fn = reinterpret_cast<UILanguageFn>(reinterpret_cast<void (*)()>(found32));
        CHECK_EQ(c, fn(), GetUserDefaultUILanguage());
    }
    CHECK(c, GetProcAddress(kernel, "KorvaNoSuchExport") == nullptr);
    CHECK_EQ(c, GetLastError(), 127);  // ERROR_PROC_NOT_FOUND

    // The restriction of the library search, looked up as Setup does. Only refusals are
    // tried here: a flag that takes effect would change how this program loads libraries.
    FARPROC restriction = GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (CHECK(c, restriction != nullptr)) {
        typedef BOOL(WINAPI * DefaultDllDirectoriesFn)(DWORD);
        auto fn =
            reinterpret_cast<DefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(restriction));
        for (DWORD refused : {0x00000000u, 0x80000000u, 0x00000801u}) {
            SetLastError(0);
            CHECK_EQ(c, fn(refused), FALSE);
            CHECK_EQ(c, GetLastError(), ERROR_INVALID_PARAMETER);
        }
    }
}

}  // namespace conformance
