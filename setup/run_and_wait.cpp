#include <cstring>

#include "setup/app.h"

// The record as the shell reads it from a 32-bit program.
static_assert(sizeof(void*) != 4 || sizeof(SHELLEXECUTEINFOW) == 60,
              "SHELLEXECUTEINFOW must have its 32-bit layout");

namespace {

constexpr DWORD kWaitSlice = 100;
constexpr int kFurtherWaits = 600;

// Removes and dispatches every message waiting in the thread's queue, whatever it is
// and whichever window it is for; none of them ends the waiting.
void DrainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

BOOL RunAndWait(LPCWSTR folder, LPCWSTR program, LPCWSTR parameters) {
    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = L"open";
    info.lpFile = program;
    info.lpParameters = parameters;
    info.lpDirectory = folder;
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        return TRUE;
    }
    // A failed wait ends the waiting as an ended process does: there is nothing left
    // to wait for.
    bool ended = WaitForSingleObject(info.hProcess, kWaitSlice) != WAIT_TIMEOUT;
    for (int round = 0; round < kFurtherWaits && !ended; ++round) {
        DrainMessages();
        ended = WaitForSingleObject(info.hProcess, kWaitSlice) != WAIT_TIMEOUT;
    }
    if (!ended) {
        TerminateProcess(info.hProcess, 0);
    }
    CloseHandle(info.hProcess);
    return ended ? TRUE : FALSE;
}
