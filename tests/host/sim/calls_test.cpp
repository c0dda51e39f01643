// The machine's call table: every call the machine answers is in it under its own name, each
// entry is a call some function answers to, and a run-time name outside it is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/d3dkmt.h"
#include "platform/display_control.h"
#include "sim/calls.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

// Lets its window be made and answers nothing else, calling nothing.
LRESULT CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_NCCREATE;
}

BOOLEAN CALLBACK FirstSchemeOnly(UINT, DWORD, LPWSTR, DWORD, LPWSTR, PPOWER_POLICY, LPARAM) {
    return FALSE;
}

// What the calls below act on, made before any of them is counted.
struct World {
    HWND window = nullptr;
    HANDLE other = nullptr;  // a process of the session, opened with every right
    HANDLE snapshot = nullptr;
    HDEVINFO devices = nullptr;
    HKEY key = nullptr;
    IDisplayControl* control = nullptr;
    DWORD session = 0;
    PFN_KMT_OPEN_ADAPTER_FROM_DEVICE_NAME openAdapter = nullptr;
    PFN_KMT_CLOSE_ADAPTER closeAdapter = nullptr;
    PFN_KMT_QUERY_STATISTICS queryStatistics = nullptr;
};

struct Case {
    const char* name;
    std::function<void(World&)> call;
};

// One use of every call, each with arguments it accepts or refuses after it was entered, in
// an order in which each finds what the ones before made.
std::vector<Case> EveryCall() {
    static GUID scheme = test::kAgentSchemeId;
    static const wchar_t kKey[] = L"SOFTWARE\\Velmar\\CallTable";
    return {
        {"RegisterClassExW",
         [](World&) {
             WNDCLASSEXW wc{};
             wc.cbSize = sizeof wc;
             wc.lpfnWndProc = QuietProc;
             wc.lpszClassName = L"CallTable";
             RegisterClassExW(&wc);
         }},
        {"CreateWindowExW",
         [](World& w) {
             w.window = CreateWindowExW(0, L"CallTable", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                        nullptr, nullptr, nullptr);
         }},
        {"PostMessageW", [](World& w) { PostMessageW(w.window, WM_USER, 0, 0); }},
        {"PeekMessageW",
         [](World& w) {
             MSG msg;
             PeekMessageW(&msg, w.window, 0, 0, PM_NOREMOVE);
         }},
        {"GetMessageW",
         [](World& w) {
             MSG msg;
             GetMessageW(&msg, w.window, 0, 0);  // takes the message posted before it
         }},
        {"TranslateMessage",
         [](World& w) {
             MSG msg{w.window, WM_USER, 0, 0, 0, {0, 0}};
             TranslateMessage(&msg);
         }},
        {"DispatchMessageW",
         [](World& w) {
             MSG msg{w.window, WM_USER, 0, 0, 0, {0, 0}};
             DispatchMessageW(&msg);
         }},
        {"SendMessageW", [](World& w) { SendMessageW(w.window, WM_USER, 0, 0); }},
        {"DefWindowProcW", [](World& w) { DefWindowProcW(w.window, WM_USER, 0, 0); }},
        {"SetTimer", [](World& w) { SetTimer(w.window, 7, 1000, nullptr); }},
        {"KillTimer", [](World& w) { KillTimer(w.window, 7); }},
        {"IsWindow", [](World& w) { IsWindow(w.window); }},
        {"GetWindowRect",
         [](World& w) {
             RECT r;
             GetWindowRect(w.window, &r);
         }},
        {"GetWindowThreadProcessId",
         [](World& w) {
             DWORD pid = 0;
             GetWindowThreadProcessId(w.window, &pid);
         }},
        {"FindWindowW", [](World&) { FindWindowW(L"NoSuchClass", nullptr); }},
        {"WindowFromPoint",
         [](World&) {
             WindowFromPoint({10, 10});
         }},
        {"GetDesktopWindow", [](World&) { GetDesktopWindow(); }},
        {"GetShellWindow", [](World&) { GetShellWindow(); }},
        {"GetSystemMetrics", [](World&) { GetSystemMetrics(SM_CXSCREEN); }},
        {"CoInitializeEx", [](World&) { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }},
        {"CoCreateInstance",
         [](World& w) {
             CoCreateInstance(CLSID_DisplayControlServer, nullptr, CLSCTX_SERVER,
                              IID_IDisplayControl, reinterpret_cast<void**>(&w.control));
         }},
        {"IDisplayControl::AddRef", [](World& w) { w.control->AddRef(); }},
        {"IDisplayControl::QueryInterface",
         [](World& w) {
             void* same = nullptr;
             w.control->QueryInterface(IID_IDisplayControl, &same);
         }},
        {"IDisplayControl::OpenSession",
         [](World& w) {
             DWORD detail = 0;
             w.control->OpenSession(&w.session, &detail);
         }},
        {"IDisplayControl::GetDataBlock",
         [](World& w) {
             BacklightRecord r;
             DWORD detail = 0;
             w.control->GetDataBlock(w.session, kBacklightDataKind, &kBacklightDataId,
                                     kBacklightRecordSize, &r, &detail);
         }},
        {"IDisplayControl::SetDataBlock",
         [](World& w) {
             BacklightRecord r = test::kUserRecord;
             DWORD detail = 0;
             w.control->SetDataBlock(w.session, kBacklightDataKind, &kBacklightDataId,
                                     kBacklightRecordSize, &r, &detail);
         }},
        {"IDisplayControl::CloseSession",
         [](World& w) {
             DWORD detail = 0;
             w.control->CloseSession(w.session, &detail);
         }},
        {"IDisplayControl::Unused", [](World& w) { w.control->Slot3(); }},
        {"IDisplayControl::Release", [](World& w) { w.control->Release(); }},
        {"CoUninitialize", [](World&) { CoUninitialize(); }},
        {"CreateToolhelp32Snapshot",
         [](World& w) { w.snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); }},
        {"Process32FirstW",
         [](World& w) {
             PROCESSENTRY32W e;
             e.dwSize = sizeof e;
             Process32FirstW(w.snapshot, &e);
         }},
        {"Process32NextW",
         [](World& w) {
             PROCESSENTRY32W e;
             e.dwSize = sizeof e;
             Process32NextW(w.snapshot, &e);
         }},
        {"OpenProcess",
         [](World& w) { w.other = OpenProcess(PROCESS_ALL_ACCESS, FALSE, test::kExplorerPid); }},
        {"ProcessIdToSessionId",
         [](World&) {
             DWORD session = 0;
             ProcessIdToSessionId(test::kExplorerPid, &session);
         }},
        {"WaitForSingleObject", [](World& w) { WaitForSingleObject(w.other, 0); }},
        {"TerminateProcess", [](World& w) { TerminateProcess(w.other, 1); }},
        {"CloseHandle", [](World&) { CloseHandle(reinterpret_cast<HANDLE>(0x7777)); }},
        {"RegCreateKeyW", [](World& w) { RegCreateKeyW(HKEY_CURRENT_USER, kKey, &w.key); }},
        {"RegSetValueExW",
         [](World& w) {
             DWORD v = 1;
             RegSetValueExW(w.key, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                            sizeof v);
         }},
        {"RegQueryValueExW",
         [](World& w) {
             DWORD v = 0, size = sizeof v;
             RegQueryValueExW(w.key, L"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                              &size);
         }},
        {"RegCloseKey", [](World& w) { RegCloseKey(w.key); }},
        {"RegDeleteKeyW", [](World&) { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }},
        {"RegOpenKeyExW",
         [](World&) {
             HKEY k = nullptr;
             RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Nowhere", 0, KEY_READ, &k);
         }},
        {"SetupDiGetClassDevsW",
         [](World& w) {
             w.devices = SetupDiGetClassDevsW(&sim::Graphics::kDisplayAdapterInterface, nullptr,
                                              nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
         }},
        {"SetupDiEnumDeviceInterfaces",
         [](World& w) {
             SP_DEVICE_INTERFACE_DATA data{};
             data.cbSize = sizeof data;
             SetupDiEnumDeviceInterfaces(w.devices, nullptr,
                                         &sim::Graphics::kDisplayAdapterInterface, 0, &data);
         }},
        {"SetupDiGetDeviceInterfaceDetailW",
         [](World& w) {
             SetupDiGetDeviceInterfaceDetailW(w.devices, nullptr, nullptr, 0, nullptr, nullptr);
         }},
        {"SetupDiGetDeviceRegistryPropertyW",
         [](World& w) {
             SetupDiGetDeviceRegistryPropertyW(w.devices, nullptr, SPDRP_DEVICEDESC, nullptr,
                                               nullptr, 0, nullptr);
         }},
        {"SetupDiDestroyDeviceInfoList", [](World& w) { SetupDiDestroyDeviceInfoList(w.devices); }},
        {"D3DKMTOpenAdapterFromDeviceName",
         [](World& w) {
             KmtOpenAdapterFromDeviceName open{};
             open.pDeviceName = L"\\\\?\\none";
             w.openAdapter(&open);
         }},
        {"D3DKMTQueryStatistics", [](World& w) { w.queryStatistics(nullptr); }},
        {"D3DKMTCloseAdapter",
         [](World& w) {
             KmtCloseAdapter close{0};
             w.closeAdapter(&close);
         }},
        {"CallNtPowerInformation",
         [](World&) {
             SYSTEM_BATTERY_STATE s;
             CallNtPowerInformation(SystemBatteryState, nullptr, 0, &s, sizeof s);
         }},
        {"GetSystemPowerStatus",
         [](World&) {
             SYSTEM_POWER_STATUS s;
             GetSystemPowerStatus(&s);
         }},
        {"PowerGetActiveScheme",
         [](World&) {
             GUID* active = nullptr;
             PowerGetActiveScheme(nullptr, &active);
             sim::M().LocalRelease(active);
         }},
        {"PowerSetActiveScheme", [](World&) { PowerSetActiveScheme(nullptr, &scheme); }},
        {"PowerEnumerate",
         [](World&) {
             GUID g;
             DWORD size = sizeof g;
             PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 0,
                            reinterpret_cast<UCHAR*>(&g), &size);
         }},
        {"EnumPwrSchemes", [](World&) { EnumPwrSchemes(FirstSchemeOnly, 0); }},
        {"PowerReadDCDefaultIndex",
         [](World&) {
             DWORD v = 0;
             PowerReadDCDefaultIndex(nullptr, &test::kBalanced, &test::kProcessorSubgroupId,
                                     &test::kProcessorSettingIds[0], &v);
         }},
        {"PowerReadDCValueIndex",
         [](World&) {
             DWORD v = 0;
             PowerReadDCValueIndex(nullptr, &scheme, &test::kProcessorSubgroupId,
                                   &test::kProcessorSettingIds[0], &v);
         }},
        {"PowerWriteDCValueIndex",
         [](World&) {
             PowerWriteDCValueIndex(nullptr, &scheme, &test::kProcessorSubgroupId,
                                    &test::kProcessorSettingIds[0], 1);
         }},
        {"PowerWriteACValueIndex",
         [](World&) {
             PowerWriteACValueIndex(nullptr, &scheme, &test::kProcessorSubgroupId,
                                    &test::kProcessorSettingIds[0], 1);
         }},
        {"RegisterPowerSettingNotification",
         [](World&) { RegisterPowerSettingNotification(nullptr, nullptr, 0); }},
        {"UnregisterPowerSettingNotification",
         [](World&) { UnregisterPowerSettingNotification(nullptr); }},
        {"CreateFileW",
         [](World&) {
             CreateFileW(L"C:\\nowhere\\none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
         }},
        {"DeviceIoControl",
         [](World&) {
             DWORD got = 0;
             DeviceIoControl(reinterpret_cast<HANDLE>(0x7777), 0, nullptr, 0, nullptr, 0, &got,
                             nullptr);
         }},
        {"FindFirstFileW",
         [](World&) {
             WIN32_FIND_DATAW found;
             FindFirstFileW(L"C:\\nowhere\\*", &found);
         }},
        {"FindClose", [](World&) { FindClose(reinterpret_cast<HANDLE>(0x7777)); }},
        {"CreateMutexW", [](World&) { CreateMutexW(nullptr, FALSE, nullptr); }},
        {"GetCurrentProcessId", [](World&) { GetCurrentProcessId(); }},
        {"GetCurrentProcess", [](World&) { GetCurrentProcess(); }},
        {"GetProcessTimes",
         [](World&) {
             FILETIME t[4];
             GetProcessTimes(reinterpret_cast<HANDLE>(0x7777), &t[0], &t[1], &t[2], &t[3]);
         }},
        {"GetSystemTimes", [](World&) { GetSystemTimes(nullptr, nullptr, nullptr); }},
        {"GetSystemInfo",
         [](World&) {
             SYSTEM_INFO info;
             GetSystemInfo(&info);
         }},
        {"WTSGetActiveConsoleSessionId", [](World&) { WTSGetActiveConsoleSessionId(); }},
        {"LocalAlloc", [](World&) { LocalFree(LocalAlloc(LPTR, 8)); }},  // and LocalFree
        {"LocalFree", [](World&) { LocalFree(nullptr); }},
        {"GetModuleHandleW", [](World&) { GetModuleHandleW(L"none.dll"); }},
        {"GetProcAddress", [](World&) { GetProcAddress(nullptr, "None"); }},
        {"GetModuleFileNameW",
         [](World&) {
             WCHAR path[260];
             GetModuleFileNameW(nullptr, path, 260);
         }},
        {"GetSystemDirectoryW",
         [](World&) {
             WCHAR path[260];
             GetSystemDirectoryW(path, 260);
         }},
        {"GetWindowsDirectoryW",
         [](World&) {
             WCHAR path[260];
             GetWindowsDirectoryW(path, 260);
         }},
        {"SetDefaultDllDirectories",
         [](World&) { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }},
        {"GetUserDefaultUILanguage", [](World&) { GetUserDefaultUILanguage(); }},
        {"QueryPerformanceCounter",
         [](World&) {
             LARGE_INTEGER v;
             QueryPerformanceCounter(&v);
         }},
        {"QueryPerformanceFrequency",
         [](World&) {
             LARGE_INTEGER v;
             QueryPerformanceFrequency(&v);
         }},
        {"wsprintfW",
         [](World&) {
             WCHAR text[16];
             wsprintfW(text, L"%d", 7);
         }},
        {"ShellExecuteW",
         [](World&) {
             ShellExecuteW(nullptr, L"open", L"C:\\nowhere\\none.exe", nullptr, nullptr, 1);
         }},
        {"ShellExecuteExW",
         [](World&) {
             SHELLEXECUTEINFOW info{};
             info.cbSize = sizeof info;
             info.lpFile = L"C:\\nowhere\\none.exe";
             ShellExecuteExW(&info);
         }},
        {"DestroyWindow", [](World& w) { DestroyWindow(w.window); }},
        {"PostQuitMessage", [](World&) { PostQuitMessage(0); }},
    };
}

// Each call counts once, under its own name and no other, so that a fault naming it and
// the count of its kind reach exactly it; and together they use every entry of the table.
TEST(CallTable, EveryCallCountsOnceUnderItsOwnNameAndEveryEntryIsACall) {
    Laptop laptop;
    const std::vector<Case> cases = EveryCall();
    std::set<std::string> covered;
    laptop.machine.RunProgram(L"caller.exe", test::kSession, [&] {
        sim::Faults& faults = laptop.machine.faults;
        World w;
        HMODULE gdi = laptop.machine.Model<sim::Modules>().Find(L"gdi32.dll");
        auto& modules = laptop.machine.Model<sim::Modules>();
        w.openAdapter = reinterpret_cast<PFN_KMT_OPEN_ADAPTER_FROM_DEVICE_NAME>(
            reinterpret_cast<void (*)()>(modules.Lookup(gdi, "D3DKMTOpenAdapterFromDeviceName")));
        w.closeAdapter = reinterpret_cast<PFN_KMT_CLOSE_ADAPTER>(
            reinterpret_cast<void (*)()>(modules.Lookup(gdi, "D3DKMTCloseAdapter")));
        w.queryStatistics = reinterpret_cast<PFN_KMT_QUERY_STATISTICS>(
            reinterpret_cast<void (*)()>(modules.Lookup(gdi, "D3DKMTQueryStatistics")));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const uint64_t before = faults.Count(c.name), all = faults.GlobalCount();
            const bool allocates = std::strcmp(c.name, "LocalAlloc") == 0;
            c.call(w);
            EXPECT_EQ(faults.Count(c.name), before + 1);
            EXPECT_EQ(faults.GlobalCount(), all + (allocates ? 2 : 1))
                << "the call entered another call's name as well";
            covered.insert(c.name);
        }
        return 0;
    });
    const std::vector<std::string>& names = sim::CallNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), covered);
    EXPECT_EQ(names.size(), sim::kCallCount);
}

PFN_KMT_QUERY_STATISTICS QueryStatisticsEntry(sim::Machine& m) {
    auto& modules = m.Model<sim::Modules>();
    return reinterpret_cast<PFN_KMT_QUERY_STATISTICS>(reinterpret_cast<void (*)()>(
        modules.Lookup(modules.Find(L"gdi32.dll"), "D3DKMTQueryStatistics")));
}

// What a program of a few calls of each kind did, by its own count of its calls.
sim::CallCounts AskOfEachKind(Laptop& laptop) {
    sim::CallCounts made;
    auto did = [&made](sim::CallKind kind, uint64_t n = 1) {
        made.byKind[static_cast<size_t>(kind)] += n;
    };
    using K = sim::CallKind;
    // Two snapshots, the first walked to its end, as the descendant walk reads them.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    HANDLE second = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    did(K::Snapshot, 2);
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snapshot, &e); more; more = Process32NextW(snapshot, &e)) {
        did(K::SnapshotEntry);
    }
    did(K::SnapshotEntry);  // the one that said there were no more
    CloseHandle(snapshot);
    CloseHandle(second);
    did(K::Other, 2);
    // Opens, and the display kernel's statistics of one process on every node.
    const DWORD pid = laptop.StartProcess(L"game.exe");
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    OpenProcess(PROCESS_ALL_ACCESS, FALSE, test::kCsrssPid);  // refused, still a call
    did(K::ProcessOpen, 2);
    const PFN_KMT_QUERY_STATISTICS query = QueryStatisticsEntry(laptop.machine);
    for (UINT node = 0; node < test::kHardwareNodes; ++node) {
        KmtQueryStatistics q{};
        q.Type = kKmtQueryProcessNode;
        q.AdapterLuid = laptop.gpu.adapters[test::kHardwareAdapter].luid;
        q.hProcess = process;
        q.Query.NodeId = node;
        query(&q);
        did(K::StatisticsQuery);
    }
    query(nullptr);
    did(K::StatisticsQuery);
    CloseHandle(process);
    did(K::Other);
    // Window lookups on a grid of three points.
    for (LONG x : {10, 900, 1900}) {
        DWORD owner = 0;
        GetWindowThreadProcessId(WindowFromPoint({x, 500}), &owner);
        did(K::WindowLookup, 2);
    }
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, test::kSettingsKey.c_str(), 0, KEY_READ, &key);
    did(K::Registry);
    SYSTEM_POWER_STATUS status;
    GetSystemPowerStatus(&status);
    GUID* active = nullptr;
    PowerGetActiveScheme(nullptr, &active);
    LocalFree(active);
    did(K::Power, 2);
    did(K::Other);
    HDEVINFO devices = SetupDiGetClassDevsW(&sim::Graphics::kDisplayAdapterInterface, nullptr,
                                            nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SetupDiDestroyDeviceInfoList(devices);
    did(K::Device, 2);
    return made;
}

// A process's calls are counted by kind, those that take the everyday path of the busiest
// calls as well as those a rule looks at, and nowhere else.
TEST(CallCounts, AProcessCallsAreCountedByKindOnEveryPath) {
    for (bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "a rule looks at every call" : "nothing looks");
        Laptop laptop;
        if (watched) {
            laptop.machine.faults.FailWhen([](const sim::CallInfo&) { return false; });
        }
        sim::CallCounts made;
        const sim::ProgramResult run =
            laptop.machine.RunProgram(L"caller.exe", test::kSession, [&] {
                made = AskOfEachKind(laptop);
                return 0;
            });
        const sim::CallCounts counted = laptop.machine.faults.CountsOf(run.pid);
        for (size_t k = 0; k < sim::kCallKinds; ++k) {
            SCOPED_TRACE(sim::KindName(static_cast<sim::CallKind>(k)));
            EXPECT_EQ(counted.byKind[k], made.byKind[k]);
        }
        EXPECT_EQ(counted.Total(), laptop.machine.faults.GlobalCount());
        EXPECT_EQ(laptop.machine.faults.CountsOf(test::kExplorerPid).Total(), 0u);
    }
}

// Each process has its own counts, a second program's calls made between the first's are
// its own, they can be read after the process ended, and a process given an ended one's id
// starts from none.
TEST(CallCounts, EachProcessHasItsOwnCountsUntilItsIdIsGivenAgain) {
    Laptop laptop;
    sim::Machine& m = laptop.machine;
    sim::Faults& faults = m.faults;
    const DWORD reader = laptop.StartProcess(L"reader.exe");
    DWORD program = 0;
    sim::CallCounts atStart, beforeReader, afterReader;
    m.RunProgram(L"program.exe", test::kSession, [&] {
        program = GetCurrentProcessId();
        atStart = faults.CountsOf(program);
        CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        beforeReader = faults.CountsOf(program);
        m.RunAs(reader, [] {
            for (int i = 0; i < 3; ++i) {
                WindowFromPoint({100, 100});
            }
        });
        afterReader = faults.CountsOf(program);
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, reader);
        return 0;
    });
    using K = sim::CallKind;
    EXPECT_EQ(atStart.Total(), 1u);  // GetCurrentProcessId
    EXPECT_EQ((beforeReader - atStart)[K::Snapshot], 1u);
    EXPECT_EQ(afterReader, beforeReader);
    EXPECT_EQ(faults.CountsOf(reader)[K::WindowLookup], 3u);
    EXPECT_EQ(faults.CountsOf(reader).Total(), 3u);
    const sim::CallCounts ended = faults.CountsOf(program);
    EXPECT_EQ(ended[K::ProcessOpen], 1u);
    EXPECT_EQ(ended.Total(), 4u);

    // Calls made by no program are apart from every process's.
    WindowFromPoint({5, 5});
    EXPECT_EQ(faults.CountsOf(0)[K::WindowLookup], 1u);
    EXPECT_EQ(faults.CountsOf(program), ended);

    m.ForgetProcess(program);
    m.AddProcess(program, test::kExplorerPid, L"again.exe", test::kSession);
    EXPECT_EQ(faults.CountsOf(program).Total(), 0u);
    EXPECT_EQ(faults.CountsOf(reader).Total(), 3u);
}

TEST(CallTable, NamesAreFoundAndANameOutsideIsRefused) {
    struct {
        const char* name;
        bool known;
    } cases[] = {
        {"OpenProcess", true},
        {"CallNtPowerInformation", true},
        {"wsprintfW", true},     // the last in byte order
        {"openprocess", false},  // names are exact
        {"OpenProcessW", false},
        {"", false},
        {"IDisplayControl::Slot3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::CallId id = sim::CallIdOf(c.name);
        EXPECT_EQ(id != 0, c.known);
        if (c.known) {
            EXPECT_EQ(sim::Faults::Intern(c.name), id);
            EXPECT_EQ(sim::Faults::NameOf(id), c.name);
        } else {
            EXPECT_THROW(sim::Faults::Intern(c.name), std::logic_error);
        }
    }
}

}  // namespace
