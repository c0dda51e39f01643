// The pictures as a viewer draws them: rendered by librsvg, which lays the text out with
// Pango on its own, no text of the plot or the sweep chart leaves the canvas or overlaps
// another, over the bundled scenarios, random ones, and the crowded cases (long names,
// many processes holding the load, many changes, sweeps of many combinations). Also what
// the crowded plots must still show: a colour of its own for each process that held the
// load, and a numbered marker at every boost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "energy/laptop_model.h"
#include "energy/power_model.h"
#include "laptop/run.h"
#include "report/chart.h"
#include "report/outputs.h"
#include "report/sweep.h"
#include "scenario/scenario.h"
#include "support/random_scenario.h"
#include "support/svg_witness.h"
#include "sweep/sweep.h"

namespace {

std::string Plot(const korvasim::Run& run, korvasim::DrawPanelSource draw = {}) {
    std::ostringstream svg;
    korvasim::WriteSvg(svg, run, std::move(draw));
    return svg.str();
}

void ExpectLaidOut(const std::string& svg) {
    for (const std::string& fault : svgwitness::LayoutFaults(svg)) {
        ADD_FAILURE() << fault;
    }
}

// A laptop on battery where `count` programs start one after another, each holding the
// load long enough to be boosted and then falling below the demotion threshold, so that
// every program brings a boost, its end and two backlight writes.
korvasim::Scenario Crowded(int count, const std::string& name) {
    std::string processes;
    for (int k = 0; k < count; ++k) {
        const int start = 10 + 60 * k;
        processes += ", {\"pid\": " + std::to_string(6000 + 4 * k) +
                     ", \"parent\": 3120, \"name\": \"" + name + std::to_string(k) +
                     ".exe\", \"start\": " + std::to_string(start) +
                     ", \"end\": " + std::to_string(start + 40) +
                     ", \"windows\": [{\"rect\": [0, 0, 1920, 1040]}], \"gpu\": [{\"at\": " +
                     std::to_string(start) +
                     ", \"node\": 0, \"busy\": 0.95}, {\"at\": " + std::to_string(start + 20) +
                     ", \"node\": 0, \"busy\": 0.5}]}";
    }
    return korvasim::ParseScenario("{\"name\": \"" + std::to_string(count) + " programs called " +
                                       name +
                                       "\", \"duration\": " + std::to_string(60 * count + 20) +
                                       R"(, "adapters": [{"nodes": 1}], "driver": {"scale": 200},
            "backlight": {"enabled": 1, "level": 80}, "processes": [
            {"pid": 5012, "parent": 3120, "name": "browser.exe",
             "windows": [{"rect": [1450, 650, 1910, 1030]}],
             "gpu": [{"at": 0, "node": 0, "busy": 0.04}]})" +
                                       processes + "]}",
                                   "crowded.json");
}

// A model that knows none of its terms, each for a long reason: the longest red note.
korvasim::DrawPanel UnknownModel() {
    static korvasim::PowerModel m;
    m.unknown = {"no battery reading with a rate while on battery, in any of the recordings",
                 "the GPU work never changed while on battery, so its share cannot be told",
                 "never boosted while on battery", "the saving was never engaged on battery"};
    m.source = "given";
    return {&m,
            {"energy drawn (model): unknown (base and gpu and balanced and saving terms: no "
             "battery reading with a rate while on battery, in any of the recordings)"}};
}

TEST(ReportPictures, PlotTextsStayApartAndOnTheCanvas) {
    std::vector<std::pair<std::string, korvasim::Scenario>> cases;
    for (const auto& file : std::filesystem::directory_iterator(KORVA_SCENARIO_DIR)) {
        if (file.path().extension() == ".json") {
            cases.emplace_back(file.path().filename(), korvasim::LoadScenario(file.path()));
        }
    }
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        cases.emplace_back("random " + std::to_string(seed),
                           randomscenario::RandomScenario(seed, seed % 3 == 0, 600));
    }
    cases.emplace_back("long names", Crowded(6,
                                             "a-game-with-a-rather-long-name-that-goes-on-and-"
                                             "on-and-on-until-it-fills-a-line-of-its-own-"));
    cases.emplace_back("many programs", Crowded(30, "game"));
    cases.emplace_back("a day of programs", Crowded(300, "p"));
    for (const auto& [name, scenario] : cases) {
        SCOPED_TRACE(name);
        const korvasim::Run run = korvasim::RunScenario(scenario);
        ExpectLaidOut(Plot(run));
        ExpectLaidOut(Plot(run, [](const korvasim::Run&) { return UnknownModel(); }));
    }
}

// The bands, the key and the markers of a crowded run.
TEST(ReportPictures, CrowdedPlotKeepsColoursAndMarkers) {
    const korvasim::Run run = korvasim::RunScenario(Crowded(30, "game"));
    const std::string svg = Plot(run);
    // Each band's rectangles by their fill; those of the load-set-by band are those whose
    // hover title names a process.
    std::map<std::string, std::set<std::string>> processesOf;  // by fill
    std::set<std::string> otherBands;
    const std::regex band(
        R"re(<rect [^>]*height="18" fill="(#[0-9a-f]+)">(<title>([^<]*)</title>)?)re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), band), end; it != end; ++it) {
        const std::string title = (*it)[3];
        if (title.find(".exe ") != std::string::npos) {
            processesOf[(*it)[1]].insert(title);
        } else {
            otherBands.insert((*it)[1]);
        }
    }
    // The processes past the palette share the colour the key names for them all.
    std::smatch others;
    ASSERT_TRUE(std::regex_search(
        svg, others,
        std::regex(
            R"re(fill="(#[0-9a-f]+)" stroke="#999" stroke-width="0.5"/>\n<text [^>]*>(\d+) other processes)re")));
    size_t own = 0;
    for (const auto& [fill, processes] : processesOf) {
        EXPECT_EQ(otherBands.count(fill), 0u) << fill << " is another band's colour";
        if (fill == others[1]) {
            EXPECT_EQ(processes.size(), std::stoul(others[2]));
            continue;
        }
        ++own;
        EXPECT_EQ(processes.size(), 1u)
            << fill << " stands for " << *processes.begin() << " and " << *processes.rbegin();
    }
    EXPECT_EQ(own + std::stoul(others[2]), run.summary.loadHolders.size());
    EXPECT_GE(own, 10u);

    // Every change of the profile has its numbered marker, listed or not; the numbers are
    // the changes' places in the run.
    const std::regex marker(R"re(<(circle|rect) [^>]*fill="#34495e"><title>at ([^<]*)</title>)re");
    std::vector<std::string> marked;
    for (std::sregex_iterator it(svg.begin(), svg.end(), marker), end; it != end; ++it) {
        marked.push_back((*it)[2]);
    }
    ASSERT_EQ(run.summary.profileSwitches, 61);
    size_t profile = 0;
    for (const std::string& m : marked) {
        profile += m.find(", profile ") != std::string::npos;
    }
    EXPECT_EQ(profile, 61u);
    EXPECT_NE(svg.find(">121</text>"), std::string::npos);  // the last boost's end
    EXPECT_EQ(svg.find("left out"), std::string::npos);
}

// Sweeps of many combinations over scenarios with and without a battery, and the same
// sweep with its figures scattered at random, so that the points and their names crowd
// the panels in every way.
TEST(ReportPictures, SweepChartTextsStayApartAndOnTheCanvas) {
    std::vector<korvasim::Scenario> bundled, laptop;
    for (const auto& file : std::filesystem::directory_iterator(KORVA_SCENARIO_DIR)) {
        if (file.path().extension() == ".json") {
            bundled.push_back(korvasim::LoadScenario(file.path()));
        }
    }
    laptop.push_back(korvasim::LoadScenario(std::string(KORVA_SCENARIO_DIR) +
                                            "/../docs/examples/evening-laptop.json"));
    const std::vector<korvasim::Axis> axes = {
        korvasim::ParseAxis("promote=100:300:40"), korvasim::ParseAxis("demote=80:260:60"),
        korvasim::ParseAxis("backlight=10,30"), korvasim::ParseAxis("sampling-interval=500,1000"),
        korvasim::ParseAxis("ref-sampling-count=3,5")};
    for (const auto* scenarios : {&bundled, &laptop}) {
        korvasim::Sweep sweep = korvasim::RunSweep(*scenarios, axes, {}, 1);
        sweep.model = korvasim::LaptopModel(*scenarios, {}, "");
        std::ostringstream svg;
        korvasim::WriteSweepSvg(svg, sweep);
        ExpectLaidOut(svg.str());
        std::mt19937 random(7);
        for (korvasim::Combination& c : sweep.combinations) {
            c.total.unserved = std::uniform_real_distribution<double>(0, c.total.needed)(random);
            c.total.unneeded = std::uniform_real_distribution<double>(0, 300)(random);
            c.total.saving = std::uniform_real_distribution<double>(0, 900)(random);
            c.total.writes = std::uniform_int_distribution<int>(0, 60)(random);
        }
        std::ostringstream scattered;
        korvasim::WriteSweepSvg(scattered, sweep);
        ExpectLaidOut(scattered.str());
    }
}

std::string NoSpaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Names beside crowded points, as the sweep's chart names its best combinations: each
// name drawn is nearer its own point than any other, as the renderer draws it.
TEST(ReportPictures, PointNamesSitByTheirOwnPoints) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> x(110, 530), y(110, 390);
        korvasim::Canvas canvas(640, 500);
        korvasim::PointLabels names(canvas, {100, 100, 540, 400});
        std::vector<std::pair<double, double>> points(12 + seed * 2);
        for (auto& p : points) {
            p = {x(random), y(random)};
            names.Mark(p.first, p.second, 6);
        }
        std::map<std::string, size_t> named;
        for (size_t i = 0; i < points.size(); ++i) {
            const std::string name = "promote " + std::to_string(100 + i) + ", demote 80";
            if (names.Place(name, points[i].first, points[i].second, {10, false})) {
                named[NoSpaces(name)] = i;  // lines of a name render without a space
            }
        }
        std::ostringstream svg;
        canvas.Write(svg, 500);
        EXPECT_TRUE(svgwitness::LayoutFaults(svg.str()).empty());
        auto distance = [](const svgwitness::Extent& e, std::pair<double, double> p) {
            return std::hypot(std::max({e.x0 - p.first, 0.0, p.first - e.x1}),
                              std::max({e.y0 - p.second, 0.0, p.second - e.y1}));
        };
        size_t seen = 0;
        for (const svgwitness::RenderedText& t : svgwitness::Render(svg.str()).texts) {
            auto own = named.find(NoSpaces(t.text));
            ASSERT_NE(own, named.end()) << t.text;
            ++seen;
            const double mine = distance(t.ink, points[own->second]);
            for (size_t j = 0; j < points.size(); ++j) {
                if (j != own->second) {
                    EXPECT_LT(mine, distance(t.ink, points[j]))
                        << t.text << " is nearer point " << j;
                }
            }
        }
        EXPECT_EQ(seen, named.size());
        EXPECT_GE(named.size(), 10u);  // not passed by naming none
    }
}

}  // namespace
