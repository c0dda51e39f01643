// The simulated machine's side of workload observation behaves as the platform documents
// it: the two-call size protocols, the entry-size rule of snapshots, window lookup by
// point, the driver's device and the performance counter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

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
        EXPECT_TRUE(CloseHandle(snapshot));
    });
}

TEST(SimulatedScreen, TheTopmostVisibleWindowOrTheDesktopOwnsAPoint) {
    Laptop laptop;
    DWORD below = laptop.StartProcess(L"below.exe");
    DWORD above = laptop.StartProcess(L"above.exe");
    HWND low = laptop.ShowWindow(below, {0, 0, 800, 600});
    HWND high = laptop.ShowWindow(above, {400, 300, 1000, 700});
    InProcess(laptop, [&] {
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
        EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
        EXPECT_EQ(WindowFromPoint({500, 400}), high);
        EXPECT_EQ(WindowFromPoint({399, 299}), low);
        EXPECT_EQ(WindowFromPoint({1000, 400}), laptop.desktop.window);  // right is outside
        DWORD pid = 0;
        GetWindowThreadProcessId(WindowFromPoint({1500, 900}), &pid);
        EXPECT_EQ(pid, test::kCsrssPid);
        laptop.desktop.Remove();
        EXPECT_EQ(WindowFromPoint({1500, 900}), nullptr);
    });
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

}  // namespace
