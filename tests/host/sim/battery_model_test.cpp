// The simulated laptop's battery: how it discharges and reports, what the battery query
// and the power status answer from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/battery_model.h"
#include "support/laptop.h"

namespace {

using sim::Battery;
using test::Laptop;

Battery::Ground Ground(double startWh, double noiseW = 0, double stepW = 0.1, uint64_t seed = 1) {
    Battery::Ground g;
    g.capacityWh = 50;
    g.startWh = startWh;
    g.noiseW = noiseW;
    g.rateStepW = stepW;
    g.updateMs = 5000;
    g.seed = seed;
    return g;
}

// The battery drains by the draw's integral while draining, and reports only at its
// refreshes: the mean draw over the period's draining time, and the capacity then.
TEST(SimulatedBattery, DischargesByTheDrawAndReportsInPeriods) {
    Laptop laptop;
    Battery& battery = laptop.machine.Model<Battery>();
    battery.Install(Ground(40));
    battery.SetDraw(10, true);
    laptop.machine.At(2000, [&] { battery.SetDraw(4, true); });
    laptop.machine.At(7000, [&] { battery.SetDraw(4, false); });  // mains, or asleep
    struct Case {
        uint64_t at;
        std::optional<int32_t> rateMw;
        uint32_t remainingMWh;
    } cases[] = {
        // No refresh yet: the draw at the start, the capacity the start's.
        {4999, -10000, 40000},
        // 10 W for 2 s, 4 W for 3 s: 6.4 W; 32 J gone.
        {5000, -6400, 39991},
        {9999, -6400, 39991},
        // 4 W for the 2 s of draining only; 40 J gone in all.
        {10000, -4000, 39989},
        // No draining in the period: nothing to tell.
        {15000, std::nullopt, 39989},
    };
    for (const Case& c : cases) {
        laptop.machine.AdvanceTo(c.at);
        Battery::Answer a = battery.Read();
        SCOPED_TRACE("at " + std::to_string(c.at) + " ms");
        EXPECT_TRUE(a.present);
        EXPECT_EQ(a.rateMw, c.rateMw);
        EXPECT_EQ(a.remainingMWh, c.remainingMWh);
        EXPECT_EQ(a.fullMWh, 50000u);
    }
    EXPECT_NEAR(battery.TrueRemainingWh(), 40 - 40.0 / 3600, 1e-12);
}

// The reported rate comes in steps of its granularity, with noise that a seed fixes: the
// same seed gives the same readings however often the battery is read, another seed
// others, and the noise is Gaussian with the deviation asked for.
TEST(SimulatedBattery, RoundsTheRateAndDrawsSeededNoise) {
    auto rates = [](uint64_t seed, double noise, double step, uint64_t readEveryMs) {
        Laptop laptop;
        Battery& battery = laptop.machine.Model<Battery>();
        battery.Install(Ground(50, noise, step, seed));
        battery.SetDraw(7.26, true);
        std::vector<std::optional<int32_t>> out;
        for (uint64_t t = readEveryMs; t <= 200000; t += readEveryMs) {
            laptop.machine.AdvanceTo(t);
            Battery::Answer a = battery.Read();
            if (t % 5000 == 0) {
                out.push_back(a.rateMw);
            }
        }
        return out;
    };
    EXPECT_EQ(rates(1, 0, 0.25, 5000).front(), -7250);
    EXPECT_EQ(rates(1, 0, 0.001, 5000).front(), -7260);

    const auto once = rates(7, 0.5, 0.1, 5000);
    EXPECT_EQ(rates(7, 0.5, 0.1, 1000), once);
    EXPECT_NE(rates(8, 0.5, 0.1, 5000), once);
    for (const auto& r : once) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r % 100, 0) << "not on the 0.1 W step";
    }

    double sum = 0, squares = 0;
    const int n = 20000;
    for (int k = 1; k <= n; ++k) {
        const double z = Battery::Noise(3, static_cast<uint64_t>(k));
        sum += z;
        squares += z * z;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0, 4 / std::sqrt(n));
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 1, 0.03);
}

struct Answers {
    LONG status;
    SYSTEM_BATTERY_STATE state;
    SYSTEM_POWER_STATUS power;
};

Answers Ask(Laptop& laptop) {
    Answers a{};
    laptop.machine.RunProgram(L"reader.exe", test::kSession, [&] {
        a.status = CallNtPowerInformation(SystemBatteryState, nullptr, 0, &a.state, sizeof a.state);
        GetSystemPowerStatus(&a.power);
        return 0;
    });
    return a;
}

// The battery query answers from the battery, and the power status agrees with it.
TEST(BatteryQuery, AnswersFromTheBatteryAndThePowerStatusAgrees) {
    constexpr DWORD kUnknown = 0xFFFFFFFFu;
    struct Case {
        const char* what;
        std::function<void(Laptop&, Battery&)> set;
        BOOLEAN present, charging, discharging;
        DWORD rate, remaining, estimated;
        BYTE flag, percent;
        DWORD lifeTime, fullLifeTime;
    } cases[] = {
        // No battery described: none in the query, the power status as it always was.
        {"not modelled", [](Laptop&, Battery&) {}, 0, 0, 0, 0, 0, 0, 255, 255, kUnknown, kUnknown},
        {"discharging",
         [](Laptop& l, Battery& b) {
             b.Install(Ground(40, 0, 0.1));
             b.SetDraw(8, true);
             l.machine.AdvanceTo(5000);
         },
         1, 0, 1, static_cast<DWORD>(-8000), 39989, 17995, 1, 80, 17995, 22500},
        {"on mains, short of full: charging at a rate it cannot tell",
         [](Laptop& l, Battery& b) {
             l.supply.acLineStatus = 1;
             b.Install(Ground(10));
         },
         1, 1, 0, 0x80000000u, 10000, kUnknown, 2 | 8, 20, kUnknown, kUnknown},
        {"on mains and full",
         [](Laptop& l, Battery& b) {
             l.supply.acLineStatus = 1;
             b.Install(Ground(50));
         },
         1, 0, 0, 0, 50000, kUnknown, 1, 100, kUnknown, kUnknown},
        {"a recording without a battery",
         [](Laptop&, Battery& b) {
             b.Replay({{0, false, std::nullopt, std::nullopt, std::nullopt}});
         },
         0, 0, 0, 0, 0, 0, 128, 255, kUnknown, kUnknown},
        // The recorded figures as read, the rate's sign turned back; an unknown rate too.
        {"a recording",
         [](Laptop& l, Battery& b) {
             b.Replay({{0, true, 9.0, 30.0, 50.0},
                       {3000, true, std::nullopt, 29.5, 50.0},
                       {9000, true, 6.0, 29.0, 50.0}});
             l.machine.AdvanceTo(4000);
         },
         1, 0, 1, 0x80000000u, 29500, kUnknown, 0, 59, kUnknown, kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laptop laptop;
        c.set(laptop, laptop.machine.Model<Battery>());
        Answers a = Ask(laptop);
        ASSERT_EQ(a.status, 0);
        EXPECT_EQ(a.state.AcOnLine, laptop.supply.acLineStatus == 1);
        EXPECT_EQ(a.state.BatteryPresent, c.present);
        EXPECT_EQ(a.state.Charging, c.charging);
        EXPECT_EQ(a.state.Discharging, c.discharging);
        EXPECT_EQ(a.state.Rate, c.rate);
        EXPECT_EQ(a.state.RemainingCapacity, c.remaining);
        if (c.present) {
            EXPECT_EQ(a.state.EstimatedTime, c.estimated);
        }
        EXPECT_EQ(a.power.BatteryFlag, c.flag);
        EXPECT_EQ(a.power.BatteryLifePercent, c.percent);
        EXPECT_EQ(a.power.BatteryLifeTime, c.lifeTime);
        EXPECT_EQ(a.power.BatteryFullLifeTime, c.fullLifeTime);
    }

    Laptop laptop;
    laptop.machine.RunProgram(L"reader.exe", test::kSession, [&] {
        SYSTEM_BATTERY_STATE state;
        EXPECT_EQ(CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state - 1),
                  STATUS_BUFFER_TOO_SMALL);
        return 0;
    });
}

}  // namespace
