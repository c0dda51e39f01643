// The simulated machine's side of workload observation behaves as the platform documents
// it: the two-call size protocols, the entry-size rule of snapshots, window lookup by
// point, the driver's device and the performance counter. The calls a tick makes
// thousands of times answer, count and fail exactly as every other call does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/d3dkmt.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

void InProcess(Laptop& laptop, const std::function<void()>& body) {
    laptop.machine.RunProgram(L"probe.exe", test::kSession, [&] {
        body();
        return 0;
    });
}

TEST(SimulatedSetupApi, DetailAndPropertyFollowTheTwoCallSizeProtocol) {
    Laptop laptop;
    InProcess(laptop, [&] {
        HDEVINFO set = SetupDiGetClassDevsW(&sim::Graphics::kDisplayAdapterInterface, nullptr,
                                            nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface - 1;
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(
            set, nullptr, &sim::Graphics::kDisplayAdapterInterface, 0, &iface));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        iface.cbSize = sizeof iface;
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(
            set, nullptr, &sim::Graphics::kDisplayAdapterInterface, 0, &iface));
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(
            set, nullptr, &sim::Graphics::kDisplayAdapterInterface, 2, &iface));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

        DWORD size = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        const std::wstring& path = laptop.gpu.adapters[0].devicePath;
        ASSERT_EQ(size, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                            (path.size() + 1) * sizeof(WCHAR));
        std::vector<BYTE> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = size;  // the size of the fixed head is expected, not the buffer's
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, &size, &device));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_FALSE(
            SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size - 1, &size, &device));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, &size, &device));
        EXPECT_EQ(std::wstring(detail->DevicePath), path);

        DWORD bytes = 0;
        EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr,
                                                       nullptr, 0, &bytes));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        const std::wstring& text = laptop.gpu.adapters[0].description;
        ASSERT_EQ(bytes, (text.size() + 1) * sizeof(WCHAR));
        std::vector<WCHAR> description(text.size() + 1);
        DWORD type = 0;
        ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type,
                                                      reinterpret_cast<BYTE*>(description.data()),
                                                      bytes, nullptr));
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::wstring(description.data()), text);

        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    });
    EXPECT_EQ(laptop.machine.misuse.size(), 1u);  // the second destroy
}

// Every step of a walk from one call site, whichever program makes it.
__attribute__((noinline)) BOOL NextEntry(HANDLE snapshot, PROCESSENTRY32W* entry) {
    BOOL more = Process32NextW(snapshot, entry);
    asm volatile("");  // keeps the call a call, so that its site is this function's
    return more;
}

TEST(SimulatedToolhelp, EntriesNeedTheRecordSizeAndEndWithNoMoreFiles) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    laptop.machine.EndProcess(laptop.StartProcess(L"ended.exe"));
    InProcess(laptop, [&] {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
        PROCESSENTRY32W entry;
        std::memset(&entry, 0, sizeof entry);
        entry.dwSize = sizeof entry - 4;
        EXPECT_FALSE(Process32FirstW(snapshot, &entry));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
        entry.dwSize = sizeof entry;
        std::vector<std::pair<DWORD, std::wstring>> seen;
        for (BOOL more = Process32FirstW(snapshot, &entry); more;
             more = Process32NextW(snapshot, &entry)) {
            seen.emplace_back(entry.th32ProcessID, entry.szExeFile);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        // The idle process first, then the live processes in the order they started,
        // the one taking the snapshot included; the ended one is gone.
        ASSERT_EQ(seen.size(), 6u);
        EXPECT_EQ(seen[0], std::make_pair(DWORD{0}, std::wstring(L"[System Process]")));
        EXPECT_EQ(seen[4], std::make_pair(game, std::wstring(L"game.exe")));
        EXPECT_EQ(seen[5].second, L"probe.exe");
        // In the middle of a walk too, a step with too small a record is refused and hands
        // out nothing.
        ASSERT_TRUE(Process32FirstW(snapshot, &entry));
        ASSERT_TRUE(NextEntry(snapshot, &entry));
        ASSERT_TRUE(NextEntry(snapshot, &entry));
        entry.dwSize = sizeof entry - 4;
        EXPECT_FALSE(NextEntry(snapshot, &entry));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
        entry.dwSize = sizeof entry;
        ASSERT_TRUE(NextEntry(snapshot, &entry));
        EXPECT_EQ(entry.th32ProcessID, seen[3].first);
        EXPECT_TRUE(CloseHandle(snapshot));
    });
}

TEST(SimulatedToolhelp, AnEntryWritesItsFieldsAndNameAndNothingElse) {
    // Names around the lengths at which the copy of an entry changes its moves, and one
    // longer than the record's buffer.
    const std::vector<size_t> lengths = {0, 1, 7, 8, 9, 10, 24, 25, 40, 300};
    Laptop laptop;
    std::map<DWORD, std::wstring> names;
    for (size_t length : lengths) {
        std::wstring name(length, L'n');
        for (size_t i = 0; i < length; ++i) {
            name[i] = static_cast<wchar_t>(L'a' + i % 26);
        }
        names[laptop.StartProcess(L"C:\\Apps\\" + name)] = name.substr(0, MAX_PATH - 1);
    }
    constexpr unsigned char kUntouched = 0xA5;
    const size_t gap = offsetof(PROCESSENTRY32W, th32ProcessID) + sizeof(DWORD);
    const size_t gapEnd = offsetof(PROCESSENTRY32W, th32DefaultHeapID);
    InProcess(laptop, [&] {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry;
        size_t checked = 0;
        for (bool first = true;; first = false) {
            std::memset(&entry, kUntouched, sizeof entry);
            entry.dwSize = sizeof entry;
            if (!(first ? Process32FirstW(snapshot, &entry) : Process32NextW(snapshot, &entry))) {
                break;
            }
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&entry);
            for (size_t i = gap; i < gapEnd; ++i) {
                EXPECT_EQ(bytes[i], kUntouched) << "padding byte " << i;
            }
            const size_t end = offsetof(PROCESSENTRY32W, szExeFile) +
                               (std::wcslen(entry.szExeFile) + 1) * sizeof(WCHAR);
            for (size_t i = end; i < sizeof entry; ++i) {
                ASSERT_EQ(bytes[i], kUntouched) << entry.szExeFile << ": byte " << i;
            }
            auto it = names.find(entry.th32ProcessID);
            if (it == names.end()) {
                continue;
            }
            ++checked;
            EXPECT_EQ(entry.szExeFile, it->second);
            EXPECT_EQ(entry.cntUsage, 0u);
            EXPECT_EQ(entry.th32DefaultHeapID, 0u);
            EXPECT_EQ(entry.th32ModuleID, 0u);
            EXPECT_EQ(entry.cntThreads, 1u);
            EXPECT_EQ(entry.th32ParentProcessID, test::kExplorerPid);
            EXPECT_EQ(entry.pcPriClassBase, 8);
            EXPECT_EQ(entry.dwFlags, 0u);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_EQ(checked, names.size());
        CloseHandle(snapshot);
    });
}

TEST(SimulatedToolhelp, AHandleServesOnlyItsOwnerAndOnlyWhileOpen) {
    Laptop laptop;
    InProcess(laptop, [&] {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof entry;
        ASSERT_TRUE(Process32FirstW(snapshot, &entry));
        ASSERT_TRUE(NextEntry(snapshot, &entry));
        ASSERT_TRUE(NextEntry(snapshot, &entry));
        // Another program started from this one holds no such handle, even right after
        // its owner used it from the same site.
        laptop.machine.RunProgram(L"other.exe", test::kSession, [&] {
            EXPECT_FALSE(NextEntry(snapshot, &entry));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
            return 0;
        });
        ASSERT_TRUE(NextEntry(snapshot, &entry));
        // Nor does a process this program runs code of.
        const DWORD recorder = laptop.StartProcess(L"recorder.exe");
        laptop.machine.RunAs(recorder, [&] {
            EXPECT_FALSE(NextEntry(snapshot, &entry));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        });
        ASSERT_TRUE(NextEntry(snapshot, &entry));
        ASSERT_TRUE(CloseHandle(snapshot));
        EXPECT_FALSE(NextEntry(snapshot, &entry));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    });
}

// The ids of a walk from its first entry to its end, every step after the first from
// NextEntry's site.
std::vector<DWORD> WalkOf(HANDLE snapshot) {
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    std::vector<DWORD> ids;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = NextEntry(snapshot, &entry)) {
        ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

size_t CountOf(const std::vector<DWORD>& ids, DWORD id) {
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
}

TEST(SimulatedToolhelp, ASnapshotShowsTheProcessesOfTheMomentItWasTaken) {
    Laptop laptop;
    const DWORD ending = laptop.StartProcess(L"ending.exe");
    for (int i = 0; i < 6; ++i) {
        laptop.StartProcess(L"app.exe");
    }
    InProcess(laptop, [&] {
        HANDLE older = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W a;
        a.dwSize = sizeof a;
        ASSERT_TRUE(Process32FirstW(older, &a));
        std::vector<DWORD> seenOlder = {a.th32ProcessID};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(NextEntry(older, &a));
            seenOlder.push_back(a.th32ProcessID);
        }
        // Halfway through the older walk one process starts and another ends, and a newer
        // snapshot is walked beside it from the same call site, a step of each in turn.
        const DWORD started = laptop.StartProcess(L"started.exe");
        laptop.machine.EndProcess(ending);
        HANDLE newer = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W b;
        b.dwSize = sizeof b;
        ASSERT_TRUE(Process32FirstW(newer, &b));
        std::vector<DWORD> seenNewer = {b.th32ProcessID};
        for (bool olderLeft = true, newerLeft = true; olderLeft || newerLeft;) {
            if (olderLeft && (olderLeft = NextEntry(older, &a))) {
                seenOlder.push_back(a.th32ProcessID);
            }
            if (newerLeft && (newerLeft = NextEntry(newer, &b))) {
                seenNewer.push_back(b.th32ProcessID);
            }
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_EQ(CountOf(seenOlder, ending), 1u);
        EXPECT_EQ(CountOf(seenOlder, started), 0u);
        EXPECT_EQ(CountOf(seenNewer, started), 1u);
        EXPECT_EQ(CountOf(seenNewer, ending), 0u);
        auto without = [](std::vector<DWORD> ids, DWORD id) {
            ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
            return ids;
        };
        EXPECT_EQ(without(seenOlder, ending), without(seenNewer, started));
        // Walked again from its start, the older snapshot still shows its own moment.
        EXPECT_EQ(WalkOf(older), seenOlder);
        EXPECT_TRUE(CloseHandle(older));
        EXPECT_TRUE(CloseHandle(newer));
    });
}

TEST(SimulatedToolhelp, AWalkGoesOnWhileAnotherMachineWalksItsOwn) {
    Laptop laptop;
    for (int i = 0; i < 5; ++i) {
        laptop.StartProcess(L"here.exe");
    }
    InProcess(laptop, [&] {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        const std::vector<DWORD> whole = WalkOf(snapshot);
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof entry;
        ASSERT_TRUE(Process32FirstW(snapshot, &entry));
        std::vector<DWORD> seen = {entry.th32ProcessID};
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(NextEntry(snapshot, &entry));
            seen.push_back(entry.th32ProcessID);
        }
        {
            // A machine of its own, the current one while it lives; it numbers its handles
            // from the same start, so that its snapshot may have the same handle.
            Laptop other;
            // Outside a program of its own, the handle is not even looked up.
            EXPECT_THROW(NextEntry(snapshot, &entry), std::logic_error);
            for (int i = 0; i < 5; ++i) {
                other.StartProcess(L"there.exe");
            }
            other.machine.RunProgram(L"probe.exe", test::kSession, [&] {
                HANDLE there = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
                EXPECT_EQ(there, snapshot);
                PROCESSENTRY32W e;
                e.dwSize = sizeof e;
                size_t here = 0, elsewhere = 0;
                for (BOOL more = Process32FirstW(there, &e); more; more = NextEntry(there, &e)) {
                    here += std::wstring(e.szExeFile) == L"here.exe";
                    elsewhere += std::wstring(e.szExeFile) == L"there.exe";
                }
                EXPECT_EQ(here, 0u);
                EXPECT_EQ(elsewhere, 5u);
                EXPECT_TRUE(CloseHandle(there));
                return 0;
            });
        }
        while (NextEntry(snapshot, &entry)) {
            seen.push_back(entry.th32ProcessID);
        }
        EXPECT_EQ(seen, whole);
        EXPECT_TRUE(CloseHandle(snapshot));
    });
}

TEST(SimulatedToolhelp, AMachineGoesWithAWalkLeftOpen) {
    // A process that runs no program of ours keeps its handles until it ends, here with the
    // machine: its snapshot then adds its last steps to the counts while they still exist
    // (a sanitizer build sees any use of them after they went).
    auto laptop = std::make_unique<Laptop>();
    for (int i = 0; i < 10; ++i) {
        laptop->StartProcess(L"app.exe");
    }
    const DWORD recorder = laptop->StartProcess(L"recorder.exe");
    HANDLE snapshot = nullptr;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    laptop->machine.RunAs(recorder, [&] {
        snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        ASSERT_TRUE(Process32FirstW(snapshot, &entry));
    });
    auto steps = [&](int n) {
        laptop->machine.RunAs(recorder, [&] {
            for (int i = 0; i < n; ++i) {
                EXPECT_TRUE(NextEntry(snapshot, &entry));
            }
        });
    };
    steps(3);
    EXPECT_EQ(laptop->machine.faults.Count("Process32NextW"), 3u);
    steps(2);
    laptop.reset();
}

// A function the agent calls thousands of times a tick, called from two sites of its own.
struct HotCall {
    const char* name;
    // Gets the calls ready inside the program and answers a function that makes one call
    // from site 0 or site 1 and answers whether it succeeded.
    std::function<std::function<bool(int)>(Laptop&)> ready;
};

const HotCall kHotCalls[] = {
    {"Process32NextW",
     [](Laptop&) -> std::function<bool(int)> {
         HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
         auto entries = std::make_shared<std::pair<PROCESSENTRY32W, PROCESSENTRY32W>>();
         entries->first.dwSize = entries->second.dwSize = sizeof(PROCESSENTRY32W);
         Process32FirstW(snapshot, &entries->first);
         return [snapshot, entries](int site) {
             // Different work after each call keeps the two calls apart in the code.
             if (site == 0) {
                 BOOL more = Process32NextW(snapshot, &entries->first);
                 entries->first.dwFlags += 1;
                 return more != FALSE;
             }
             BOOL more = Process32NextW(snapshot, &entries->second);
             entries->second.dwFlags += 2;
             return more != FALSE;
         };
     }},
    {"D3DKMTQueryStatistics",
     [](Laptop& laptop) -> std::function<bool(int)> {
         auto query = reinterpret_cast<PFN_KMT_QUERY_STATISTICS>(reinterpret_cast<void (*)()>(
             GetProcAddress(GetModuleHandleW(L"gdi32.dll"), "D3DKMTQueryStatistics")));
         DWORD game = laptop.StartProcess(L"game.exe");
         laptop.gpu.SetBusy(test::kHardwareAdapter, game, 1, 0.5);
         HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, game);
         auto records = std::make_shared<std::pair<KmtQueryStatistics, KmtQueryStatistics>>();
         for (KmtQueryStatistics* r : {&records->first, &records->second}) {
             std::memset(r, 0, sizeof *r);
             r->Type = kKmtQueryProcessNode;
             r->AdapterLuid = laptop.gpu.adapters[test::kHardwareAdapter].luid;
             r->hProcess = process;
             r->Query.NodeId = 1;
         }
         return [query, records](int site) {
             if (site == 0) {
                 LONG status = query(&records->first);
                 records->first.Query.NodeId = 1;
                 return status >= 0;
             }
             LONG status = query(&records->second);
             records->second.Query.NodeId |= 1;
             return status >= 0;
         };
     }},
};

// Each site's count of calls of the name.
std::vector<uint64_t> SiteCounts(sim::Faults& faults, const std::string& name) {
    std::vector<uint64_t> counts;
    for (auto& [key, count] : faults.Sites()) {
        if (key.first == name) {
            counts.push_back(count);
        }
    }
    return counts;
}

TEST(SimulatedCalls, RulesKillPointsAndTheRecordSeeEveryCallOfAQuietRun) {
    for (const HotCall& hot : kHotCalls) {
        SCOPED_TRACE(hot.name);
        Laptop laptop;
        for (int i = 0; i < 40; ++i) {
            laptop.StartProcess(L"app.exe");
        }
        sim::Faults& faults = laptop.machine.faults;
        bool pastKillPoint = false;
        sim::ProgramResult r = laptop.machine.RunProgram(L"probe.exe", test::kSession, [&] {
            std::function<bool(int)> call = hot.ready(laptop);
            const uint64_t global = faults.GlobalCount();
            // Runs of calls from one site and then the other, as a walk makes them.
            for (int site : {0, 0, 0, 0, 1, 1, 1, 0, 0, 1}) {
                EXPECT_TRUE(call(site));
            }
            EXPECT_EQ(faults.Count(hot.name), 10u);
            EXPECT_EQ(faults.GlobalCount(), global + 10);
            EXPECT_EQ(SiteCounts(faults, hot.name).size(), 2u);
            uint64_t sum = 0;
            for (uint64_t c : SiteCounts(faults, hot.name)) {
                sum += c;
            }
            EXPECT_EQ(sum, 10u);

            // A rule armed in the middle of a quiet run fails exactly the call it names.
            faults.FailNth(hot.name, 13);
            EXPECT_TRUE(call(0));
            EXPECT_TRUE(call(0));
            EXPECT_FALSE(call(0));
            EXPECT_TRUE(call(0));
            faults.Clear();
            EXPECT_TRUE(call(1));
            EXPECT_TRUE(call(1));

            // The record, switched on in the middle of a run, sees the next call with its
            // counts.
            faults.record = true;
            EXPECT_TRUE(call(1));
            faults.record = false;
            EXPECT_TRUE(call(1));
            EXPECT_EQ(faults.calls.size(), 1u);
            const sim::CallInfo& seen = faults.calls.back();
            EXPECT_EQ(seen.name, hot.name);
            EXPECT_EQ(seen.nthOfName, 17u);
            EXPECT_EQ(seen.global, global + 17);
            EXPECT_EQ(seen.nthOfSite, faults.Sites().at({hot.name, seen.site}) - 1);

            // A kill point set while the run is quiet ends the process before its call.
            faults.KillBefore(hot.name, 20);
            EXPECT_TRUE(call(1));
            call(1);
            pastKillPoint = true;
            return 0;
        });
        EXPECT_TRUE(r.killed);
        EXPECT_FALSE(pastKillPoint);
        EXPECT_EQ(faults.Count(hot.name), 20u);
    }
}

TEST(SimulatedCalls, EveryStepOfAQuietWalkIsCountedHoweverTheWalkStops) {
    Laptop laptop;
    for (int i = 0; i < 20; ++i) {
        laptop.StartProcess(L"app.exe");
    }
    sim::Faults& faults = laptop.machine.faults;
    uint64_t steps = 0;
    laptop.machine.RunProgram(L"probe.exe", test::kSession, [&] {
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof entry;
        auto step = [&](HANDLE snapshot, int n) {
            for (int i = 0; i < n; ++i) {
                EXPECT_TRUE(NextEntry(snapshot, &entry));
                ++steps;
            }
        };
        HANDLE outer = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        Process32FirstW(outer, &entry);
        const uint64_t global = faults.GlobalCount();
        uint64_t others = 0;  // every other call since
        step(outer, 5);
        // A nested walk from the same site takes over, and its snapshot is closed mid-walk;
        // the next snapshot may be made where it was.
        HANDLE inner = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        Process32FirstW(inner, &entry);
        step(inner, 7);
        CloseHandle(inner);
        HANDLE whole = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        others += 4;
        // Each count is read first once, with steps made since any count was read.
        step(outer, 3);
        EXPECT_EQ(faults.GlobalCount(), global + steps + others);
        step(outer, 3);
        EXPECT_EQ(SiteCounts(faults, "Process32NextW"), std::vector<uint64_t>{steps});
        // The walk from its start again.
        Process32FirstW(outer, &entry);
        ++others;
        step(outer, 2);
        EXPECT_EQ(faults.Count("Process32NextW"), steps);
        // A walk to its end: the step that finds no entry is a call too.
        Process32FirstW(whole, &entry);
        ++others;
        while (NextEntry(whole, &entry)) {
            ++steps;
        }
        ++steps;
        EXPECT_EQ(faults.Count("Process32NextW"), steps);
        // A rule sees a call's numbers with every step before it counted.
        step(outer, 2);
        uint64_t seen = 0;
        faults.FailWhen([&](const sim::CallInfo& c) {
            seen = c.name == "CloseHandle" ? c.global : seen;
            return false;
        });
        CloseHandle(whole);
        ++others;
        faults.Clear();
        EXPECT_EQ(seen, global + steps + others);
        // The program ends in the middle of a walk: its snapshot goes with the process.
        step(outer, 4);
        return 0;
    });
    EXPECT_EQ(faults.Count("Process32NextW"), steps);
    EXPECT_EQ(SiteCounts(faults, "Process32NextW"), std::vector<uint64_t>{steps});
}

TEST(SimulatedScreen, TheTopmostVisibleWindowOrTheDesktopOwnsAPoint) {
    Laptop laptop;
    DWORD below = laptop.StartProcess(L"below.exe");
    DWORD above = laptop.StartProcess(L"above.exe");
    HWND low = laptop.ShowWindow(below, {0, 0, 800, 600});
    HWND high = laptop.ShowWindow(above, {400, 300, 1000, 700});
    auto owner = [](POINT p) {
        DWORD pid = 0;
        GetWindowThreadProcessId(WindowFromPoint(p), &pid);
        return pid;
    };
    InProcess(laptop, [&] {
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
        EXPECT_EQ(WindowFromPoint({500, 400}), high);
        EXPECT_EQ(WindowFromPoint({399, 299}), low);
        // Where no application window lies, the shell's desktop window; right is outside.
        EXPECT_EQ(WindowFromPoint({1000, 400}), laptop.shell.desktop);
        EXPECT_EQ(GetShellWindow(), laptop.shell.desktop);
        EXPECT_NE(GetShellWindow(), GetDesktopWindow());
        EXPECT_EQ(owner({1500, 900}), test::kExplorerPid);
        // Without a shell, the base desktop window; without that, nothing.
        laptop.shell.Stop();
        EXPECT_EQ(WindowFromPoint({1500, 900}), GetDesktopWindow());
        EXPECT_EQ(owner({1500, 900}), test::kCsrssPid);
        EXPECT_EQ(GetShellWindow(), nullptr);
        laptop.desktop.Remove();
        EXPECT_EQ(WindowFromPoint({1500, 900}), nullptr);
    });
}

// The shell's desktop window stays beneath every window opened after it, and its taskbar,
// topmost, above them: above a window opened later, one brought to the top and one a
// program creates. Their owner is the shell's process, and they go when it ends.
TEST(SimulatedScreen, TheShellsDesktopLiesAtTheBottomAndItsTaskbarOnTop) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    HWND first = laptop.ShowWindow(game, {0, 0, 1920, 1080});
    HWND second = laptop.ShowWindow(game, {0, 900, 1920, 1080});
    laptop.windows.BringToTop(first);
    HWND created = nullptr;
    InProcess(laptop, [&] {
        EXPECT_EQ(WindowFromPoint({960, 1050}), laptop.shell.taskbar);
        EXPECT_EQ(WindowFromPoint({960, 1031}), first);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"Cover";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        created = CreateWindowExW(0, L"Cover", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 1000, 1920,
                                  80, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(WindowFromPoint({960, 1050}), laptop.shell.taskbar);
        EXPECT_EQ(WindowFromPoint({960, 1010}), created);
        // A topmost window of a program's own goes over the taskbar.
        HWND over = CreateWindowExW(WS_EX_TOPMOST, L"Cover", L"", WS_VISIBLE, 0, 1040, 100, 40,
                                    nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(WindowFromPoint({50, 1050}), over);
        EXPECT_EQ(WindowFromPoint({150, 1050}), laptop.shell.taskbar);
    });
    ASSERT_EQ(laptop.windows.zOrder[laptop.windows.zOrder.size() - 1], laptop.shell.desktop);
    for (HWND h : {laptop.shell.desktop, laptop.shell.taskbar}) {
        EXPECT_EQ(laptop.windows.Find(h)->pid, test::kExplorerPid);
    }
    const RECT bar = laptop.windows.Find(laptop.shell.taskbar)->rect;
    EXPECT_EQ((std::vector<LONG>{bar.left, bar.top, bar.right, bar.bottom}),
              (std::vector<LONG>{0, 1032, 1920, 1080}));

    laptop.machine.EndProcess(test::kExplorerPid);
    EXPECT_EQ(laptop.shell.desktop, nullptr);
    EXPECT_EQ(laptop.shell.taskbar, nullptr);
    laptop.windows.RemoveWindow(first);
    laptop.windows.RemoveWindow(second);
    InProcess(laptop, [&] {
        EXPECT_EQ(WindowFromPoint({960, 500}), GetDesktopWindow());
        EXPECT_EQ(WindowFromPoint({960, 1050}), GetDesktopWindow());
    });
}

TEST(SimulatedScreen, AWindowChangedBetweenLookupsIsSeenByTheNext) {
    struct Case {
        const char* change;
        // Changes the two windows (the game above the editor, both over the point) and
        // answers which window the point then belongs to.
        std::function<HWND(Laptop&, HWND game, HWND editor)> apply;
    };
    const Case cases[] = {
        {"nothing", [](Laptop&, HWND game, HWND) { return game; }},
        {"the game moves away",
         [](Laptop& l, HWND game, HWND editor) {
             l.windows.Find(game)->rect = {1000, 0, 1200, 200};
             return editor;
         }},
        {"the game is hidden",
         [](Laptop& l, HWND game, HWND editor) {
             l.windows.Find(game)->style &= ~static_cast<DWORD>(WS_VISIBLE);
             return editor;
         }},
        {"the game is disabled",
         [](Laptop& l, HWND game, HWND editor) {
             l.windows.Find(game)->style |= 0x08000000L;  // WS_DISABLED
             return editor;
         }},
        {"the editor comes to the top",
         [](Laptop& l, HWND, HWND editor) {
             l.windows.BringToTop(editor);
             return editor;
         }},
        {"the game is put back into the table anew",
         [](Laptop& l, HWND game, HWND) {
             sim::Window kept = *l.windows.Find(game);
             l.windows.windows.erase(game);
             l.windows.windows[game] = kept;
             return game;
         }},
        {"the game is gone from the table but not the z-order",
         [](Laptop& l, HWND game, HWND editor) {
             l.windows.windows.erase(game);
             return editor;
         }},
        {"the game is removed",
         [](Laptop& l, HWND game, HWND editor) {
             l.windows.RemoveWindow(game);
             return editor;
         }},
        {"both are removed",
         [](Laptop& l, HWND game, HWND editor) {
             l.windows.RemoveWindow(game);
             l.windows.RemoveWindow(editor);
             return l.shell.desktop;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Laptop laptop;
        DWORD editorPid = laptop.StartProcess(L"editor.exe");
        DWORD gamePid = laptop.StartProcess(L"game.exe");
        HWND editor = laptop.ShowWindow(editorPid, {0, 0, 800, 600});
        HWND game = laptop.ShowWindow(gamePid, {100, 100, 700, 500});
        InProcess(laptop, [&] {
            // Looked up as the grid does, so that what was found is remembered.
            DWORD pid = 0;
            GetWindowThreadProcessId(WindowFromPoint({300, 300}), &pid);
            ASSERT_EQ(pid, gamePid);
            HWND expected = c.apply(laptop, game, editor);
            HWND found = WindowFromPoint({300, 300});
            EXPECT_EQ(found, expected);
            pid = 0;
            GetWindowThreadProcessId(found, &pid);
            EXPECT_EQ(pid, found == game     ? gamePid
                           : found == editor ? editorPid
                                             : test::kExplorerPid);
            // A handle no longer in the table has no owner to tell.
            if (laptop.windows.windows.count(game) == 0) {
                EXPECT_EQ(GetWindowThreadProcessId(game, &pid), 0u);
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
            }
        });
    }
}

TEST(SimulatedDriver, TheDeviceAnswersOnlyItsControlCodeWithFourBytes) {
    Laptop laptop;
    InProcess(laptop, [&] {
        HANDLE device = CreateFileW(L"\\\\.\\korva", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        DWORD value = 0, returned = 0;
        EXPECT_FALSE(DeviceIoControl(device, 0x222808, nullptr, 0, &value, 4, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
        EXPECT_FALSE(DeviceIoControl(device, 0x222804, nullptr, 0, &value, 2, &returned, nullptr));
        EXPECT_TRUE(DeviceIoControl(device, 0x222804, nullptr, 0, &value, 4, &returned, nullptr));
        EXPECT_EQ(value, test::kDriverScale);
        EXPECT_EQ(returned, 4u);
        EXPECT_TRUE(CloseHandle(device));
        EXPECT_EQ(CreateFileW(L"\\\\.\\OTHER", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    });
}

TEST(SimulatedCounter, TheCounterFollowsTheVirtualClock) {
    Laptop laptop;
    InProcess(laptop, [&] {
        LARGE_INTEGER a, b, f;
        QueryPerformanceCounter(&a);
        laptop.machine.AdvanceTo(laptop.machine.Now() + 1500);
        QueryPerformanceCounter(&b);
        EXPECT_TRUE(QueryPerformanceFrequency(&f));
        EXPECT_EQ(f.QuadPart, 10'000'000);
        EXPECT_EQ(b.QuadPart - a.QuadPart, 15'000'000);
        EXPECT_NE(a.QuadPart, 0);
        laptop.counter.zeroFrequency = true;
        EXPECT_FALSE(QueryPerformanceFrequency(&f));
        EXPECT_EQ(f.QuadPart, 0);
    });
}

TEST(SimulatedGpu, RunningTimeGrowsWithTheBusyShareAndEndsWithTheProcess) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    sim::Graphics& gpu = laptop.gpu;
    gpu.SetBusy(0, game, 1, 0.5);
    laptop.machine.AdvanceTo(2'000);
    EXPECT_EQ(gpu.RunningTime(0, game, 1), 10'000'000u);  // 1 s of 2, in 100 ns units
    gpu.SetBusy(0, game, 1, 0.25);
    laptop.machine.AdvanceTo(6'000);
    EXPECT_EQ(gpu.RunningTime(0, game, 1), 20'000'000u);
    EXPECT_EQ(gpu.RunningTime(0, game, 0), 0u);
    gpu.ResetAdapter(0);
    EXPECT_EQ(gpu.RunningTime(0, game, 1), 0u);
    laptop.machine.AdvanceTo(10'000);
    EXPECT_EQ(gpu.RunningTime(0, game, 1), 10'000'000u);
    laptop.machine.EndProcess(game);
    EXPECT_EQ(gpu.RunningTime(0, game, 1), 0u);
}

TEST(SimulatedGpu, AProcessGainingANodeOrGivingItsIdToAnotherIsReadAfresh) {
    Laptop laptop;
    DWORD game = laptop.StartProcess(L"game.exe");
    sim::Graphics& gpu = laptop.gpu;
    gpu.SetBusy(0, game, 0, 0.5);
    laptop.machine.AdvanceTo(2'000);
    // Every node of the process in a row, as the agent asks: the process is kept.
    EXPECT_EQ(gpu.RunningTime(0, game, 0), 10'000'000u);
    EXPECT_EQ(gpu.RunningTime(0, game, 2), 0u);
    EXPECT_EQ(gpu.RunningTime(1, game, 0), 0u);
    gpu.SetBusy(0, game, 2, 1.0);
    gpu.SetBusy(1, game, 0, 1.0);
    laptop.machine.AdvanceTo(3'000);
    EXPECT_EQ(gpu.RunningTime(0, game, 2), 10'000'000u);
    EXPECT_EQ(gpu.RunningTime(1, game, 0), 10'000'000u);
    EXPECT_EQ(gpu.RunningTime(0, game, 0), 15'000'000u);
    // The id given to a new process after the game ended and was forgotten.
    laptop.machine.EndProcess(game);
    laptop.machine.ForgetProcess(game);
    laptop.machine.AddProcess(game, test::kExplorerPid, L"C:\\Apps\\next.exe");
    EXPECT_EQ(gpu.RunningTime(0, game, 0), 0u);
    gpu.SetBusy(0, game, 0, 1.0);
    laptop.machine.AdvanceTo(4'000);
    EXPECT_EQ(gpu.RunningTime(0, game, 0), 10'000'000u);
}

}  // namespace
