// GPU usage sampling: the arithmetic of one node sample, the driver's scale and the
// per-tick measurement of every tracked process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/observe/gpu.h"
#include "support/laptop.h"

namespace {

using test::Laptop;

// --- The arithmetic of one sample.

TEST(GpuArithmetic, ElapsedTimeIsTheCountTimesTenMillionOverTheFrequencyProductFirst) {
    // Two counter readings and the counter's frequency in counts per second. The expected time is
    // in units of 100 nanoseconds, ten million to the second.
    struct Case {
        LONGLONG now, before, frequency;
        double expected;
    };
    // The first row has 10,000,000 counts at 10,000,000 per second, which is one second or
    // 10,000,000 units. A frequency of 0 gives 0 and no division. A counter that went backwards
    // gives a negative time, which is passed on as it is.
    const Case cases[] = {
        {3'010'000'000, 3'000'000'000, 10'000'000, 10'000'000.0},
        {3'010'000'000, 3'000'000'000, 0, 0.0},
        {1'000, 0, 1'000, 10'000'000.0},
        // Product first: 5 × 10^7 ÷ 3, not 5 × (10^7 ÷ 3) or 5 ÷ 3 × 10^7.
        {5, 0, 3, 0x1.fca0555555555p+23},
        {7, 0, 3, 0x1.6409d55555555p+24},
        // The counter difference is a signed 64-bit count, modulo 2^64.
        {INT64_MIN, INT64_MAX, 10'000'000, 1.0},
        {0, 10'000'000, 10'000'000, -10'000'000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " - " << c.before << " at " << c.frequency);
        // Compared exactly, not within a tolerance: a different order of multiplication and
        // division would differ only in the last bits, and the rows with frequency 3 are there to
        // show it.
        EXPECT_EQ(ElapsedTime(c.now, c.before, c.frequency), c.expected);
    }
}

TEST(GpuArithmetic, OneReadingUpdatesUsageAndAverageOnlyWhenThereIsSomethingToMeasure) {
    const ULONGLONG none = kNoRunningTime;
    // A sample before the reading, the inputs of one update and the sample expected after it. Here
    // count is the N and scale the S of the row names.
    struct Case {
        const char* what;
        NodeSample before;
        ULONGLONG runningTime;
        double elapsed;
        float scale;
        DWORD count;
        NodeSample after;
    };
    // Usage is the growth of the running time over the elapsed time: 5,000,000 / 10,000,000 = 0.5.
    // The average becomes (average × (N − 1) + usage × S) / N. From 0 with N 5 and S 100 that is
    // 50 / 5 = 10; from 50 with S 0 it is 200 / 5 = 40. When no work was added, neither figure
    // changes, so an idle node's average does not decay.
    const Case cases[] = {
        {"fresh: the first reading only seeds",
         {none, 0.0f, 0.0f},
         5'000'000,
         1e7,
         100,
         5,
         {5'000'000, 0.0f, 0.0f}},
        {"no elapsed time", {1'000, 0.25f, 7.0f}, 5'000'000, 0.0, 100, 5, {5'000'000, 0.25f, 7.0f}},
        {"an idle node keeps its figures",
         {5'000'000, 0.25f, 7.0f},
         5'000'000,
         1e7,
         100,
         5,
         {5'000'000, 0.25f, 7.0f}},
        {"N 5, S 100, usage 0.5",
         {0, 0.0f, 0.0f},
         5'000'000,
         1e7,
         100,
         5,
         {5'000'000, 0.5f, 10.0f}},
        {"N 1: the average is usage times scale",
         {0, 0.1f, 3.0f},
         2'500'000,
         1e7,
         200,
         1,
         {2'500'000, 0.25f, 50.0f}},
        {"N 0: only the usage", {0, 0.1f, 3.0f}, 2'500'000, 1e7, 200, 0, {2'500'000, 0.25f, 3.0f}},
        // Rounded to single precision at each step; in double precision and rounded once
        // the result would be 6.96000004.
        {"single precision at every step",
         {0, 0.0f, 0.37f},
         1'007'000,
         1e7,
         200,
         3,
         {1'007'000, 0x1.9c779ap-4f, 0x1.bd70a2p+2f}},
        {"scale 0 decays the average",
         {0, 0.0f, 50.0f},
         5'000'000,
         1e7,
         0,
         5,
         {5'000'000, 0.5f, 40.0f}},
        // Another process under a reused id, or a reset adapter: the difference would wrap
        // to nearly 2^64.
        {"a lower running time is no measurement",
         {5'000'000, 0.5f, 10.0f},
         1'000,
         1e7,
         100,
         5,
         {none, 0.5f, 10.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The update works in place, so it gets a copy and the row stays as the table gives it.
        NodeSample s = c.before;
        UpdateNodeSample(s, c.runningTime, c.elapsed, c.scale, c.count);
        EXPECT_EQ(s.LastRunningTime, c.after.LastRunningTime);
        EXPECT_EQ(s.Usage, c.after.Usage);
        EXPECT_EQ(s.Average, c.after.Average);
    }
    // A miss forgets only the last running time. Usage and average stay, and since the node now
    // counts as fresh, the next reading seeds it without measuring.
    NodeSample missed{5'000'000, 0.5f, 10.0f};
    MissNodeSample(missed);
    EXPECT_EQ(missed.LastRunningTime, none);
    EXPECT_EQ(missed.Usage, 0.5f);
    EXPECT_EQ(missed.Average, 10.0f);
}

// --- The driver's device.

TEST(DriverScale, TheDeviceAnswersTheScaleAndIsOpenedAsItExpects) {
    Laptop laptop;
    // An arbitrary value, different from the one used in the other tests, so that the answer must
    // have come from the device.
    laptop.driver.scale = 321;
    sim::ProgramResult r = laptop.RunOnApp([&](CKORVAApp& app) {
        app.OpenDriver();
        // These bits are GENERIC_READ and GENERIC_WRITE together. A share mode of 0 asks for sole
        // use of the device.
        EXPECT_EQ(laptop.driver.lastOpen.access, 0xC0000000u);
        EXPECT_EQ(laptop.driver.lastOpen.share, 0u);
        EXPECT_EQ(laptop.driver.lastOpen.disposition, static_cast<DWORD>(CREATE_ALWAYS));
        EXPECT_EQ(laptop.driver.lastOpen.flags, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
        app.OpenDriver();  // reopening closes the handle it had
        // One handle after two opens shows that the first was closed. Had it been left open, the
        // count would be 2.
        EXPECT_EQ(laptop.machine.handles.CountHeldBy(laptop.machine.Self().pid), 1u);
        EXPECT_EQ(app.QueryDriverScale(), 321u);
        // The scale query used the handle that was already open, so the total stays at the two
        // explicit opens.
        EXPECT_EQ(laptop.driver.opens, 2u);
    });
    EXPECT_TRUE(r.handlesAtExit.empty());
}

TEST(DriverScale, WithoutTheDeviceTheScaleIs0AndEachCallTriesToOpenItOnce) {
    struct Case {
        const char* what;
        bool present;
        bool refuseOpen;
    };
    // An absent device and one that refuses the open must look the same to the caller: an invalid
    // handle and a scale of 0.
    for (const Case& c : {Case{"absent", false, false}, Case{"refused", true, true}}) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        laptop.driver.present = c.present;
        laptop.driver.refuseOpen = c.refuseOpen;
        laptop.RunOnApp([&](CKORVAApp& app) {
            app.OpenDriver();
            EXPECT_EQ(app.m_hDriver, INVALID_HANDLE_VALUE);
            // OpenDriver has already tried once, so the attempts made by the queries are counted
            // from here.
            uint64_t before = laptop.machine.faults.Count("CreateFileW");
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(app.QueryDriverScale(), 0u);
            }
            EXPECT_EQ(laptop.machine.faults.Count("CreateFileW") - before, 3u);
            // Once the driver runs, the next call opens it and gets its scale.
            laptop.driver.present = true;
            // Nothing calls OpenDriver again. The query itself finds the handle invalid and opens
            // the device, so a driver that starts late is picked up without restarting the agent.
            laptop.driver.refuseOpen = false;
            EXPECT_EQ(app.QueryDriverScale(), test::kDriverScale);
        });
    }
}

TEST(DriverScale, AFailedControlCallGivesScale0AndKeepsTheHandle) {
    Laptop laptop;
    laptop.RunOnApp([&](CKORVAApp& app) {
        app.OpenDriver();
        // The handle is remembered because a failed control call must not be taken for a lost
        // device. The count of opens at the end also rules out a close and reopen that happened to
        // return the same value.
        HANDLE device = app.m_hDriver;
        laptop.driver.failControl = true;
        EXPECT_EQ(app.QueryDriverScale(), 0u);
        EXPECT_EQ(app.m_hDriver, device);
        laptop.driver.failControl = false;
        EXPECT_EQ(app.QueryDriverScale(), test::kDriverScale);
        EXPECT_EQ(laptop.driver.opens, 1u);
    });
}

// --- Sampling the tracked processes.

// A game tracked by the agent, whose node 0 works half of the time and node 2 a quarter,
// with a scale of 100; one call of SampleGpuUsage per virtual second.
struct Sampling {
    Laptop laptop;
    DWORD game;
    // The process has to be started first, because the work is assigned by its id. A scale of 100
    // keeps the expected averages easy to work out by hand.
    Sampling() {
        laptop.driver.scale = 100;
        game = laptop.StartProcess(L"game.exe");
        laptop.gpu.SetBusy(test::kHardwareAdapter, game, 0, 0.5);
        laptop.gpu.SetBusy(test::kHardwareAdapter, game, 2, 0.25);
    }
    // Runs the agent with the game's record; `between(app, tick)` runs before every call
    // from the second on, one virtual second after the previous call.
    sim::ProgramResult Run(int calls, const std::function<void(CKORVAApp&, int)>& between) {
        return laptop.RunOnApp([&](CKORVAApp& app) {
            // The record is added before the first call. Its samples are fresh at that point, so
            // call 1 can only seed them.
            app.AddProcessRecord(game);
            for (int tick = 1; tick <= calls; ++tick) {
                if (tick > 1) {
                    // The clock moves first, then the callback runs, then the next sample is
                    // taken. The callback for tick 3 therefore sees the result of call 2, and the
                    // time of that call lies 1000 milliseconds back. The outcome of the last call
                    // is not seen by any callback.
                    laptop.machine.AdvanceTo(laptop.machine.Now() + 1000);
                    between(app, tick);
                }
                SampleGpuUsage();
            }
        });
    }
    // Looks at the first record and the first adapter, which is enough here because the game is
    // the only process these tests track.
    static const NodeSample& Node(const CKORVAApp& app, size_t n) {
        return app.m_Processes[0].AdapterNodes[0][n];
    }
};

TEST(GpuSampling, TheFirstCallSeedsAndTheNextOnesMeasure) {
    Sampling s;
    sim::ProgramResult r = s.Run(3, [&](CKORVAApp& app, int tick) {
        if (tick == 2) {
            // The first call only stored readings and the time.
            EXPECT_EQ(app.m_LastSampleTime, s.laptop.counter.Read(s.laptop.machine.Now() - 1000));
            // The node holds a real reading of 0, not kNoRunningTime: the game had done no work
            // yet at call 1, but the node is seeded and call 2 can measure against it.
            EXPECT_EQ(Sampling::Node(app, 0).LastRunningTime, 0u);
            EXPECT_EQ(Sampling::Node(app, 0).Average, 0.0f);
        }
        if (tick == 3) {
            // Half of one second is 5,000,000 units. Over 10,000,000 elapsed that is a usage of
            // 0.5, and the average is (0 × 4 + 0.5 × 100) / 5 = 10. Node 2, with a quarter, comes
            // to 5.
            EXPECT_EQ(Sampling::Node(app, 0).LastRunningTime, 5'000'000u);
            EXPECT_EQ(Sampling::Node(app, 0).Usage, 0.5f);
            EXPECT_EQ(Sampling::Node(app, 0).Average, 10.0f);
            EXPECT_EQ(Sampling::Node(app, 2).Usage, 0.25f);
            EXPECT_EQ(Sampling::Node(app, 2).Average, 5.0f);
            // The idle node never moved: it keeps its figures, not 0 over 0.
            EXPECT_EQ(Sampling::Node(app, 1).LastRunningTime, 0u);
            EXPECT_EQ(Sampling::Node(app, 1).Usage, 0.0f);
        }
    });
    EXPECT_TRUE(r.handlesAtExit.empty());
}

TEST(GpuSampling, ALostMeasurementKeepsTheFiguresAndTheNextReadingOnlySeeds) {
    // The lose function runs just before call 3 and restore just before call 4, so exactly one
    // measurement is lost.
    struct Case {
        const char* what;
        std::function<void(Sampling&, CKORVAApp&)> lose;     // before the third call
        std::function<void(Sampling&, CKORVAApp&)> restore;  // before the fourth
    };
    // In the cases of the reset adapter and the new process the query succeeds, but the running
    // time starts again below the stored 5,000,000. The lower reading is what marks the node as
    // fresh, so nothing needs to be restored.
    const Case cases[] = {
        {"the statistics query fails",
         [](Sampling& s, CKORVAApp&) { s.laptop.gpu.adapters[0].failNodeQueries = true; },
         [](Sampling& s, CKORVAApp&) { s.laptop.gpu.adapters[0].failNodeQueries = false; }},
        {"the statistics entry point is missing",
         [](Sampling&, CKORVAApp&) { g_pfnQueryStatistics = nullptr; },
         [](Sampling&, CKORVAApp&) { BindKernelThunks(); }},
        {"the adapter was reset", [](Sampling& s, CKORVAApp&) { s.laptop.gpu.ResetAdapter(0); },
         [](Sampling&, CKORVAApp&) {}},
        // Otherwise the next reading would hold two intervals of work over one of time.
        {"the process cannot be opened",
         [](Sampling& s, CKORVAApp&) {
             s.laptop.machine.FindProcess(s.game)->deniedAccess = PROCESS_ALL_ACCESS;
         },
         [](Sampling& s, CKORVAApp&) { s.laptop.machine.FindProcess(s.game)->deniedAccess = 0; }},
        {"the id was given to a new process",
         [](Sampling& s, CKORVAApp&) {
             // The old process must be ended and forgotten before its id can be given out again.
             // The new one is assigned the same work, so that the later figures are the same as in
             // the other cases.
             sim::Machine& m = s.laptop.machine;
             m.EndProcess(s.game);
             m.ForgetProcess(s.game);
             m.AddProcess(s.game, test::kExplorerPid, L"game.exe", test::kSession);
             s.laptop.gpu.SetBusy(test::kHardwareAdapter, s.game, 0, 0.5);
             s.laptop.gpu.SetBusy(test::kHardwareAdapter, s.game, 2, 0.25);
         },
         [](Sampling&, CKORVAApp&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sampling s;
        // Call 2 measures, call 3 is lost, call 4 seeds and call 5 measures again. Six calls are
        // needed because the result of call 5 is seen only in the callback before the sixth.
        s.Run(6, [&](CKORVAApp& app, int tick) {
            const NodeSample& node = Sampling::Node(app, 0);
            if (tick == 3) {
                ASSERT_EQ(node.Average, 10.0f);
                c.lose(s, app);
            }
            if (tick == 4) {
                // Not a usage of about 10^12: the figures stay, and the node is fresh.
                EXPECT_EQ(node.LastRunningTime, kNoRunningTime);
                EXPECT_EQ(node.Usage, 0.5f);
                EXPECT_EQ(node.Average, 10.0f);
                c.restore(s, app);
            }
            if (tick == 5) {
                // Call 4 stored a running time but measured nothing, so the average is still the
                // 10 from call 2.
                EXPECT_NE(node.LastRunningTime, kNoRunningTime);
                EXPECT_EQ(node.Average, 10.0f);
            }
            if (tick == 6) {
                // The first full interval after the gap gives a usage of 0.5 again, and the
                // average moves on from where it stood: (10 × 4 + 0.5 × 100) / 5 = 18.
                EXPECT_EQ(node.Usage, 0.5f);
                EXPECT_EQ(node.Average, 18.0f);
            }
        });
    }
}

TEST(GpuSampling, AProcessThatCannotBeOpenedKeepsItsFigures) {
    for (bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "ended" : "refuses the agent");
        Sampling s;
        s.Run(5, [&](CKORVAApp& app, int tick) {
            // The access is lost before call 3 and does not come back. Ticks 4 and 5 both look at
            // the outcome, so a second failed call in a row must not change anything either.
            if (tick == 3) {
                if (ended) {
                    s.laptop.machine.EndProcess(s.game);
                } else {
                    s.laptop.machine.FindProcess(s.game)->deniedAccess = PROCESS_ALL_ACCESS;
                }
            }
            if (tick >= 4) {
                // All nodes have to be marked, the idle ones too, because not one of them was read
                // in that interval.
                for (size_t n = 0; n < test::kHardwareNodes; ++n) {
                    EXPECT_EQ(Sampling::Node(app, n).LastRunningTime, kNoRunningTime);
                }
                EXPECT_EQ(Sampling::Node(app, 0).Usage, 0.5f);
                EXPECT_EQ(Sampling::Node(app, 0).Average, 10.0f);
                EXPECT_EQ(Sampling::Node(app, 2).Average, 5.0f);
            }
        });
    }
}

TEST(GpuSampling, WithoutACounterFrequencyReadingsAreStoredButNothingIsMeasured) {
    Sampling s;
    // With a frequency of 0 the elapsed time comes out as 0, which the update treats as nothing to
    // measure.
    s.laptop.counter.zeroFrequency = true;
    s.Run(3, [&](CKORVAApp& app, int tick) {
        // Tick 2 sees the reading of call 1, which is 0, and tick 3 that of call 2, which is
        // 5,000,000. The sample time moves on in the same way, though usage stays 0.
        EXPECT_EQ(Sampling::Node(app, 0).LastRunningTime,
                  static_cast<ULONGLONG>(tick - 2) * 5'000'000u);
        EXPECT_EQ(Sampling::Node(app, 0).Usage, 0.0f);
        EXPECT_EQ(app.m_LastSampleTime, s.laptop.counter.Read(s.laptop.machine.Now() - 1000));
    });
}

// --- The statistics record.

// Stands in for the statistics entry point: checks every record it is handed against
// the query it expects next, then answers as a platform may, writing all of its result
// area, and fails every third query after writing it all the same.
struct RecordCheck {
    struct Query {
        DWORD pid;
        LUID adapter;
        UINT node;
    };
    std::vector<Query> expected;
    size_t next = 0;
    PFN_KMT_QUERY_STATISTICS real = nullptr;
    // The entry point is a plain function without a context argument, so the check in use is
    // reached through this static pointer. It must be set before Answer is installed.
    static RecordCheck* current;

    static LONG APIENTRY Answer(KmtQueryStatistics* record) {
        RecordCheck& c = *current;
        // Tested before the list is indexed, so a surplus query is reported as a failure and does
        // not read past the end.
        if (c.next >= c.expected.size()) {
            ADD_FAILURE() << "query " << c.next << " was not expected";
            return -1;
        }
        const Query& q = c.expected[c.next];
        SCOPED_TRACE("query " + std::to_string(c.next));
        ++c.next;
        sim::Machine& m = sim::Machine::Current();
        // Looks the handle up as the calling process holds it. A handle that was already closed or
        // that belongs to another process fails here.
        auto* process = m.handles.Find<sim::ProcessObject>(record->hProcess, m.Self().pid);
        EXPECT_TRUE(process && process->pid == q.pid) << "a handle of process " << q.pid;
        KmtQueryStatistics want;
        // Zeroing with memset covers the padding and the unused parts of the unions too, which
        // matters because the records are compared byte by byte.
        std::memset(&want, 0, sizeof want);
        want.Type = kKmtQueryProcessNode;
        want.AdapterLuid = q.adapter;
        // The value of the handle cannot be known beforehand, so it is copied from the record;
        // which process it names was checked above.
        want.hProcess = record->hProcess;
        want.Query.NodeId = q.node;
        const auto* got = reinterpret_cast<const unsigned char*>(record);
        const auto* ought = reinterpret_cast<const unsigned char*>(&want);
        for (size_t i = 0; i < sizeof want; ++i) {
            if (got[i] != ought[i]) {
                ADD_FAILURE() << "byte " << i << " is " << int{got[i]} << ", not " << int{ought[i]};
                break;
            }
        }
        const LONG status = c.real(record);
        const ULONGLONG runningTime = record->QueryResult.ProcessNodeInformation.RunningTime;
        // Fills the result area with a pattern and puts back only the running time. If the caller
        // used the record again without zeroing it, the pattern would show up in the comparison
        // for the next query.
        std::memset(&record->QueryResult, 0xA5, sizeof record->QueryResult);
        record->QueryResult.ProcessNodeInformation.RunningTime = runningTime;
        // The counter has already moved on, so the third, sixth and ninth queries fail, and so on.
        // Their result area is filled in all the same, so the caller must go by the status.
        return c.next % 3 == 0 ? static_cast<LONG>(0xC0000001u) : status;
    }
};
RecordCheck* RecordCheck::current = nullptr;

TEST(GpuSampling, EveryQueryIsMadeWithARecordZeroedButForWhatItAsks) {
    Laptop laptop;
    laptop.gpu.AddAdapter(L"Velmar Discrete Graphics", 2);
    const DWORD game = laptop.StartProcess(L"game.exe");
    const DWORD helper = laptop.StartProcess(L"helper.exe", game);
    laptop.gpu.SetBusy(test::kHardwareAdapter, game, 1, 0.5);
    RecordCheck check;
    RecordCheck::current = &check;
    laptop.RunOnApp([&](CKORVAApp& app) {
        ASSERT_EQ(app.m_Adapters.size(), 2u);
        app.AddProcessRecord(game);
        app.AddProcessRecord(helper);
        // Two passes: the second starts from a record the first one's answers wrote over.
        for (int pass = 0; pass < 2; ++pass) {
            // The order of these loops is the order in which the sampler must ask: by process,
            // then by adapter, then by node. Each query is compared with the one at its own
            // position, so a different order fails even if the same queries are made.
            for (DWORD pid : {game, helper}) {
                for (const AdapterInfo& adapter : app.m_Adapters) {
                    for (UINT node = 0; node < adapter.NodeCount; ++node) {
                        check.expected.push_back({pid, adapter.AdapterLuid, node});
                    }
                }
            }
        }
        // Taken inside the app, where the entry points have been bound. Answer passes each query
        // on to this function.
        check.real = g_pfnQueryStatistics;
        g_pfnQueryStatistics = &RecordCheck::Answer;
        SampleGpuUsage();
        laptop.machine.AdvanceTo(laptop.machine.Now() + 1000);
        SampleGpuUsage();
        g_pfnQueryStatistics = check.real;
        EXPECT_EQ(check.next, check.expected.size());
        // The answers were read all the same: node 1 of the game measured half its time.
        EXPECT_EQ(app.m_Processes[0].AdapterNodes[0][1].Usage, 0.5f);
    });
    // The check is a local object, so the static pointer must not outlive it.
    RecordCheck::current = nullptr;
}

}  // namespace
