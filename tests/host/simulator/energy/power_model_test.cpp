// The battery draw model: its fit's intervals hold the truth as often as they claim, what
// the readings cannot tell stays unknown, and model files read back as written.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "energy/fit.h"
#include "energy/meter.h"
#include "energy/model_file.h"

namespace korvasim {
namespace {

// A laptop whose draw follows known terms, and a battery that reports it as batteries do:
// refreshed every few seconds at a phase of its own, with noise, rounded to a step.
struct Truth {
    Eigen::Vector4d terms;
    double noiseW, stepW, updateSeconds;
};

struct Laptop {
    Truth truth;
    std::vector<TickRecord> ticks;
    double duration;
};

double TrueDraw(const Truth& truth, const TickRecord& t) {
    const DrawState s = StateOf(t);
    return truth.terms.dot(Eigen::Vector4d(1, s.gpuBusy, s.balanced ? 1 : 0, s.saving ? 1 : 0));
}

// Half an hour of use at one tick a second: GPU work that comes and goes, boosts and
// backlight savings of random lengths, a stretch on mains.
Laptop RandomLaptop(uint32_t seed) {
    std::mt19937_64 rng(seed);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<>(lo, hi)(rng);
    };
    Laptop l;
    l.truth = {Eigen::Vector4d(uniform(3, 12), uniform(2, 20), uniform(0.3, 4), uniform(-2, -0.1)),
               uniform(0, 0.5), std::vector<double>{0.01, 0.1, 0.25}[rng() % 3], uniform(2, 15)};
    l.duration = 1800;
    double gpu = 0, gpuUntil = 0, boostUntil = 0, savingUntil = 0, mainsFrom = uniform(0, 1500);
    bool boosted = false, saving = false;
    double nextRefresh = uniform(0, l.truth.updateSeconds);
    std::optional<double> reported;
    const bool averaging = seed % 2 == 0;
    double joules = 0, seconds = 0;
    std::normal_distribution<> noise(0, 1);
    for (double at = 0; at < l.duration; at += 1) {
        TickRecord t;
        t.time = at;
        t.onMains = at >= mainsFrom && at < mainsFrom + 120;
        if (at >= gpuUntil) {
            gpu = rng() % 3 == 0 ? 0 : std::round(uniform(0, 2) * 20) / 20;
            gpuUntil = at + uniform(10, 200);
        }
        if (at >= boostUntil) {
            boosted = rng() % 2 == 0;
            boostUntil = at + uniform(5, 120);
        }
        if (at >= savingUntil) {
            saving = rng() % 3 == 0;
            savingUntil = at + uniform(5, 150);
        }
        t.gpuBusy = gpu;
        t.active = korvasim::Scheme::kAgent;
        t.profile = boosted ? korvasim::Profile::kBalanced : korvasim::Profile::kPowerSaver;
        t.backlightSaving = saving;
        if (t.onMains) {
            reported.reset();
            joules = seconds = 0;
            while (nextRefresh <= at) {
                nextRefresh += l.truth.updateSeconds;
            }
        } else {
            // Some batteries report the draw at the refresh, others the mean since the last.
            joules += TrueDraw(l.truth, t);
            seconds += 1;
            while (nextRefresh <= at) {
                const double draw = (averaging ? joules / seconds : TrueDraw(l.truth, t)) +
                                    l.truth.noiseW * noise(rng);
                reported = std::round(draw / l.truth.stepW) * l.truth.stepW;
                nextRefresh += l.truth.updateSeconds;
                joules = seconds = 0;
            }
            t.batteryRateW = reported;
        }
        l.ticks.push_back(t);
    }
    return l;
}

PowerModel Fit(const std::vector<TickRecord>& ticks) {
    DrawFit fit;
    for (const TickRecord& t : ticks) {
        fit.Tick(t);
    }
    return fit.Finish("test");
}

EnergyUse Use(const std::vector<TickRecord>& ticks, double duration) {
    EnergyMeter meter;
    for (const TickRecord& t : ticks) {
        meter.Tick(t);
    }
    return meter.Finish(duration);
}

TEST(PowerModel, StudentQuantiles) {
    for (auto [dof, q] : {std::pair{1, 12.7062},
                          {2, 4.3027},
                          {5, 2.5706},
                          {10, 2.2281},
                          {30, 2.0423},
                          {0, 1.9600}}) {
        EXPECT_NEAR(StudentT975(dof), q, 1e-4) << dof;
    }
}

// Each term's 95 % interval, and the energy's, holds the truth in at least nine cases of
// ten over laptops of every kind, noisy or not, coarse steps or fine.
TEST(PowerModel, IntervalsCoverTheTruth) {
    constexpr int kLaptops = 200;
    int covered[kPowerTerms] = {}, fitted[kPowerTerms] = {};
    int energyCovered = 0, energyFitted = 0, changeCovered = 0, changeFitted = 0;
    for (uint32_t seed = 1; seed <= kLaptops; ++seed) {
        Laptop l = RandomLaptop(seed);
        PowerModel m = Fit(l.ticks);
        for (int k = 0; k < kPowerTerms; ++k) {
            if (!m.Known(k)) {
                continue;
            }
            ++fitted[k];
            covered[k] += std::fabs(m.value[k] - l.truth.terms[k]) <= m.HalfWidth(k);
        }
        const EnergyUse use = Use(l.ticks, l.duration);
        const Estimate e = EnergyWh(m, use);
        if (e.Known()) {
            ++energyFitted;
            const double truth = use.seconds.dot(l.truth.terms) / 3600;
            energyCovered += e.low <= truth && truth <= e.high;
        }
        // The same laptop never boosted: the change is the balanced term's alone.
        std::vector<TickRecord> calm = l.ticks;
        for (TickRecord& t : calm) {
            t.profile = korvasim::Profile::kPowerSaver;
        }
        const EnergyUse calmUse = Use(calm, l.duration);
        const Estimate d = EnergyChangeWh(m, calmUse, use);
        if (d.Known()) {
            ++changeFitted;
            const double truth = (calmUse.seconds - use.seconds).dot(l.truth.terms) / 3600;
            changeCovered += d.low <= truth && truth <= d.high;
        }
    }
    for (int k = 0; k < kPowerTerms; ++k) {
        EXPECT_GE(fitted[k], kLaptops * 9 / 10) << kPowerTermKeys[k];
        EXPECT_GE(covered[k], fitted[k] * 9 / 10)
            << kPowerTermKeys[k] << " " << covered[k] << " of " << fitted[k];
    }
    EXPECT_GE(energyCovered, energyFitted * 9 / 10) << energyCovered << " of " << energyFitted;
    EXPECT_GE(changeCovered, changeFitted * 9 / 10) << changeCovered << " of " << changeFitted;
}

// What the readings cannot tell is unknown with its reason, and so is every figure that
// needs it; figures that do not need it stay numbers.
TEST(PowerModel, WhatTheReadingsCannotTellIsUnknown) {
    Laptop l = RandomLaptop(7);
    struct Case {
        const char* name;
        std::function<void(TickRecord&)> change;
        std::vector<int> unknown;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"never boosted",
         [](TickRecord& t) { t.profile = korvasim::Profile::kPowerSaver; },
         {kBalancedTerm},
         "never held the Balanced profile"},
        {"boosted but not the agent's scheme",
         [](TickRecord& t) { t.active = korvasim::Scheme::kBalanced; },
         {kBalancedTerm},
         "never held the Balanced profile"},
        {"saving never engaged",
         [](TickRecord& t) { t.backlightSaving = false; },
         {kSavingTerm},
         "backlight saving never engaged"},
        {"GPU idle", [](TickRecord& t) { t.gpuBusy = 0; }, {kGpuTerm}, "GPU load never changed"},
        {"saving exactly while boosted",
         [](TickRecord& t) { t.backlightSaving = t.profile == korvasim::Profile::kBalanced; },
         {kBalancedTerm, kSavingTerm},
         "moved together"},
        {"always boosted",
         [](TickRecord& t) { t.profile = korvasim::Profile::kBalanced; },
         {kBaseTerm, kGpuTerm, kBalancedTerm, kSavingTerm},
         "Balanced profile at every reading"},
        {"on mains throughout",
         [](TickRecord& t) {
             t.onMains = true;
             t.batteryRateW.reset();
         },
         {kBaseTerm, kGpuTerm, kBalancedTerm, kSavingTerm},
         "no battery reading"},
        {"nothing varies",
         [](TickRecord& t) {
             t.profile = korvasim::Profile::kPowerSaver;
             t.backlightSaving = false;
             t.gpuBusy = 0;
             t.batteryRateW = t.onMains ? std::nullopt : std::optional<double>(7.5);
         },
         {kBaseTerm, kGpuTerm, kBalancedTerm, kSavingTerm},
         "rate never changed"},
    };
    for (const Case& c : cases) {
        std::vector<TickRecord> ticks = l.ticks;
        for (TickRecord& t : ticks) {
            c.change(t);
        }
        const PowerModel m = Fit(ticks);
        for (int k = 0; k < kPowerTerms; ++k) {
            const bool expected =
                std::find(c.unknown.begin(), c.unknown.end(), k) != c.unknown.end();
            EXPECT_EQ(!m.Known(k), expected)
                << c.name << ": " << kPowerTermKeys[k] << " " << m.unknown[static_cast<size_t>(k)];
        }
        EXPECT_NE(m.unknown[static_cast<size_t>(c.unknown[0])].find(c.reason), std::string::npos)
            << c.name << ": " << m.unknown[static_cast<size_t>(c.unknown[0])];
        // A run that touches an unknown term gets no number; one that does not, does.
        EnergyUse touches;
        touches.seconds << 100, 50, 30, 20;
        const Estimate e = EnergyWh(m, touches);
        EXPECT_FALSE(e.Known()) << c.name;
        EXPECT_NE(EstimateText(e, "Wh", 2).find("unknown ("), std::string::npos) << c.name;
        if (m.Known(kBaseTerm)) {
            EnergyUse spares;
            spares.seconds << 100, 0, 0, 0;
            for (int k : c.unknown) {
                spares.seconds[k] = 0;
            }
            spares.seconds[kBaseTerm] = 100;
            EXPECT_TRUE(EnergyWh(m, spares).Known()) << c.name;
        }
    }
}

// A value the battery keeps reporting after the state changed was measured before the
// change: a fit that took it for the new state would put every boost's first seconds at
// the old draw. With a slow battery and short boosts that biases the balanced term low.
TEST(PowerModel, StaleReadingsAfterAChangeAreNotTakenForTheNewState) {
    Truth truth{Eigen::Vector4d(8, 0, 3, 0), 0.1, 0.01, 20};
    std::mt19937_64 rng(5);
    std::normal_distribution<> noise(0, truth.noiseW);
    std::vector<TickRecord> ticks;
    double reported = 8;
    for (int at = 0; at < 3600; ++at) {
        TickRecord t;
        t.time = at;
        t.active = korvasim::Scheme::kAgent;
        t.profile = (at / 60) % 2 ? korvasim::Profile::kBalanced : korvasim::Profile::kPowerSaver;
        if (at % 20 == 7) {
            reported = std::round((TrueDraw(truth, t) + noise(rng)) * 100) / 100;
        }
        t.batteryRateW = reported;
        t.gpuBusy = (at / 90) % 3 * 0.5;
        ticks.push_back(t);
    }
    const PowerModel m = Fit(ticks);
    ASSERT_TRUE(m.Known(kBalancedTerm)) << m.unknown[kBalancedTerm];
    EXPECT_NEAR(m.value[kBalancedTerm], 3, std::max(0.05, m.HalfWidth(kBalancedTerm)));
}

TEST(PowerModel, EnergyMeterCountsBatteryTimeOnly) {
    std::vector<TickRecord> ticks(4);
    ticks[0].time = 0;  // 10 s on battery, boosted, GPU 0.5
    ticks[0].active = korvasim::Scheme::kAgent;
    ticks[0].profile = korvasim::Profile::kBalanced;
    ticks[0].gpuBusy = 0.5;
    ticks[0].batteryRateW = 10;
    ticks[1].time = 10;  // 20 s asleep: nothing
    ticks[1].asleep = true;
    ticks[2].time = 30;  // 5 s on mains: nothing
    ticks[2].onMains = true;
    ticks[3].time = 35;  // held to the end, 15 s, saving
    ticks[3].backlightSaving = true;
    const EnergyUse u = Use(ticks, 50);
    EXPECT_EQ(u.seconds, Eigen::Vector4d(25, 5, 10, 15));
    EXPECT_DOUBLE_EQ(u.recordedSeconds, 10);
    EXPECT_DOUBLE_EQ(u.recordedWh, 100.0 / 3600);

    PowerModel exact;
    exact.unknown = {};
    exact.value << 6, 8, 2, -1;
    EXPECT_NEAR(EnergyWh(exact, u).value, (25 * 6 + 5 * 8 + 10 * 2 - 15) / 3600.0, 1e-12);
    EXPECT_NEAR(MeanDrawW(exact, u).value, (25 * 6 + 5 * 8 + 10 * 2 - 15) / 25.0, 1e-12);
    EXPECT_NEAR(BatteryHours(exact, u, 50).value, 50 / ((25 * 6 + 5 * 8 + 10 * 2 - 15) / 25.0),
                1e-12);
}

// Against a baseline, the terms both share cancel with their uncertainty; the minutes
// follow from the energies.
TEST(PowerModel, ChangesAgainstTheBaseline) {
    PowerModel m;
    m.unknown = {};
    m.value << 6, 8, 2, -1;
    m.covariance.diagonal() << 0.04, 0.25, 0.01, 0.0;
    m.dof = 20;
    EnergyUse base, less;
    base.seconds << 3600, 1800, 1200, 0;
    less.seconds << 3600, 1800, 600, 0;
    const Estimate d = EnergyChangeWh(m, less, base);
    EXPECT_NEAR(d.value, -600 * 2 / 3600.0, 1e-12);
    EXPECT_NEAR(d.high - d.value, StudentT975(20) * 0.1 * 600 / 3600, 1e-12);
    // 600 s less at 2 W saves 1200 J; at the run's draw of (21600+14400+1200)/3600 W the
    // laptop runs that many seconds more.
    const double draw = (3600 * 6 + 1800 * 8 + 600 * 2) / 3600.0;
    EXPECT_NEAR(MinutesGained(m, less, base).value, 1200 / draw / 60, 1e-9);
    const double was = (3600 * 6 + 1800 * 8 + 1200 * 2) / 3600.0;
    EXPECT_NEAR(MinutesGainedPerCharge(m, less, base, 50).value, 60 * (50 / draw - 50 / was), 1e-9);
    const Estimate g = MinutesGained(m, less, base);
    EXPECT_LT(g.low, g.value);
    EXPECT_GT(g.high, g.value);
}

TEST(PowerModel, FileRoundTripsAndRefusesBadInput) {
    const PowerModel fitted = Fit(RandomLaptop(3).ticks);
    ASSERT_TRUE(fitted.Known(kBaseTerm));
    const PowerModel back = ParsePowerModel(PowerModelJson(fitted), "model.json");
    EXPECT_TRUE(back.value.isApprox(fitted.value));
    EXPECT_TRUE(back.covariance.isApprox(fitted.covariance));
    EXPECT_EQ(back.dof, fitted.dof);
    EXPECT_EQ(back.unknown, fitted.unknown);

    const PowerModel hand = ParsePowerModel(
        R"({"base_w": 6, "gpu_w": {"value": 8, "interval": 0.98}, "balanced_w": 1.5,
            "saving_w": {"unknown": "never measured"}})",
        "hand.json");
    EXPECT_EQ(hand.value, Eigen::Vector4d(6, 8, 1.5, 0));
    EXPECT_NEAR(hand.HalfWidth(kGpuTerm), 0.98, 1e-9);
    EXPECT_EQ(hand.HalfWidth(kBaseTerm), 0);
    EXPECT_EQ(hand.unknown[kSavingTerm], "never measured");

    for (auto [text, fault] : std::vector<std::pair<const char*, const char*>>{
             {"[1]", "not a power model"},
             {R"({"base_w": 6, "gpu_w": 1, "balanced_w": 1})", "no saving_w"},
             {R"({"base_w": "6", "gpu_w": 1, "balanced_w": 1, "saving_w": 0})", "base_w"},
             {R"({"base_w": 6, "gpu_w": {"value": 1, "interval": -1}, "balanced_w": 1,
                  "saving_w": 0})",
              "gpu_w.interval"},
             {R"({"base_w": 6, "gpu_w": 1, "balanced_w": {"unknown": ""}, "saving_w": 0})",
              "balanced_w.unknown"},
             {R"({"base_w": 6, "gpu_w": 1, "balanced_w": 1, "saving_w": 0, "dof": 3})",
              "both dof and covariance"},
         }) {
        try {
            ParsePowerModel(text, "bad.json");
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(fault), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("bad.json: ", 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace korvasim
