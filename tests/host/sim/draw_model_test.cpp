// What the laptop draws, computed by the machine from its own state: today's form gives the
// battery the figures it gave when told the draw, and each richer term draws what its
// description says, second by second where it varies, down to the moment the battery runs
// flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/battery_model.h"
#include "sim/draw_model.h"
#include "sim/processor_model.h"
#include "support/laptop.h"

namespace {

using sim::Battery;
using test::Laptop;

Battery::Ground Ground(double capacityWh, double startWh, double noiseW = 0) {
    Battery::Ground g;
    g.capacityWh = capacityWh;
    g.startWh = startWh;
    g.noiseW = noiseW;
    g.rateStepW = 0.1;
    g.updateMs = 5000;
    g.seed = 3;
    return g;
}

// Puts these battery values of the processor settings in force in the agent's scheme.
void HoldProfile(Laptop& laptop, const DWORD (&values)[test::kProcessorSettingCount]) {
    sim::PowerScheme& agent = *laptop.power.Find(test::kAgentSchemeId);
    for (int i = 0; i < test::kProcessorSettingCount; ++i) {
        agent.dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[i]}] = values[i];
    }
    laptop.power.Activate(test::kAgentSchemeId);
}

// The state of the scripted laptop below as the test keeps it, and the draw of today's form
// in the test's own terms.
struct Kept {
    double shares = 0;
    bool balanced = false, saving = false, mains = false, asleep = false;
    double Watts() const {
        return 5 + 10 * shares + (balanced ? 2.0 : 0.0) + (saving ? -1.0 : 0.0);
    }
};

struct Reading {
    std::optional<int32_t> rateMw;
    uint32_t remainingMWh;
    double trueWh;
    bool operator==(const Reading& o) const {
        return rateMw == o.rateMw && remainingMWh == o.remainingMWh && trueWh == o.trueWh;
    }
};

// A laptop whose work, profile, backlight, supply and sleep change between the battery's
// refreshes, read every 1.7 s; the draw either computed by the machine or told at each
// change from the test's own terms.
std::vector<Reading> RunScripted(bool computed) {
    Laptop laptop;
    sim::Machine& m = laptop.machine;
    Battery& battery = m.Model<Battery>();
    battery.Install(Ground(50, 40, 0.3));
    Kept kept;
    const DWORD game = laptop.StartProcess(L"game.exe");
    laptop.gpu.SetBusy(test::kHardwareAdapter, game, 0, 0.37);
    kept.shares = 0.37;
    if (computed) {
        sim::Draw draw;
        draw.baseW = 5;
        draw.gpuW = 10;
        draw.balancedW = 2;
        draw.savingW = -1;
        battery.Describe(draw);
    } else {
        battery.SetDraw(kept.Watts(), true);
    }
    struct Step {
        uint64_t at;
        std::function<void()> change;
    } steps[] = {
        {2500,
         [&] {
             const DWORD video = laptop.StartProcess(L"video.exe");
             laptop.gpu.SetBusy(test::kHardwareAdapter, video, 1, 0.41);
             kept.shares = 0.37 + 0.41;
         }},
        {7300,
         [&] {
             HoldProfile(laptop, test::kBalancedDc);
             kept.balanced = true;
         }},
        {9100,
         [&] {
             laptop.display.record.Enabled = 1;
             laptop.display.record.Level = 5;
             kept.saving = true;
         }},
        {12000,
         [&] {
             laptop.supply.acLineStatus = 1;
             kept.mains = true;
         }},
        {15000,
         [&] {
             laptop.supply.acLineStatus = 0;
             kept.mains = false;
         }},
        {17000,
         [&] {
             battery.SetAsleep(true);
             kept.asleep = true;
         }},
        {19000,
         [&] {
             battery.SetAsleep(false);
             kept.asleep = false;
         }},
        {21000,
         [&] {
             m.EndProcess(game);
             kept.shares = 0.41;
         }},
    };
    // Changes the journal records that leave the draw as it was: the battery takes stock at
    // them, as it did when told the draw at each.
    std::vector<Step> all(std::begin(steps), std::end(steps));
    for (uint64_t at : {4010u, 6123u, 11017u, 23011u, 26009u}) {
        all.push_back({at, [&m, at] {
                           m.RunProgram(L"setter.exe", test::kSession, [at] {
                               const std::wstring name = L"SOFTWARE\\Other" + std::to_wstring(at);
                               HKEY key = nullptr;
                               RegCreateKeyW(HKEY_CURRENT_USER, name.c_str(), &key);
                               RegCloseKey(key);
                               return 0;
                           });
                       }});
    }
    for (const Step& s : all) {
        m.At(s.at, [&, s] {
            s.change();
            if (!computed) {
                battery.SetDraw(kept.Watts(), !kept.mains && !kept.asleep);
            }
        });
    }
    std::vector<Reading> out;
    for (uint64_t t = 1700; t <= 30000; t += 1700) {
        m.AdvanceTo(t);
        const Battery::Answer a = battery.Read();
        out.push_back({a.rateMw, a.remainingMWh, battery.TrueRemainingWh()});
    }
    EXPECT_TRUE(m.misuse.empty());
    return out;
}

TEST(LaptopDraw, TodaysFormGivesTheFiguresOfTheDrawToldAtEachChange) {
    const std::vector<Reading> told = RunScripted(false);
    const std::vector<Reading> computed = RunScripted(true);
    ASSERT_EQ(computed.size(), told.size());
    for (size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE("reading " + std::to_string(i));
        EXPECT_EQ(computed[i], told[i]);
    }
    // Something drained, at more than one rate.
    EXPECT_LT(told.back().trueWh, 40 - 20 * 4.0 / 3600);
    EXPECT_NE(told[2].rateMw, told[6].rateMw);
}

// Each richer term draws what it says, in numbers worked out by hand: nodes that cost apart
// and faster than their share, the processors by their work and the clock the scheme in
// force lets them run at, a part that comes with a process.
TEST(LaptopDraw, EachTermDrawsWhatItsDescriptionSays) {
    struct Case {
        const char* what;
        std::function<void(sim::Draw&)> describe;
        std::function<void(Laptop&, DWORD game, DWORD other)> state;
        double watts;
    } cases[] = {
        {"the base alone", [](sim::Draw&) {}, [](Laptop&, DWORD, DWORD) {}, 4},
        {"a 3D engine by the square of its share",
         [](sim::Draw& d) {
             d.nodes = {{test::kHardwareAdapter, 0, 20, 2}};
         },
         [](Laptop& l, DWORD game, DWORD) { l.gpu.SetBusy(test::kHardwareAdapter, game, 0, 0.5); },
         4 + 20 * 0.25},
        {"two processes' shares of a node add up before the power",
         [](sim::Draw& d) {
             d.nodes = {{test::kHardwareAdapter, 0, 20, 2}};
         },
         [](Laptop& l, DWORD game, DWORD other) {
             l.gpu.SetBusy(test::kHardwareAdapter, game, 0, 0.3);
             l.gpu.SetBusy(test::kHardwareAdapter, other, 0, 0.2);
         },
         4 + 20 * 0.25},
        {"a video engine at its own price; the other nodes at gpuW",
         [](sim::Draw& d) {
             d.gpuW = 6;
             d.nodes = {{test::kHardwareAdapter, 0, 20, 2}, {test::kHardwareAdapter, 2, 3, 1}};
         },
         [](Laptop& l, DWORD game, DWORD other) {
             l.gpu.SetBusy(test::kHardwareAdapter, game, 2, 0.5);
             l.gpu.SetBusy(test::kHardwareAdapter, other, 1, 0.5);
         },
         4 + 3 * 0.5 + 6 * 0.5},
        {"an unseen part while its process lives",
         [](sim::Draw& d) {
             d.parts = {{L"GAME.EXE", 1.25}, {L"absent.exe", 7}};
         },
         [](Laptop&, DWORD, DWORD) {}, 4 + 1.25},
        {"the part goes with its process",
         [](sim::Draw& d) {
             d.parts = {{L"game.exe", 1.25}};
         },
         [](Laptop& l, DWORD game, DWORD) { l.machine.EndProcess(game); }, 4},
        // One processor of four busy: Balanced's threshold of 60 % gives 1000 MHz of 2400.
        {"a busy processor under Balanced", [](sim::Draw& d) { d.cpuW = 12; },
         [](Laptop& l, DWORD game, DWORD) {
             HoldProfile(l, test::kBalancedDc);
             l.machine.Model<sim::Processors>().SetWork(game, 1);
         },
         4 + 12 * (1000.0 / 2400) * (1000.0 / 2400)},
        // Power saver's 90 % gives 667 MHz, below the idle clock of 800.
        {"a busy processor under Power saver costs less", [](sim::Draw& d) { d.cpuW = 12; },
         [](Laptop& l, DWORD game, DWORD) {
             HoldProfile(l, test::kPowerSaverDc);
             l.machine.Model<sim::Processors>().SetWork(game, 1);
         },
         4 + 12 * (800.0 / 2400) * (800.0 / 2400)},
        {"idle processors cost nothing under Balanced", [](sim::Draw& d) { d.cpuW = 12; },
         [](Laptop& l, DWORD, DWORD) { HoldProfile(l, test::kBalancedDc); }, 4},
        {"today's Balanced term while the values are in force",
         [](sim::Draw& d) { d.balancedW = 1.5; },
         [](Laptop& l, DWORD, DWORD) { HoldProfile(l, test::kBalancedDc); }, 4 + 1.5},
        {"but not while they are only written", [](sim::Draw& d) { d.balancedW = 1.5; },
         [](Laptop& l, DWORD, DWORD) {
             sim::PowerScheme& agent = *l.power.Find(test::kAgentSchemeId);
             for (int i = 0; i < test::kProcessorSettingCount; ++i) {
                 agent.dc[{test::kProcessorSubgroupId, test::kProcessorSettingIds[i]}] =
                     test::kBalancedDc[i];
             }
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        Battery& battery = laptop.machine.Model<Battery>();
        battery.Install(Ground(50, 50));
        const DWORD game = laptop.StartProcess(L"C:\\Games\\game.exe");
        const DWORD other = laptop.StartProcess(L"other.exe");
        sim::Draw draw;
        draw.baseW = 4;
        c.describe(draw);
        battery.Describe(draw);
        c.state(laptop, game, other);
        EXPECT_NEAR(battery.DrawNow(), c.watts, 1e-9);
        // Held for a minute, the battery drains by it.
        laptop.machine.AdvanceTo(60'000);
        EXPECT_NEAR(battery.DrawnWh(), c.watts / 60, 1e-9);
    }
}

// The processor time charged for calls costs what a busy processor costs at the clock of
// the moment, for as long as the calls were charged.
TEST(LaptopDraw, TheTimeChargedForCallsCostsWhatABusyProcessorCosts) {
    Laptop laptop;
    sim::Machine& m = laptop.machine;
    Battery& battery = m.Model<Battery>();
    battery.Install(Ground(50, 50));
    HoldProfile(laptop, test::kPowerSaverDc);  // idle: 800 MHz of 2400
    sim::Draw draw;
    draw.baseW = 4;
    draw.cpuW = 12;
    battery.Describe(draw);
    m.Model<sim::Processors>().SetCallCost(sim::CallKind::Snapshot, {0, 2'000'000});  // 2 ms
    m.AdvanceTo(1000);
    m.RunProgram(L"walker.exe", test::kSession, [] {
        for (int i = 0; i < 250; ++i) {
            CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        }
        return 0;
    });
    m.AdvanceTo(2000);
    // 2 s of the base and half a second of a busy processor at a third of the clock.
    EXPECT_NEAR(battery.DrawnWh(), (4 * 2 + 0.5 * 12 / 9.0) / 3600, 1e-12);
    EXPECT_NEAR(battery.DrawNow(), 4, 1e-12);  // the calls are done
}

// A drifting base and wobbling shares change the draw once a second and never within one;
// the base stays within its drift, a share within its wobble of what was set and its mean
// over ten minutes close to it; the battery drains by the draw of every second; the running
// time the agent reads follows the same wobble; the seed fixes the course.
TEST(LaptopDraw, DriftAndWobbleStepOnceASecondAndTheBatteryFollowsThem) {
    auto run = [](uint64_t seed, std::vector<double>& perSecond, std::vector<double>& shares) {
        Laptop laptop;
        sim::Machine& m = laptop.machine;
        Battery& battery = m.Model<Battery>();
        battery.Install(Ground(50, 50));
        laptop.gpu.wobble = 0.04;
        laptop.gpu.wobbleSeed = seed;
        const DWORD game = laptop.StartProcess(L"game.exe");
        laptop.gpu.SetBusy(test::kHardwareAdapter, game, 0, 0.5);
        sim::Draw draw;
        draw.baseW = 6;
        draw.gpuW = 10;
        draw.driftW = 0.8;
        draw.driftSeed = seed;
        battery.Describe(draw);
        double sum = 0;
        ULONGLONG before = 0;
        for (uint64_t second = 0; second < 600; ++second) {
            m.AdvanceTo(second * 1000);
            const double w = battery.DrawNow();
            for (uint64_t ms : {250u, 500u, 999u}) {
                m.AdvanceTo(second * 1000 + ms);
                EXPECT_EQ(battery.DrawNow(), w) << "within second " << second;
            }
            m.AdvanceTo((second + 1) * 1000);
            const ULONGLONG now = laptop.gpu.RunningTime(test::kHardwareAdapter, game, 0);
            shares.push_back(static_cast<double>(now - before) / 1e7);
            before = now;
            perSecond.push_back(w);
            sum += w;
        }
        m.AdvanceTo(600'000);
        EXPECT_NEAR(battery.DrawnWh(), sum / 3600, 1e-9);
    };
    std::vector<double> draw, shares, again, againShares, other, otherShares;
    run(5, draw, shares);
    double shareSum = 0;
    for (size_t k = 0; k < draw.size(); ++k) {
        EXPECT_GE(shares[k], 0.46 - 1e-7);
        EXPECT_LE(shares[k], 0.54 + 1e-7);
        // The draw of the second is the base's drift and that second's share.
        const double base = draw[k] - 10 * shares[k];
        EXPECT_GE(base, 6 - 0.8 - 1e-5);
        EXPECT_LE(base, 6 + 0.8 + 1e-5);
        shareSum += shares[k];
    }
    EXPECT_NEAR(shareSum / 600, 0.5, 0.04 / 600 + 1e-6);
    EXPECT_NE(*std::max_element(shares.begin(), shares.end()),
              *std::min_element(shares.begin(), shares.end()));
    run(5, again, againShares);
    EXPECT_EQ(again, draw);
    run(6, other, otherShares);
    EXPECT_NE(other, draw);
}

// A share near idle or always busy wobbles only as far as it can.
TEST(LaptopDraw, AWobbleStaysBetweenIdleAndAlwaysBusy) {
    for (double share : {0.01, 0.995, 0.0}) {
        SCOPED_TRACE(share);
        Laptop laptop;
        laptop.gpu.wobble = 0.05;
        const DWORD game = laptop.StartProcess(L"game.exe");
        laptop.gpu.SetBusy(test::kHardwareAdapter, game, 0, share);
        ULONGLONG before = 0;
        for (uint64_t second = 1; second <= 120; ++second) {
            laptop.machine.AdvanceTo(second * 1000);
            const ULONGLONG now = laptop.gpu.RunningTime(test::kHardwareAdapter, game, 0);
            const double got = static_cast<double>(now - before) / 1e7;
            EXPECT_GE(got, 0 - 1e-7);
            EXPECT_LE(got, 1 + 1e-7);
            EXPECT_LE(std::fabs(got - share), std::min(share, 1 - share) + 1e-7);
            before = now;
        }
    }
}

// The battery stops at none and knows the moment it ran out, to the fraction of the piece
// it ran out in; what the laptop drew goes on, the more than the battery held.
TEST(LaptopDraw, ABatteryRunsFlatAtTheMomentItsChargeIsGone) {
    struct Case {
        const char* what;
        bool computed;
        uint64_t step;  // how far the clock moves at a time
    } cases[] = {
        {"told, in small steps", false, 700},
        {"computed, in small steps", true, 700},
        {"computed, in one step", true, 150'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        Battery& battery = laptop.machine.Model<Battery>();
        battery.Install(Ground(1, 1));
        if (c.computed) {
            sim::Draw draw;
            draw.baseW = 36;  // 1 Wh in 100 s
            battery.Describe(draw);
        } else {
            battery.SetDraw(36, true);
        }
        for (uint64_t t = c.step; t < 150'000; t += c.step) {
            laptop.machine.AdvanceTo(t);
            EXPECT_EQ(battery.FlatAt().has_value(), t >= 100'000) << t;
        }
        laptop.machine.AdvanceTo(150'000);
        ASSERT_TRUE(battery.FlatAt());
        EXPECT_NEAR(*battery.FlatAt(), 100'000, 1e-6);
        EXPECT_EQ(battery.TrueRemainingWh(), 0);
        EXPECT_EQ(battery.Read().remainingMWh, 0u);
        EXPECT_NEAR(battery.DrawnWh(), 1.5, 1e-9);
    }
}

// A description needs an installed battery; once the machine computes the draw, telling it
// is a mistake the test sees.
TEST(LaptopDraw, ADescriptionNeedsABatteryAndThenTakesThePlaceOfTellingTheDraw) {
    Laptop laptop;
    Battery& battery = laptop.machine.Model<Battery>();
    sim::Draw draw;
    draw.baseW = 9;
    battery.Describe(draw);
    EXPECT_FALSE(battery.Modelled());
    EXPECT_EQ(battery.DrawNow(), 0);
    battery.Install(Ground(50, 50));
    battery.Describe(draw);
    battery.SetDraw(3, true);
    EXPECT_EQ(laptop.machine.misuse.size(), 1u);
    EXPECT_EQ(battery.DrawNow(), 9);
}

}  // namespace
