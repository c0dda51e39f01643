// The processors and processor time, as a reader of the agent's cost and of the laptop's
// load reads them: the number of processors, the system's and a process's times, and the
// processor query of the power information call.
#include <cstring>
#include <vector>

#include "conformance/expectations.h"
#include "platform/processor_power.h"

namespace conformance {

namespace {

// The statuses as the documentation gives them; the toolchain declares them only beside
// definitions that clash with its other headers.
constexpr LONG kSuccess = 0;
constexpr LONG kInvalidParameter = static_cast<LONG>(0xC000000Du);
constexpr LONG kBufferTooSmall = static_cast<LONG>(0xC0000023u);

unsigned long long Units(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

}  // namespace

void ExpectProcessors(Checks& c) {
    c.Area("processors");
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof info);
    GetSystemInfo(&info);
    const DWORD count = info.dwNumberOfProcessors;
    CHECK(c, count >= 1);

    // The system's times: the kernel's holds the idle time; none of them goes back; every
    // record may be left out.
    FILETIME idle, kernel, user, idle2, kernel2, user2;
    CHECK(c, GetSystemTimes(&idle, &kernel, &user));
    CHECK(c, Units(kernel) >= Units(idle));
    Pause(c, 50);
    CHECK(c, GetSystemTimes(&idle2, &kernel2, &user2));
    CHECK(c, Units(idle2) >= Units(idle));
    CHECK(c, Units(kernel2) >= Units(kernel));
    CHECK(c, Units(user2) >= Units(user));
    CHECK(c, GetSystemTimes(nullptr, nullptr, nullptr));

    // A process's times, through the handle that stands for the process itself and through
    // one opened with the least right that lets a reader ask.
    FILETIME created, exited, inKernel, inUser, created2, inKernel2, inUser2;
    CHECK(c, GetProcessTimes(GetCurrentProcess(), &created, &exited, &inKernel, &inUser));
    CHECK(c, Units(created) != 0);
    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    if (CHECK(c, self != nullptr)) {
        CHECK(c, GetProcessTimes(self, &created2, &exited, &inKernel2, &inUser2));
        CHECK_EQ(c, Units(created2), Units(created));
        CHECK(c, Units(inKernel2) >= Units(inKernel));
        CHECK(c, Units(inUser2) >= Units(inUser));
        CHECK(c, CloseHandle(self));
    }
    // A handle without a right to ask is refused, as is one that is no handle.
    HANDLE waitOnly = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    if (CHECK(c, waitOnly != nullptr)) {
        CHECK(c, !GetProcessTimes(waitOnly, &created2, &exited, &inKernel2, &inUser2));
        CHECK_EQ(c, GetLastError(), ERROR_ACCESS_DENIED);
        CHECK(c, CloseHandle(waitOnly));
    }
    CHECK(c, !GetProcessTimes(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7770)), &created2,
                              &exited, &inKernel2, &inUser2));
    CHECK_EQ(c, GetLastError(), ERROR_INVALID_HANDLE);

    // One record for each processor, numbered from 0; a buffer short of one for every
    // processor is refused and left as it was, and so is a missing one.
    constexpr ULONG kRecord = sizeof(PROCESSOR_POWER_INFORMATION);
    constexpr ULONG kUntouched = 0xDEADBEEF;
    std::vector<PROCESSOR_POWER_INFORMATION> records(count);
    for (auto& r : records) {
        r.Number = kUntouched;
    }
    if (count > 1) {
        CHECK_EQ(c,
                 CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(),
                                        (count - 1) * kRecord),
                 kBufferTooSmall);
        CHECK_EQ(c, records[0].Number, kUntouched);
    }
    CHECK_EQ(c, CallNtPowerInformation(ProcessorInformation, nullptr, 0, nullptr, count * kRecord),
             kInvalidParameter);
    CHECK_EQ(
        c,
        CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), count * kRecord),
        kSuccess);
    for (DWORD i = 0; i < count; ++i) {
        CHECK_EQ(c, records[i].Number, i);
        CHECK(c, records[i].MaxMhz > 0);
        CHECK(c, records[i].CurrentMhz > 0);
    }
}

}  // namespace conformance
