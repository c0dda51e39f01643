// The simulated machine's power management and registry calls against their documented
// behaviour, where the agent depends on it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/laptop.h"

namespace {

using test::kAgentSchemeId;
using test::kMarker;
using test::kNoSubgroupId;
using test::Laptop;

std::vector<DWORD>* g_heard = nullptr;

LRESULT CALLBACK Listener(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_POWERBROADCAST && w == PBT_POWERSETTINGCHANGE) {
        const auto* s = reinterpret_cast<const POWERBROADCAST_SETTING*>(l);
        DWORD value;
        std::memcpy(&value, s->Data, sizeof value);
        g_heard->push_back(value);
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

// Values written into a scheme come into force, and are announced, only when the scheme
// is activated, re-activation of the active one included.
TEST(SimulatedPower, WrittenValuesTakeEffectAtTheNextActivation) {
    Laptop laptop;
    std::vector<DWORD> heard;
    g_heard = &heard;
    laptop.machine.RunProgram(L"listener.exe", test::kSession, [&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Listener;
        wc.lpszClassName = L"listener";
        RegisterClassExW(&wc);
        HWND hwnd =
            CreateWindowExW(0, L"listener", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        HPOWERNOTIFY h = RegisterPowerSettingNotification(hwnd, &kMarker, 0);
        MSG msg;
        auto pump = [&] { PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); };
        pump();  // the registration's answer: the value in force
        PowerWriteDCValueIndex(nullptr, &kAgentSchemeId, &kNoSubgroupId, &kMarker, 5);
        pump();
        EXPECT_EQ(laptop.power.EffectiveValue(kMarker), 1043u);
        PowerSetActiveScheme(nullptr, &kAgentSchemeId);
        pump();
        PowerSetActiveScheme(nullptr, &test::kBalanced);
        pump();
        // Activating a scheme that does not exist fails and changes nothing.
        GUID missing = test::Guid(L"{11111111-2222-3333-4444-555555555555}");
        EXPECT_EQ(PowerSetActiveScheme(nullptr, &missing),
                  static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(PowerWriteACValueIndex(nullptr, &missing, &kNoSubgroupId, &kMarker, 1),
                  static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        pump();
        UnregisterPowerSettingNotification(h);
        return 0;
    });
    g_heard = nullptr;
    EXPECT_EQ(heard, (std::vector<DWORD>{1043, 5, 0}));
}

TEST(SimulatedPower, EnumerationFollowsTheSizeProtocol) {
    Laptop laptop;
    laptop.machine.RunProgram(L"probe.exe", test::kSession, [&] {
        DWORD size = 0;
        EXPECT_EQ(PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 0, nullptr, &size),
                  static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(size, 16u);
        GUID g;
        size = 8;
        EXPECT_EQ(PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 1,
                                 reinterpret_cast<UCHAR*>(&g), &size),
                  static_cast<DWORD>(ERROR_MORE_DATA));
        size = sizeof g;
        EXPECT_EQ(PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 1,
                                 reinterpret_cast<UCHAR*>(&g), &size),
                  static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(sim::SameGuid(g, kAgentSchemeId));
        EXPECT_EQ(PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, 3,
                                 reinterpret_cast<UCHAR*>(&g), &size),
                  static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        DWORD value = 0;
        laptop.power.dcDefaults.clear();
        EXPECT_EQ(PowerReadDCDefaultIndex(nullptr, &test::kBalanced, &test::kProcessorSubgroupId,
                                          &test::kProcessorSettingIds[0], &value),
                  static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        return 0;
    });
}

TEST(SimulatedRegistry, CreateMakesTheWholePathAndDeleteTakesOnlyALeaf) {
    Laptop laptop;
    laptop.machine.RunProgram(L"probe.exe", test::kSession, [&] {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"A\\B\\C", &key), ERROR_SUCCESS);
        DWORD v = 4;
        EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"A\\B"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"A\\B\\C"), ERROR_SUCCESS);
        // The open handle now names a deleted key.
        EXPECT_EQ(RegSetValueExW(key, L"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"A\\B\\C"), ERROR_FILE_NOT_FOUND);
        return 0;
    });
    EXPECT_TRUE(laptop.registry.KeyExists(HKEY_CURRENT_USER, L"A\\B"));
    EXPECT_FALSE(laptop.registry.KeyExists(HKEY_CURRENT_USER, L"A\\B\\C"));
}

}  // namespace
