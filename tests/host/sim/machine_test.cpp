// Semantics of the simulated machine that the product relies on.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/machine.h"
#include "sim/registry_model.h"
#include "sim/user_model.h"
#include "win32/win32.h"

namespace {

template <class F>
void InProgram(sim::Machine& m, F f) {
    sim::ProgramResult r = m.RunProgram(L"t.exe", 1, [&] {
        f();
        return 0;
    });
    ASSERT_TRUE(r.Ended());
}

TEST(SimRegistry, QuerySizeProtocol) {
    sim::Machine m;
    auto& reg = m.Model<sim::Registry>();
    reg.SetValue(HKEY_CURRENT_USER, L"A\\B", L"v", REG_BINARY, {1, 2, 3, 4, 5, 6});
    InProgram(m, [] {
        HKEY k;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"a\\b", 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
        BYTE buf[4] = {9, 9, 9, 9};
        DWORD size = 4, type = 0;
        EXPECT_EQ(RegQueryValueExW(k, L"V", nullptr, &type, buf, &size), ERROR_MORE_DATA);
        EXPECT_EQ(size, 6u);
        EXPECT_EQ(buf[0], 9);  // nothing written
        size = 0;
        EXPECT_EQ(RegQueryValueExW(k, L"v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, 6u);
        EXPECT_EQ(RegQueryValueExW(k, L"missing", nullptr, nullptr, buf, &size),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"A", 0, KEY_QUERY_VALUE, &k),
                  ERROR_FILE_NOT_FOUND);
    });
}

TEST(SimRegistry, CreateDeleteAndDeletedKeys) {
    sim::Machine m;
    auto& reg = m.Model<sim::Registry>();
    InProgram(m, [&] {
        HKEY k;
        ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"S\\V\\T", &k), ERROR_SUCCESS);
        DWORD one = 1;
        EXPECT_EQ(RegSetValueExW(k, L"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
                  ERROR_SUCCESS);
        // A key with subkeys stays; the last key of the path goes.
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"S\\V"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"S\\V\\T"), ERROR_SUCCESS);
        EXPECT_TRUE(reg.KeyExists(HKEY_CURRENT_USER, L"S\\V"));
        EXPECT_FALSE(reg.KeyExists(HKEY_CURRENT_USER, L"S\\V\\T"));
        // The open handle now names a deleted key.
        DWORD size = 4;
        EXPECT_EQ(RegQueryValueExW(k, L"x", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &size),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    });
    EXPECT_EQ(m.journal.OfKind("registry.").size(), 3u);
}

TEST(SimMessages, PostedBeforeQuitBeforeTimersAndTimeMovesOnlyWhenWaiting) {
    sim::Machine m;
    std::vector<UINT> order;
    InProgram(m, [&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"c";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        HWND h = CreateWindowExW(0, L"c", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(SetTimer(h, 5, 0, nullptr), 5u);  // raised to the 10 ms minimum
        PostMessageW(h, WM_USER, 0, 0);
        PostQuitMessage(3);
        PostMessageW(h, WM_USER + 1, 0, 0);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            order.push_back(msg.message);
        }
        EXPECT_EQ(msg.wParam, 3u);
        EXPECT_EQ(m.Now(), 0u);
        EXPECT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
        EXPECT_EQ(m.Now(), 10u);
        EXPECT_TRUE(KillTimer(h, 5));
        EXPECT_FALSE(KillTimer(h, 5));
    });
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER + 1}));
}

TEST(SimMessages, WaitingForeverIsReportedNotLoopedOn) {
    sim::Machine m;
    sim::ProgramResult r = m.RunProgram(L"t.exe", 1, [] {
        MSG msg;
        GetMessageW(&msg, nullptr, 0, 0);
        return 0;
    });
    EXPECT_TRUE(r.hung);
}

TEST(SimFaults, KillPointEndsTheProcessAndTheSystemReclaimsItsHandles) {
    sim::Machine m;
    m.faults.KillBefore("CreateMutexW", 2);
    bool reachedSecond = false;
    sim::ProgramResult r = m.RunProgram(L"t.exe", 1, [&] {
        CreateMutexW(nullptr, FALSE, L"a");
        CreateMutexW(nullptr, FALSE, L"b");
        reachedSecond = true;
        return 0;
    });
    EXPECT_TRUE(r.killed);
    EXPECT_FALSE(reachedSecond);
    EXPECT_EQ(r.handlesAtExit, std::vector<std::string>{"Mutex"});
    EXPECT_EQ(m.handles.CountHeldBy(r.pid), 0u);
}

}  // namespace
