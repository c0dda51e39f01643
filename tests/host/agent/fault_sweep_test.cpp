// The fault sweep: every platform call site the agent reaches in a bundled scenario is
// made to fail as Windows fails it, every call at once and single calls spread over the
// run. Each run must end cleanly, hold nothing beyond what the agent keeps by design,
// leave the machine as the agent may leave it, and the agent's next start must put the
// Power saver profile and the user's backlight values back, or keep the values the user
// chose after the run: no old copy may come back over them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/display_control_model.h"
#include "sim/gpu_model.h"
#include "support/reliability.h"

namespace {

using reliability::UserValues;

constexpr DWORD kMissing = 0xFFFFFFFF;

// Calls that the simulated machine never fails: on Windows they cannot fail for the
// arguments a working program passes (a process id, formatting, message dispatch, the
// release of something it holds).
const std::set<std::string> kNoFailure = {"GetCurrentProcessId",
                                          "wsprintfW",
                                          "DefWindowProcW",
                                          "PostQuitMessage",
                                          "TranslateMessage",
                                          "DispatchMessageW",
                                          "PeekMessageW",
                                          "SendMessageW",
                                          "KillTimer",
                                          "IsWindow",
                                          "FindWindowW",
                                          "GetDesktopWindow",
                                          "LocalFree",
                                          "RegCloseKey",
                                          "CoUninitialize",
                                          "IDisplayControl::AddRef",
                                          "IDisplayControl::Release"};

// How many single calls of a site reached many times are failed, spread over the run;
// KORVA_SWEEP_SPREAD widens it for a longer sweep.
int Spread() {
    const char* text = std::getenv("KORVA_SWEEP_SPREAD");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 6;
}

// The nth calls to fail alone: the first two, the last, and evenly between.
std::vector<uint64_t> Instances(uint64_t count, int spread) {
    std::set<uint64_t> picked;
    if (count <= static_cast<uint64_t>(spread)) {
        for (uint64_t i = 1; i <= count; ++i) {
            picked.insert(i);
        }
    } else {
        picked.insert(1);
        picked.insert(2);
        picked.insert(count);
        for (int i = 1; i + 3 <= spread; ++i) {
            picked.insert(1 + count * static_cast<uint64_t>(i) / static_cast<uint64_t>(spread - 2));
        }
    }
    return {picked.begin(), picked.end()};
}

struct Plan {
    std::string name;
    const void* site;
    uint64_t nth;  // 0: every call at the site
};

struct Outcome {
    uint64_t fired = 0;
    std::string problems;
};

// The record holds the user's values, or a copy that a release would put back does.
bool Recoverable(const korvasim::TickRecord& t, UserValues user) {
    bool record =
        (t.backlightEnabled == user.enabled || t.backlightEnabled == (user.enabled ? 1u : 0u)) &&
        t.backlightLevel == user.level;
    bool usable = t.saved && t.saved->first != kMissing && t.saved->second != kMissing;
    return record || (usable && t.saved->first == user.enabled && t.saved->second == user.level);
}

struct SweepCase {
    const char* file;
    bool leftEngaged;   // as a run that ended while engaged left the laptop
    bool keptKey;       // another program keeps the per-user key, with an old level in it
    bool markedRecord;  // the user's Enabled reads as the missing-value marker
};

// Runs the scenario with the plan's calls failing, then starts the agent again.
Outcome RunWithFault(const korvasim::Scenario& s, const SweepCase& sweep, const Plan& plan) {
    Outcome out;
    const UserValues user = reliability::UsersValues(s);
    reliability::Untouched before;
    std::string initialProfile;
    std::string& problems = out.problems;
    auto problem = [&problems](const std::string& text) { problems += text + "; "; };
    double lostAt = -1;

    korvasim::Hooks hooks;
    hooks.ticks = korvasim::TickMemory::kStreamed;
    hooks.prepare = [&](sim::Machine& m) {
        if (sweep.keptKey) {
            reliability::KeepKeyWithAnOldLevel(m);
        }
        before = reliability::Untouched::Take(m);
        initialProfile = korvasim::ProfileName(korvasim::SchemeProfile(m));
        m.faults.FailWhen([&out, plan](const sim::CallInfo& c) {
            if (c.site != plan.site || (plan.nth != 0 && c.nthOfSite != plan.nth)) {
                return false;
            }
            ++out.fired;
            return true;
        });
    };
    hooks.tick = [&](const korvasim::TickRecord& t) {
        if (lostAt < 0 && !Recoverable(t, user)) {
            lostAt = t.time;
        }
    };
    hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult& r) {
        // A window that cannot be destroyed keeps the agent running (or waiting, once its
        // session left the console) until it is closed again, as it would on Windows;
        // the machine then stops it, and the system reclaims what it held.
        bool keptRunning = (r.timeLimit || r.hung) && plan.name == "DestroyWindow";
        if (!r.Ended() && !keptRunning) {
            problem(r.killed ? "crashed" : r.hung ? "hung" : "still running at the time limit");
        }
        if (r.exitCode != 0 && !keptRunning) {
            problem("exit status " + std::to_string(r.exitCode));
        }
        // The mutex is kept by design; a close that Windows failed leaves its handle.
        std::map<std::string, uint64_t> held;
        for (const std::string& kind : r.handlesAtExit) {
            ++held[kind];
        }
        uint64_t closeFailures = plan.name == "CloseHandle" ? out.fired : 0;
        uint64_t unregisterFailures =
            plan.name == "UnregisterPowerSettingNotification" ? out.fired : 0;
        if (keptRunning) {
            held.clear();
        }
        for (auto& [kind, count] : held) {
            bool allowed = kind == "Mutex"         ? count == 1
                           : kind == "PowerNotify" ? count <= unregisterFailures
                           : kind == "Key"         ? false
                                                   : count <= closeFailures;
            if (!allowed) {
                problem(std::to_string(count) + " " + kind + " handle(s) held at exit");
            }
        }
        // A failed start-up ends without undoing its steps; COM is left only then.
        bool reachedLoop = m.faults.Count("GetMessageW") > 0;
        if (r.comInitsAtExit > (reachedLoop && !keptRunning ? 0 : 1)) {
            problem("COM entered " + std::to_string(r.comInitsAtExit) + " time(s) at exit");
        }
        if (r.localAllocsAtExit != 0) {
            problem(std::to_string(r.localAllocsAtExit) + " platform allocation(s) at exit");
        }
        auto& display = m.Model<sim::DisplayControlServer>();
        if ((display.reclaimed != 0 && !keptRunning) || display.OpenSessions() != 0) {
            problem("component objects or sessions left to the system");
        }
        auto& gpu = m.Model<sim::Graphics>();
        if (gpu.adapterHandlesReclaimed > (plan.name == "D3DKMTCloseAdapter" ? out.fired : 0) ||
            gpu.deviceSetsReclaimed >
                (plan.name == "SetupDiDestroyDeviceInfoList" ? out.fired : 0)) {
            problem("adapter handles or device sets left to the system");
        }
        for (const std::string& misuse : m.misuse) {
            problem("misuse: " + misuse);
        }
        // What the run left: the user's values recoverable, a profile of one
        // personality (mixed only when one of its settings could not be copied, or as
        // installed when the start-up ended before it), and nothing written that the
        // agent never writes.
        if (lostAt >= 0) {
            problem("user's backlight values lost at " + std::to_string(lostAt) + " s");
        } else if (!reliability::UsersValuesRecoverable(m, user)) {
            problem("user's backlight values lost at the end");
        }
        std::string profile = korvasim::ProfileName(korvasim::SchemeProfile(m));
        bool profileWrite =
            plan.name == "PowerReadDCDefaultIndex" || plan.name == "PowerWriteDCValueIndex";
        if (profile != "balanced" && profile != "power_saver" && profile != initialProfile &&
            !(profile == "other" && profileWrite)) {
            problem("the agent's scheme holds the " + profile + " profile");
        }
        if (!(reliability::Untouched::Take(m) == before)) {
            problem("mains values, markers or tuning changed");
        }

        // Once the saving is off, the user may choose other values; no copy may then be
        // put back over them, not even one from an engage whose write failed.
        UserValues expected = reliability::UserPicksOtherValues(m, user);

        m.misuse.clear();
        sim::ProgramResult next = reliability::RestartWithGateShut(m);
        if (!next.Ended() || next.exitCode != 0 ||
            next.handlesAtExit != std::vector<std::string>{"Mutex"} || next.comInitsAtExit != 0) {
            problem("the next start did not run and end cleanly");
        }
        std::string started = reliability::CheckStartedState(m, expected);
        if (!started.empty()) {
            problem("after the next start " + started);
        }
        for (const std::string& misuse : m.misuse) {
            problem("misuse after the next start: " + misuse);
        }
    };
    korvasim::RunScenario(s, {}, hooks);
    return out;
}

std::string CaseName(const SweepCase& c) {
    return std::string(c.file) + (c.leftEngaged ? "_left_engaged" : "") +
           (c.keptKey ? "_kept_key" : "") + (c.markedRecord ? "_marked_record" : "");
}

// Names the case in test names and messages (rather than its bytes).
void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << CaseName(c);
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EverySiteFailingLeavesTheMachineSound) {
    const SweepCase& c = GetParam();
    korvasim::Scenario s =
        korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) + "/" + c.file + ".json");
    if (c.leftEngaged) {
        // The user's values in the copy, the saving values in the record.
        s.savedBacklight = std::make_pair(s.backlightEnabled, s.backlightLevel);
        s.backlightEnabled = 1;
        s.backlightLevel = 5;
    }
    if (c.markedRecord) {
        s.backlightEnabled = kMissing;
    }

    std::map<std::pair<std::string, const void*>, uint64_t> sites;
    korvasim::Hooks discover;
    discover.ticks = korvasim::TickMemory::kStreamed;
    if (c.keptKey) {
        discover.prepare = reliability::KeepKeyWithAnOldLevel;
    }
    discover.inspect = [&](sim::Machine& m, const sim::ProgramResult& r) {
        ASSERT_TRUE(r.Ended());
        sites = m.faults.Sites();
    };
    korvasim::RunScenario(s, {}, discover);
    ASSERT_FALSE(sites.empty());
    std::vector<const void*> addresses;
    for (auto& [key, count] : sites) {
        addresses.push_back(key.second);
    }
    auto labels = reliability::LabelSites(addresses);

    const int spread = Spread();
    // A site outside the agent's code is where a call that the agent made as its last
    // act (a tail call) returns to, or one that the simulation makes for it: each such
    // site stands for every call of its name that comes back there, swept together.
    int swept = 0, unfailable = 0, outsideProduct = 0, runs = 0, firedRuns = 0;
    std::vector<std::string> failures;
    std::ostringstream table;
    for (auto& [key, count] : sites) {
        const std::string& name = key.first;
        const reliability::SiteLabel& label = labels[key.second];
        outsideProduct += label.known && !label.inProduct;
        if (kNoFailure.count(name)) {
            ++unfailable;
            table << name << "\t" << label.text << "\t" << count << "\tcannot fail\n";
            continue;
        }
        ++swept;
        std::vector<uint64_t> nths = {0};
        if (count > 1) {
            for (uint64_t n : Instances(count, spread)) {
                nths.push_back(n);
            }
        }
        int siteRuns = 0, siteFired = 0;
        for (uint64_t nth : nths) {
            Outcome o = RunWithFault(s, c, {name, key.second, nth});
            ++runs;
            ++siteRuns;
            firedRuns += o.fired > 0;
            siteFired += o.fired > 0;
            if (!o.problems.empty()) {
                failures.push_back(name + " at " + label.text + " failing " +
                                   (nth ? "call " + std::to_string(nth) : "every call") + ": " +
                                   o.problems);
            }
        }
        table << name << "\t" << label.text << "\t" << count << "\t" << siteRuns << " runs, "
              << siteFired << " failed a call\n";
    }
    std::cout << "[ sweep    ] " << CaseName(c) << ": " << sites.size() << " call sites reached ("
              << unfailable << " of calls that cannot fail, " << outsideProduct
              << " returning into the simulation), " << swept << " swept in " << runs << " runs, "
              << firedRuns << " of which failed a call\n";
    if (const char* report = std::getenv("KORVA_SWEEP_REPORT")) {
        std::ofstream out(std::string(report) + "/sweep_" + CaseName(c) + ".tsv");
        out << table.str();
    }
    for (size_t i = 0; i < failures.size() && i < 25; ++i) {
        ADD_FAILURE() << failures[i];
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " runs went wrong";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep,
                         ::testing::Values(SweepCase{"default", false, false, false},
                                           SweepCase{"default", true, false, false},
                                           SweepCase{"default", false, true, false},
                                           SweepCase{"default", false, false, true},
                                           SweepCase{"browsing_video", false, false, false},
                                           SweepCase{"ac_plugged_mid_game", false, false, false},
                                           SweepCase{"scheme_switch", false, false, false},
                                           SweepCase{"user_switch", false, false, false}),
                         [](const ::testing::TestParamInfo<SweepCase>& param) {
                             return CaseName(param.param);
                         });

}  // namespace
