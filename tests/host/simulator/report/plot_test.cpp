// The plot of a run: readable at any length, and the draw over time beside the load.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "energy/power_model.h"
#include "laptop/run.h"
#include "report/outputs.h"
#include "report/plot_series.h"
#include "scenario/scenario.h"
#include "support/quiet_laptop.h"

namespace {

using quietlaptop::Laptop;

struct SvgText {
    double x, y;
    std::string anchor, body;
};

std::vector<SvgText> Texts(const std::string& svg) {
    std::vector<SvgText> out;
    std::regex text(
        R"re(<text x="([-0-9.e]+)" y="([-0-9.e]+)" text-anchor="(\w+)"[^>]*>([^<]*)</text>)re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it) {
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3], (*it)[4]});
    }
    return out;
}

// The plot stays readable: thresholds close together get labels apart, markers of one
// moment stack without covering each other, text stays on the canvas, a short run
// gets milliseconds and the load scale round values.
TEST(SimulatorReports, PlotStaysReadable) {
    struct Case {
        const char* name;
        korvasim::Scenario scenario;
        const char* axisUnit;
    } cases[] = {
        {"close thresholds",
         Laptop(
             R"(, "tuning": {"PromoteThreshold": 92, "DemoteThreshold": 90, "BacklightThreshold": 26})",
             R"(, {"pid": 4200, "parent": 3120, "name": "a-game-with-a-rather-long-name-that-goes-on-and-on.exe",
                     "start": 3, "end": 12, "windows": [{"rect": [0, 0, 1900, 1000]}],
                     "gpu": [{"at": 3, "node": 0, "busy": 0.9}]})"),
         " s"},
        {"short run",
         korvasim::ParseScenario(R"({"duration": 0.5, "tuning": {"SamplingInterval": 50}})",
                                 "s.json"),
         " ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvasim::Run run = korvasim::RunScenario(c.scenario);
        std::ostringstream out;
        korvasim::WriteSvg(out, run);
        const std::string svg = out.str();
        std::vector<SvgText> texts = Texts(svg);
        std::vector<const SvgText*> thresholds, yLabels, xLabels;
        for (const SvgText& t : texts) {
            const std::string& b = t.body;
            if (std::regex_match(
                    b, std::regex(R"((promote|demote|backlight|floor)( and \w+)* [0-9.]+)"))) {
                thresholds.push_back(&t);
            } else if (t.anchor == "end" && std::regex_match(b, std::regex(R"([0-9.]+)"))) {
                yLabels.push_back(&t);
            } else if (t.anchor == "middle" &&
                       std::regex_match(b, std::regex(R"([0-9.]+ (s|ms|h))"))) {
                xLabels.push_back(&t);
            }
            // The canvas is 1000 wide; no glyph of the font is wider than 7 on average.
            double w = 7.0 * static_cast<double>(b.size());
            double from = t.anchor == "start" ? t.x : t.anchor == "end" ? t.x - w : t.x - w / 2;
            EXPECT_GE(from, 0) << b;
            EXPECT_LE(from + w, 1000 + 1e-6) << b;
        }
        ASSERT_GE(thresholds.size(), 3u);
        for (size_t i = 0; i < thresholds.size(); ++i) {
            for (size_t j = i + 1; j < thresholds.size(); ++j) {
                EXPECT_GE(std::abs(thresholds[i]->y - thresholds[j]->y), 12)
                    << thresholds[i]->body << " / " << thresholds[j]->body;
            }
        }
        ASSERT_GE(yLabels.size(), 3u);
        double step = std::stod(yLabels[1]->body) - std::stod(yLabels[0]->body);
        double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 5) < 1e-9)
            << step;
        for (const SvgText* l : yLabels) {
            double v = std::stod(l->body) / step;
            EXPECT_NEAR(v, std::round(v), 1e-9) << l->body;
        }
        ASSERT_GE(xLabels.size(), 2u);
        for (const SvgText* l : xLabels) {
            EXPECT_NE(l->body.find(c.axisUnit), std::string::npos) << l->body;
        }
        std::set<std::string> distinct;
        for (const SvgText* l : xLabels) {
            distinct.insert(l->body);
        }
        EXPECT_EQ(distinct.size(), xLabels.size());

        // Markers never cover one another, and those of one moment read in order downwards.
        std::regex circle(R"re(<circle cx="([-0-9.e]+)" cy="([-0-9.e]+)")re");
        std::vector<std::pair<double, double>> markers;
        for (std::sregex_iterator it(svg.begin(), svg.end(), circle), end; it != end; ++it) {
            markers.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
        }
        // The short run's two changes come at its first tick: one moment, one place.
        if (std::string(c.name) == "short run") {
            ASSERT_EQ(markers.size(), 2u);
            EXPECT_EQ(markers[0].first, markers[1].first);
        }
        for (size_t i = 0; i < markers.size(); ++i) {
            for (size_t j = i + 1; j < markers.size(); ++j) {
                EXPECT_TRUE(std::abs(markers[i].first - markers[j].first) >= 12 ||
                            std::abs(markers[i].second - markers[j].second) >= 12)
                    << i + 1 << " and " << j + 1;
                if (markers[i].first == markers[j].first) {
                    EXPECT_LT(markers[i].second, markers[j].second) << i + 1 << " and " << j + 1;
                }
            }
        }
    }
}

// The plot of a day whose bands change at every tick stays the size of its buckets, and
// a demand peak at a tick the buckets leave out still sets the scale.
TEST(SimulatorReports, PlotOfALongRunIsBoundedAndScalesToEveryPeak) {
    korvasim::Run run;
    run.scenario = "day";
    run.thresholds = {180, 160, 20};
    run.summary.duration = 24 * 3600.0;
    std::ostringstream svg;
    std::unique_ptr<korvasim::RunWriter> writer = korvasim::SvgWriter(svg);
    writer->Start(run);
    const size_t n = 864000;  // a day at 100 ms
    for (size_t i = 0; i < n; ++i) {
        korvasim::TickRecord t;
        t.time = 0.1 * static_cast<double>(i);
        t.gate = i % 2 == 0;
        t.onMains = i % 3 == 0;
        t.active = i % 2 == 0 ? korvasim::Scheme::kAgent : korvasim::Scheme::kBalanced;
        t.profile = korvasim::Profile::kPowerSaver;
        t.load = 50;
        t.demand = i == 500001 ? 2400.0f : 60.0f;
        t.loadPid = t.gate ? 4000 + static_cast<uint32_t>(i % 5) : 0;
        t.loadInstance = t.loadPid ? i % 5 + 1 : 0;
        t.loadProcess = "p.exe";
        t.profileCause = i % 1000 == 0 ? "cause" : "";
        writer->OnTick(t);
    }
    writer->Finish(run);
    const std::string out = svg.str();
    size_t rects = 0;
    for (size_t at = out.find("<rect"); at != std::string::npos; at = out.find("<rect", at + 1)) {
        ++rects;
    }
    EXPECT_LE(rects, 6 * 2 * korvasim::PlotSeries::kBuckets + 100);
    EXPECT_LT(out.size(), 4u << 20);
    EXPECT_NE(out.find(">3000</text>"), std::string::npos);  // the top gridline
}

// A model with base 6 W, 8 W per unit of GPU work, the saving -0.8 W and the Balanced term
// unknown.
korvasim::PowerModel DrawModel() {
    korvasim::PowerModel m;
    m.value << 6, 8, 0, -0.8;
    m.unknown = {"", "", "never boosted", ""};
    m.source = "given";
    return m;
}

// The draw over time, in the CSV and the plot: the battery's reported rate where there is
// one, the model's draw elsewhere on battery, nothing off battery, and where the model
// lacks a term the tick needs, no figure in the CSV and a shaded span in the plot that
// says which term and why.
TEST(SimulatorReports, DrawIsReportedWhereRecordedAndModelledElsewhere) {
    korvasim::Run run;
    run.scenario = "draw";
    run.thresholds = {180, 160, 20};
    run.summary.duration = 50;
    struct Case {
        bool onMains;
        std::optional<double> rate;
        double gpu;
        bool boosted, saving;
        const char* csvRate;
        const char* csvModelled;  // with the model
    } cases[] = {
        {false, 9.5, 0.5, false, false, "9.500", "10.000"},   // reported and modelled
        {false, std::nullopt, 1, false, true, "", "13.200"},  // modelled only
        {true, std::nullopt, 1, false, false, "", ""},        // on mains: nothing drawn
        {false, std::nullopt, 0, true, false, "", ""},        // the Balanced term unknown
        {false, 7.25, 0, true, false, "7.250", ""},           // reported, model unknown
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        korvasim::TickRecord t;
        t.time = 10.0 * static_cast<double>(i);
        t.onMains = c.onMains;
        t.batteryRateW = c.rate;
        t.gpuBusy = c.gpu;
        t.active = korvasim::Scheme::kAgent;
        t.profile = c.boosted ? korvasim::Profile::kBalanced : korvasim::Profile::kPowerSaver;
        t.backlightSaving = c.saving;
        run.ticks.push_back(t);
    }
    const korvasim::PowerModel model = DrawModel();
    for (bool withModel : {true, false}) {
        std::ostringstream csv;
        korvasim::WriteCsv(csv, run, withModel ? &model : nullptr);
        std::istringstream lines(csv.str());
        std::string line;
        std::getline(lines, line);
        EXPECT_NE(line.find(",battery_rate_w,modelled_draw_w"), std::string::npos) << line;
        for (const Case& c : cases) {
            ASSERT_TRUE(std::getline(lines, line));
            const std::string want =
                std::string(",") + c.csvRate + "," + (withModel ? c.csvModelled : "");
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), want.size())), want) << line;
        }
    }

    std::ostringstream svg;
    korvasim::WriteSvg(svg, run, [&](const korvasim::Run&) {
        return korvasim::DrawPanel{&model, {"energy drawn (model): 1.00 Wh (0.90 to 1.10)"}};
    });
    const std::string plot = svg.str();
    for (const char* shown :
         {"draw the battery reported", "draw by the power model (no reported rate)", "draw unknown",
          "balanced term: never boosted", "energy drawn (model): 1.00 Wh"}) {
        EXPECT_NE(plot.find(shown), std::string::npos) << shown;
    }
    EXPECT_NE(plot.find("stroke=\"#e91e63\""), std::string::npos);  // the modelled path

    std::ostringstream bare;
    korvasim::WriteSvg(bare, run);
    EXPECT_NE(bare.str().find("no power model"), std::string::npos);
    EXPECT_EQ(bare.str().find("draw by the power model"), std::string::npos);

    korvasim::Run mains = run;
    for (korvasim::TickRecord& t : mains.ticks) {
        t.onMains = true;
        t.batteryRateW.reset();
    }
    std::ostringstream never;
    korvasim::WriteSvg(never, mains);
    EXPECT_NE(never.str().find("never on battery"), std::string::npos);
}

// The draw panel's scale holds the highest draw of any tick, reported or modelled, also
// at ticks the plot's buckets leave out.
TEST(SimulatorReports, DrawScaleReachesEveryTicksDraw) {
    const double day = 24 * 3600.0;
    korvasim::PlotSeries plot(day);
    const size_t n = 864000;
    const size_t rateSpike = 123457, gpuSpike = 654321;
    for (size_t i = 0; i < n; ++i) {
        korvasim::TickRecord t;
        t.time = 0.1 * static_cast<double>(i);
        t.load = 50;
        t.active = korvasim::Scheme::kAgent;
        t.profile = korvasim::Profile::kPowerSaver;
        t.batteryRateW = i == rateSpike ? 45.0 : 7.0;
        t.gpuBusy = i == gpuSpike ? 5 : 0.2;
        if (i == gpuSpike + 1) {
            t.onMains = true;
            t.gpuBusy = 9;  // on mains: draws nothing from the battery
        }
        plot.Add(t);
    }
    for (const korvasim::TickRecord& t : plot.Ticks()) {
        ASSERT_NE(t.time, 0.1 * rateSpike) << "the spike should be one a bucket leaves out";
        ASSERT_NE(t.time, 0.1 * gpuSpike);
    }
    EXPECT_EQ(plot.MaxReportedW(), 45.0);
    EXPECT_DOUBLE_EQ(plot.MaxModelledW(DrawModel()), 6 + 8 * 5);
}

}  // namespace
