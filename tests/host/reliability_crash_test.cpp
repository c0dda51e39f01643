// Crash consistency through the whole agent: in each bundled scenario the agent's process
// ends right before, and right after, each platform call of every backlight engage and
// release and every processor profile switch it makes. The machine keeps its state, as a
// real one would; the user's backlight values must be recoverable at that moment, and the
// next agent's start must leave the Power saver profile and the user's values in place.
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
            Operation op{"release", times[i] / 1000.0, c.global, c.global};
            size_t j = i + 1;
            for (; j < calls.size() && calls[j].name != "RegCloseKey"; ++j) {
                if (calls[j].name == "RegSetValueExW") {
                    op.kind = "engage";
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
    std::string name = GetParam();
    const std::string engaged = "_left_engaged";
    bool leftEngaged = name.size() > engaged.size() &&
                       name.compare(name.size() - engaged.size(), engaged.size(), engaged) == 0;
    std::string file = leftEngaged ? name.substr(0, name.size() - engaged.size()) : name;
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + file + ".json");
    if (leftEngaged) {
        s.savedBacklight = std::make_pair(s.backlightEnabled, s.backlightLevel);
        s.backlightEnabled = 1;
        s.backlightLevel = 5;
    }
    const UserValues user = reliability::UsersValues(s);

    // An uninterrupted run: its calls, and the user's values looked at before each one.
    std::vector<sim::CallInfo> calls;
    std::vector<uint64_t> times;
    uint64_t lostBefore = 0;
    korvasim::Hooks record;
    record.keepTicks = false;
    record.prepare = [&](sim::Machine& m) {
        m.faults.record = true;
        m.faults.FailWhen([&](const sim::CallInfo& c) {
            times.push_back(m.Now());
            if (lostBefore == 0 && !reliability::UsersValuesRecoverable(m, user)) {
                lostBefore = c.global;
            }
            return false;
        });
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
            hooks.keepTicks = false;
            hooks.prepare = [kill](sim::Machine& m) { m.faults.KillBeforeCall(kill); };
            hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult& r) {
                if (!r.killed) {
                    wrong += "the kill point was not reached; ";
                }
                if (!reliability::UsersValuesRecoverable(m, user)) {
                    wrong += "the user's values are lost; ";
                }
                sim::ProgramResult next = reliability::RestartWithGateShut(m);
                if (!next.Ended() || next.handlesAtExit != std::vector<std::string>{"Mutex"}) {
                    wrong += "the next start did not run and end cleanly; ";
                }
                wrong += reliability::CheckStartedState(m, user);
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
                         ::testing::Values("default", "default_left_engaged", "browsing_video",
                                           "ac_plugged_mid_game", "scheme_switch", "user_switch"));

}  // namespace
