// Crash consistency through the whole agent: in each bundled scenario the agent's process
// ends right before, and right after, each platform call of every backlight engage and
// release and every processor profile switch it makes. The machine keeps its state, as a
// real one would; the user's backlight values must be recoverable at that moment, and the
// next agent's start must leave the Power saver profile and the user's values in place.
// Where the saving is off, the user then picks other values first, and the next start
// must keep those: no old copy may come back over them.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "support/reliability.h"

namespace {

using reliability::UserValues;

// One actuation as the platform saw it: the global numbers of its first and last call.
struct Operation {
    std::string kind;  // "engage", "release", "profile"
    double time;       // seconds
    uint64_t first, last;
    // A release's write that put the user's values back, 0 when it made none. From there
    // to the end of the release the copy has served and is not yet gone: a process that
    // ends in between leaves it for the next start to put back once more, a window that
    // no order of the writes can close.
    uint64_t restored = 0;
    // An engage's first store of the copy, 0 when it stored none. From there to the end
    // of the engage the copy is of the user's values of a moment before: written ahead of
    // the saving so that a process ending after the write leaves them to the next start,
    // and, should the write not take effect, not yet gone.
    uint64_t stored = 0;
};

// Cuts the calls of a run into the actuations: a backlight operation runs from the
// creation of the per-user key to the close of that key; a profile switch from its
// first default read to the release of the active scheme's memory.
std::vector<Operation> Actuations(const std::vector<sim::CallInfo>& calls,
                                  const std::vector<uint64_t>& times) {
    const std::set<std::string> profileCalls = {"PowerReadDCDefaultIndex", "PowerWriteDCValueIndex",
                                                "PowerGetActiveScheme", "PowerSetActiveScheme"};
    std::vector<Operation> ops;
    for (size_t i = 0; i < calls.size(); ++i) {
        const sim::CallInfo& c = calls[i];
        if (c.name == "RegCreateKeyW") {
            Operation op{"engage", times[i] / 1000.0, c.global, c.global};
            size_t j = i + 1;
            // A release reads the copy first; an engage reads none, and may store none.
            bool queried = false;
            for (; j < calls.size() && calls[j].name != "RegCloseKey"; ++j) {
                if (calls[j].name == "RegQueryValueExW") {
                    queried = true;
                    op.kind = "release";
                } else if (calls[j].name == "RegSetValueExW" && !queried && op.stored == 0) {
                    op.stored = calls[j].global;
                } else if (calls[j].name == "IDisplayControl::SetDataBlock" && queried) {
                    op.restored = calls[j].global;
                }
            }
            if (j < calls.size()) {
                op.last = calls[j].global;
                ops.push_back(op);
                i = j;
            }
        } else if (c.name == "PowerReadDCDefaultIndex") {
            Operation op{"profile", times[i] / 1000.0, c.global, c.global};
            size_t j = i + 1;
            for (; j < calls.size() && profileCalls.count(calls[j].name); ++j) {
            }
            if (j < calls.size() && calls[j].name == "LocalFree") {
                op.last = calls[j].global;
                ops.push_back(op);
                i = j;
            }
        }
    }
    return ops;
}

class CrashConsistency : public ::testing::TestWithParam<const char*> {};

TEST_P(CrashConsistency, TheNextStartRestoresWhereverTheAgentEnded) {
    // "_left_engaged": the laptop as a run that ended while engaged left it, so that the
    // start-up release has the user's values to put back.
    // "_kept_key": another program keeps the per-user key, with an old level left in it.
    // "_marked_record": the user's Level reads as the missing-value marker.
    // "_refused_write": the component refuses the first engage's write, and it takes no
    // effect.
    std::string file = GetParam();
    auto variant = [&file](const std::string& suffix) {
        bool is = file.size() > suffix.size() &&
                  file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (is) {
            file.erase(file.size() - suffix.size());
        }
        return is;
    };
    const bool refusedWrite = variant("_refused_write");
    const bool markedRecord = variant("_marked_record");
    const bool keptKey = variant("_kept_key");
    const bool leftEngaged = variant("_left_engaged");
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + file + ".json");
    if (leftEngaged) {
        s.savedBacklight = std::make_pair(s.backlightEnabled, s.backlightLevel);
        s.backlightEnabled = 1;
        s.backlightLevel = 5;
    }
    if (markedRecord) {
        s.backlightLevel = 0xFFFFFFFF;
    }
    const UserValues user = reliability::UsersValues(s);
    auto prepareLaptop = [keptKey, refusedWrite](sim::Machine& m) {
        if (keptKey) {
            reliability::KeepKeyWithAnOldLevel(m);
        }
        if (refusedWrite) {
            // The start-up release finds no copy, so the first write is an engage's.
            m.faults.FailNth("IDisplayControl::SetDataBlock", 1);
        }
    };

    // An uninterrupted run: its calls, and the user's values looked at before each one.
    std::vector<sim::CallInfo> calls;
    std::vector<uint64_t> times;
    uint64_t lostBefore = 0;
    korvasim::Hooks record;
    record.ticks = korvasim::TickMemory::kStreamed;
    record.prepare = [&](sim::Machine& m) {
        m.faults.record = true;
        // Ahead of the laptop's own rules, which end the search at a call they fail.
        m.faults.FailWhen([&](const sim::CallInfo& c) {
            times.push_back(m.Now());
            if (lostBefore == 0 && !reliability::UsersValuesRecoverable(m, user)) {
                lostBefore = c.global;
            }
            return false;
        });
        prepareLaptop(m);
    };
    record.inspect = [&](sim::Machine& m, const sim::ProgramResult& r) {
        ASSERT_TRUE(r.Ended());
        calls = m.faults.calls;
    };
    korvasim::RunScenario(s, {}, record);
    EXPECT_EQ(lostBefore, 0u) << "the user's values were lost before call " << lostBefore;
    ASSERT_EQ(calls.size(), times.size());

    std::vector<Operation> ops = Actuations(calls, times);
    std::set<std::string> kinds;
    int points = 0, failed = 0;
    for (const Operation& op : ops) {
        kinds.insert(op.kind);
        // Before each call, and after the last one (before whatever the agent does next).
        for (uint64_t kill = op.first; kill <= op.last + 1; ++kill) {
            ++points;
            std::string wrong;
            korvasim::Hooks hooks;
            hooks.ticks = korvasim::TickMemory::kStreamed;
            hooks.prepare = [kill, &prepareLaptop](sim::Machine& m) {
                prepareLaptop(m);
                m.faults.KillBeforeCall(kill);
            };
            const bool copyHasServed = op.restored != 0 && kill > op.restored && kill <= op.last;
            const bool copyOfAMomentBefore = op.stored != 0 && kill > op.stored && kill <= op.last;
            hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult& r) {
                if (!r.killed) {
                    wrong += "the kill point was not reached; ";
                }
                if (!reliability::UsersValuesRecoverable(m, user)) {
                    wrong += "the user's values are lost; ";
                }
                UserValues expected = user;
                if (!copyHasServed && !copyOfAMomentBefore) {
                    expected = reliability::UserPicksOtherValues(m, user);
                }
                sim::ProgramResult next = reliability::RestartWithGateShut(m);
                if (!next.Ended() || next.handlesAtExit != std::vector<std::string>{"Mutex"}) {
                    wrong += "the next start did not run and end cleanly; ";
                }
                wrong += reliability::CheckStartedState(m, expected);
                for (const std::string& misuse : m.misuse) {
                    wrong += "misuse: " + misuse + "; ";
                }
            };
            korvasim::RunScenario(s, {}, hooks);
            if (!wrong.empty()) {
                ++failed;
                ADD_FAILURE() << op.kind << " at " << op.time << " s, ended before call " << kill
                              << " (" << (kill - op.first) << " into it): " << wrong;
            }
        }
    }
    std::cout << "[ crash    ] " << GetParam() << ": " << ops.size() << " actuations, " << points
              << " kill points\n";
    // Every scenario engages, releases and switches the profile at least at start-up.
    EXPECT_TRUE(kinds.count("profile") && kinds.count("release"));
    EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashConsistency,
                         ::testing::Values("default", "default_left_engaged", "default_kept_key",
                                           "default_marked_record", "default_refused_write",
                                           "browsing_video", "ac_plugged_mid_game", "scheme_switch",
                                           "user_switch"));

}  // namespace
