// The laptop's processors: each process's processor time from the work described and the
// calls it made, the system's times, the clock, and the calls that report them, hostile
// callers included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/processor_power.h"
#include "sim/processor_model.h"
#include "support/laptop.h"

namespace {

using sim::Processors;
using test::Laptop;

constexpr uint64_t kSecond = 10'000'000;  // in the 100 ns units of a FILETIME

uint64_t Units(const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

struct ProcessTimes {
    BOOL ok;
    DWORD error;
    uint64_t creation, exit, kernel, user;
};

// What GetProcessTimes tells a reader program of the process.
ProcessTimes ReadTimes(Laptop& laptop, DWORD pid,
                       DWORD access = PROCESS_QUERY_LIMITED_INFORMATION) {
    ProcessTimes out{};
    laptop.machine.RunProgram(L"reader.exe", test::kSession, [&] {
        HANDLE h = OpenProcess(access, FALSE, pid);
        FILETIME c, e, k, u;
        std::memset(&e, 0, sizeof e);
        out.ok = GetProcessTimes(h, &c, &e, &k, &u);
        out.error = GetLastError();
        out.creation = Units(c);
        out.exit = Units(e);
        out.kernel = Units(k);
        out.user = Units(u);
        CloseHandle(h);
        return 0;
    });
    return out;
}

// A process's time grows with the work described for it, shared out when the work asks
// for more processors than there are, stops when it ends, and keeps its creation and exit.
TEST(ProcessorTime, FollowsTheWorkDescribedAndStopsAtTheEnd) {
    Laptop laptop;
    sim::Machine& m = laptop.machine;
    Processors& cpu = m.Model<Processors>();
    m.AdvanceTo(1000);
    const DWORD game = laptop.StartProcess(L"game.exe");
    const DWORD tool = laptop.StartProcess(L"tool.exe");
    cpu.SetWork(game, 0.5, 0.2);  // half a processor, a fifth of it in the kernel
    m.At(3000, [&] { cpu.SetWork(game, 2.0, 0.0); });
    // 2 + 3 processors asked of 4 from 5 s: each gets four fifths of what it asks.
    m.At(5000, [&] { cpu.SetWork(tool, 3.0, 1.0); });
    m.At(6000, [&] { m.EndProcess(game); });
    struct Case {
        uint64_t at;
        uint64_t gameUser, gameKernel, toolKernel;
    } cases[] = {
        {1000, 0, 0, 0},
        // 0.5 x 2 s: 0.8 s in user mode, 0.2 s in the kernel.
        {3000, 8 * kSecond / 10, 2 * kSecond / 10, 0},
        // then 2 x 2 s, all in user mode.
        {5000, 48 * kSecond / 10, 2 * kSecond / 10, 0},
        // then 1.6 and 2.4 for a second.
        {6000, 64 * kSecond / 10, 2 * kSecond / 10, 24 * kSecond / 10},
        // The game has ended; the tool now gets the 3 it asks.
        {8000, 64 * kSecond / 10, 2 * kSecond / 10, 84 * kSecond / 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at) + " ms");
        m.AdvanceTo(c.at);
        const ProcessTimes g = ReadTimes(laptop, game);
        const ProcessTimes t = ReadTimes(laptop, tool);
        ASSERT_EQ(g.ok, c.at < 6000) << "an ended process cannot be opened";
        if (g.ok) {
            EXPECT_EQ(g.user, c.gameUser);
            EXPECT_EQ(g.kernel, c.gameKernel);
            EXPECT_EQ(g.creation, cpu.bootTime + 1000 * 10000);
        }
        ASSERT_TRUE(t.ok);
        EXPECT_EQ(t.kernel, c.toolKernel);
        EXPECT_EQ(t.user, 0u);
        const Processors::Times direct = cpu.TimesOf(game);
        EXPECT_EQ(direct.user, c.gameUser);
        EXPECT_EQ(direct.kernel, c.gameKernel);
    }
}

// Each call costs its caller what the table gives for its kind, read back through the
// process's own handle and through another process's; calls made before a change of the
// table keep what they cost then, and what an ended process spent stays the system's after
// its id is given to another.
TEST(ProcessorTime, ChargesEveryCallWhatTheTableGivesForItsKind) {
    Laptop laptop;
    sim::Machine& m = laptop.machine;
    Processors& cpu = m.Model<Processors>();
    cpu.SetCallCost(sim::CallKind::Snapshot, {100'000, 1'400'000});  // 0.1 + 1.4 ms
    cpu.SetCallCost(sim::CallKind::SnapshotEntry, {2'000, 0});
    cpu.SetCallCost(sim::CallKind::WindowLookup, {0, 30'000});
    DWORD self = 0;
    size_t entries = 0;
    FILETIME c, e, kernel, user;
    const sim::ProgramResult run = m.RunProgram(L"walker.exe", test::kSession, [&] {
        self = GetCurrentProcessId();
        for (int i = 0; i < 3; ++i) {
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
            PROCESSENTRY32W entry;
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more;
                 more = Process32NextW(snapshot, &entry)) {
                ++entries;
            }
            ++entries;  // the last step found no more
            CloseHandle(snapshot);
        }
        for (int i = 0; i < 10; ++i) {
            WindowFromPoint({i * 100, 500});
        }
        // Its own times, through the handle that stands for itself.
        EXPECT_TRUE(GetProcessTimes(GetCurrentProcess(), &c, &e, &kernel, &user));
        // From here on a lookup costs twice as much; the ten before keep their price.
        cpu.SetCallCost(sim::CallKind::WindowLookup, {0, 60'000});
        WindowFromPoint({0, 0});
        return 0;
    });
    ASSERT_TRUE(run.Ended());
    // 3 snapshots, the entries walked and 10 lookups at 30 us, in 100 ns units.
    const uint64_t userUnits = (3 * 100'000 + entries * 2'000) / 100;
    const uint64_t kernelUnits = (3 * 1'400'000 + 10 * 30'000) / 100;
    EXPECT_EQ(Units(user), userUnits);
    EXPECT_EQ(Units(kernel), kernelUnits);
    const Processors::Times ended = cpu.TimesOf(self);
    EXPECT_EQ(ended.user, userUnits);
    EXPECT_EQ(ended.kernel, kernelUnits + 60'000 / 100);

    // The system's time holds it even after another process is given its id.
    m.ForgetProcess(self);
    m.AddProcess(self, test::kExplorerPid, L"again.exe", test::kSession);
    EXPECT_EQ(cpu.TimesOf(self).user + cpu.TimesOf(self).kernel, 0u);
    const Processors::Times system = cpu.Busy();
    EXPECT_GE(system.user, userUnits);
    EXPECT_GE(system.kernel, kernelUnits + 600);
}

struct SystemTimes {
    uint64_t idle, kernel, user;
};

SystemTimes ReadSystemTimes(Laptop& laptop) {
    SystemTimes out{};
    laptop.machine.RunProgram(L"reader.exe", test::kSession, [&] {
        FILETIME i, k, u;
        EXPECT_TRUE(GetSystemTimes(&i, &k, &u));
        out = {Units(i), Units(k), Units(u)};
        return 0;
    });
    return out;
}

// Over all processors: idle and busy time add up to the processors' time, and the kernel's
// time holds the idle time, as Windows counts them; work asked beyond the processors there
// are leaves no idle time and makes no more busy time than there is.
TEST(SystemTimes, AddUpToTheProcessorsTimeAndTheKernelTimeHoldsTheIdle) {
    struct Case {
        const char* what;
        double gameCores, gameKernel, toolCores;
        // Over the 10 s, in seconds of processor time.
        double idle, kernel, user;
    } cases[] = {
        {"idle", 0, 0, 0, 40, 40, 0},
        {"one processor's worth", 1, 0.25, 0, 30, 30 + 2.5, 7.5},
        {"more than there is", 3, 0, 3, 0, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        Processors& cpu = laptop.machine.Model<Processors>();
        ASSERT_EQ(cpu.count, 4u);
        const DWORD game = laptop.StartProcess(L"game.exe");
        const DWORD tool = laptop.StartProcess(L"tool.exe");
        cpu.SetWork(game, c.gameCores, c.gameKernel);
        cpu.SetWork(tool, c.toolCores);
        laptop.machine.AdvanceTo(10'000);
        const SystemTimes t = ReadSystemTimes(laptop);
        EXPECT_EQ(t.idle, static_cast<uint64_t>(c.idle * kSecond));
        EXPECT_EQ(t.kernel, static_cast<uint64_t>(c.kernel * kSecond));
        EXPECT_EQ(t.user, static_cast<uint64_t>(c.user * kSecond));
    }

    // Every record is optional; those given are filled, the others left alone.
    Laptop laptop;
    laptop.machine.AdvanceTo(2'000);
    laptop.machine.RunProgram(L"reader.exe", test::kSession, [&] {
        FILETIME kernel{0xAAAA, 0xAAAA};
        EXPECT_TRUE(GetSystemTimes(nullptr, &kernel, nullptr));
        EXPECT_EQ(Units(kernel), 8 * kSecond);
        EXPECT_TRUE(GetSystemTimes(nullptr, nullptr, nullptr));
        return 0;
    });
}

// The clock follows the work as the scheme in force asks: up until each processor is busy
// no more than the increase threshold, between the minimum and maximum processor state,
// never below the idle clock. With the laptop's defaults Balanced runs faster than Power
// saver at every load but none.
TEST(ProcessorClock, FollowsTheWorkUnderTheSchemeInForce) {
    struct Profile {
        const char* name;
        DWORD threshold, minimum, maximum;  // % of the processors' time and of the clock
    };
    const Profile balanced{"Balanced", 60, 5, 100}, saver{"Power saver", 90, 5, 70};
    struct Case {
        const Profile* profile;
        double busyCores;  // of 4
        ULONG mhz;         // of 2400, at least 800
    } cases[] = {
        {&balanced, 0, 800},  {&saver, 0, 800},
        {&balanced, 1, 1000}, {&saver, 1, 800},   // 25 % / 0.6 = 41.7 %; 25 % / 0.9
        {&balanced, 2, 2000}, {&saver, 2, 1333},  // 83.3 %; 55.6 %
        {&balanced, 3, 2400}, {&saver, 3, 1680},  // capped at 100 %; at 70 %
        {&balanced, 6, 2400}, {&saver, 6, 1680},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile->name) + " with " + std::to_string(c.busyCores) +
                     " processors busy");
        Laptop laptop;
        sim::PowerScheme& agent = *laptop.power.Find(test::kAgentSchemeId);
        agent.dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[0]}] =
            c.profile->threshold;
        agent.dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[7]}] = c.profile->minimum;
        agent.dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[8]}] = c.profile->maximum;
        laptop.power.Boot(test::kAgentSchemeId);
        Processors& cpu = laptop.machine.Model<Processors>();
        cpu.SetWork(laptop.StartProcess(L"game.exe"), c.busyCores);
        EXPECT_EQ(cpu.CurrentMhz(), c.mhz);
    }

    // Values written and not yet activated are not in force; the AC values on mains.
    Laptop laptop;
    Processors& cpu = laptop.machine.Model<Processors>();
    cpu.SetWork(laptop.StartProcess(L"game.exe"), 2);
    sim::PowerScheme& agent = *laptop.power.Find(test::kAgentSchemeId);
    for (auto* values : {&agent.dc, &agent.ac}) {
        (*values)[{test::kProcessorSubgroupId, test::kProcessorSettingIds[7]}] = 5;
        (*values)[{test::kProcessorSubgroupId, test::kProcessorSettingIds[8]}] = 100;
    }
    agent.dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[0]}] = 100;
    agent.ac[{test::kProcessorSubgroupId, test::kProcessorSettingIds[0]}] = 50;
    // In force: the installed values, threshold 71 %, between 78 % and 79 %.
    EXPECT_EQ(cpu.CurrentMhz(), 1872u);
    laptop.power.Activate(test::kAgentSchemeId);
    EXPECT_EQ(cpu.CurrentMhz(), 1200u);  // 50 % / 1.0
    laptop.supply.acLineStatus = 1;
    EXPECT_EQ(cpu.CurrentMhz(), 2400u);  // 50 % / 0.5
}

// The processor query: one record per processor, numbered, with the clock; refused without
// a buffer, with one short of a record for every processor (left untouched), and with an
// input buffer.
TEST(ProcessorQuery, AnswersARecordPerProcessorAndRefusesShortBuffers) {
    Laptop laptop;
    Processors& cpu = laptop.machine.Model<Processors>();
    cpu.count = 3;
    cpu.SetWork(laptop.StartProcess(L"game.exe"), 1.5);
    constexpr ULONG kRecord = sizeof(PROCESSOR_POWER_INFORMATION);
    constexpr ULONG kUntouched = 0xDEADBEEF;
    struct Case {
        const char* what;
        bool buffer, input;
        ULONG bytes;
        NTSTATUS status;
    } cases[] = {
        {"a record for each", true, false, 3 * kRecord, STATUS_SUCCESS},
        {"room to spare", true, false, 4 * kRecord + 5, STATUS_SUCCESS},
        {"one record short", true, false, 3 * kRecord - 1, STATUS_BUFFER_TOO_SMALL},
        {"room for one", true, false, kRecord, STATUS_BUFFER_TOO_SMALL},
        {"no room", true, false, 0, STATUS_INVALID_PARAMETER},
        {"no buffer", false, false, 3 * kRecord, STATUS_INVALID_PARAMETER},
        {"an input buffer", true, true, 3 * kRecord, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PROCESSOR_POWER_INFORMATION> records(5);
        for (auto& r : records) {
            r.Number = kUntouched;
        }
        ULONG input = 0;
        NTSTATUS status = 0;
        laptop.machine.RunProgram(L"reader.exe", test::kSession, [&] {
            status = CallNtPowerInformation(ProcessorInformation, c.input ? &input : nullptr,
                                            c.input ? sizeof input : 0,
                                            c.buffer ? records.data() : nullptr, c.bytes);
            return 0;
        });
        EXPECT_EQ(status, c.status);
        for (ULONG i = 0; i < records.size(); ++i) {
            const bool written = status == STATUS_SUCCESS && i < 3;
            EXPECT_EQ(records[i].Number, written ? i : kUntouched);
            if (written) {
                EXPECT_EQ(records[i].MaxMhz, 2400u);
                EXPECT_EQ(records[i].MhzLimit, 2400u);
                EXPECT_GT(records[i].CurrentMhz, 800u);
                EXPECT_LE(records[i].CurrentMhz, records[i].MaxMhz);
                EXPECT_EQ(records[i].CurrentIdleState, i < 2 ? 0u : records[i].MaxIdleState);
            }
        }
    }
    EXPECT_TRUE(laptop.machine.misuse.empty());
}

// GetProcessTimes refuses an unknown handle, one without a right to query, and missing
// records; GetSystemInfo tells the processors there are.
TEST(ProcessTimesCall, RefusesHostileCallersAndSystemInfoTellsTheProcessors) {
    Laptop laptop;
    const DWORD game = laptop.StartProcess(L"game.exe");
    const ProcessTimes noRight = ReadTimes(laptop, game, SYNCHRONIZE);
    EXPECT_FALSE(noRight.ok);
    EXPECT_EQ(noRight.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(ReadTimes(laptop, game, PROCESS_QUERY_INFORMATION).ok);
    laptop.machine.Model<Processors>().count = 6;
    laptop.machine.RunProgram(L"reader.exe", test::kSession, [&] {
        FILETIME t[4];
        EXPECT_FALSE(GetProcessTimes(reinterpret_cast<HANDLE>(0x7777), &t[0], &t[1], &t[2], &t[3]));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(GetProcessTimes(nullptr, &t[0], &t[1], &t[2], &t[3]));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(GetProcessTimes(GetCurrentProcess(), &t[0], nullptr, &t[2], &t[3]));
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        EXPECT_EQ(info.dwNumberOfProcessors, 6u);
        EXPECT_EQ(info.dwActiveProcessorMask, 0x3Fu);
        GetSystemInfo(nullptr);
        return 0;
    });
    EXPECT_EQ(laptop.machine.misuse.size(), 2u) << "the missing record and the missing info";
}

}  // namespace
