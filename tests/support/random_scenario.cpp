#include "random_scenario.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/session.h"

namespace randomscenario {

std::string RandomScenarioText(uint64_t seed, bool faults, double longest) {
    std::mt19937_64 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto whole = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    auto real = [&](double lo, double hi) {
        // Whole milliseconds, as a recording gives them.
        return std::round(std::uniform_real_distribution<double>(lo, hi)(rng) * 1000) / 1000;
    };
    using nlohmann::json;
    json s;
    s["name"] = "random " + std::to_string(seed);
    const double duration = real(longest / 3, longest);
    s["duration"] = duration;
    const int adapters = static_cast<int>(whole(1, 2));
    for (int a = 0; a < adapters; ++a) {
        s["adapters"].push_back(
            {{"description", "Adapter " + std::to_string(a)}, {"nodes", whole(1, 8)}});
    }
    if (chance(0.9)) {
        s["driver"] = {{"scale", whole(100, 320)}};
    }
    json tuning = json::object();
    const char* intervals[] = {"250", "500", "1000", "2000"};
    if (chance(0.6)) {
        tuning["SamplingInterval"] = std::stoi(intervals[whole(0, 3)]);
    }
    if (chance(0.5)) {
        tuning["RefSamplingCount"] = whole(1, 8);
    }
    for (const char* t : {"PromoteThreshold", "DemoteThreshold", "BacklightThreshold"}) {
        if (chance(0.3)) {
            tuning[t] = whole(0, 300);
        }
    }
    if (!tuning.empty()) {
        s["tuning"] = tuning;
    }
    // Changes at whole milliseconds, in time order, the first at 0.
    auto changes = [&](const char* key, int most, const std::function<json(bool)>& value) {
        json list = json::array({{{"at", 0}, {key, value(true)}}});
        std::vector<double> at;
        for (int i = static_cast<int>(whole(0, most)); i > 0; --i) {
            at.push_back(real(0.001, duration));
        }
        std::sort(at.begin(), at.end());
        for (double t : at) {
            list.push_back({{"at", t}, {key, value(false)}});
        }
        return list;
    };
    const bool installed = chance(0.9);
    json power;
    power["mains"] = changes("plugged", 2, [&](bool first) { return chance(first ? 0.1 : 0.4); });
    if (!installed) {
        power["agent_scheme"] = false;
    }
    const char* schemes[] = {"agent", "balanced", "power_saver", "other", "none"};
    power["active"] = changes("scheme", chance(0.5) ? 3 : 0, [&](bool first) -> json {
        int pick = chance(first ? 0.85 : 0.5) ? 0 : static_cast<int>(whole(1, 4));
        return pick == 0 && !installed ? "balanced" : schemes[pick];
    });
    s["power"] = power;
    if (chance(0.15)) {
        s["console"] =
            changes("session", 1, [&](bool first) { return first || chance(0.5) ? 1 : 2; });
    }
    json backlight = json::object();
    if (chance(0.1)) {
        backlight["component"] = false;
    }
    const uint32_t missing = 0xFFFFFFFF;
    if (chance(0.3)) {
        backlight["enabled"] = chance(0.2) ? missing : static_cast<uint32_t>(whole(0, 2));
    }
    if (chance(0.3)) {
        backlight["level"] = chance(0.2) ? missing : static_cast<uint32_t>(whole(0, 100));
    }
    if (chance(0.3)) {
        backlight["saved"] = {chance(0.2) ? missing : static_cast<uint32_t>(whole(0, 1)),
                              chance(0.2) ? missing : static_cast<uint32_t>(whole(0, 100))};
    }
    if (!backlight.empty()) {
        s["backlight"] = backlight;
    }
    // Programs: some with a window over much of the screen (the agent tracks what the
    // user sees), some in the background, starting and ending, their GPU work changing.
    const int programs = static_cast<int>(whole(1, 6));
    json processes = json::array();
    for (int i = 0; i < programs; ++i) {
        json p;
        const uint32_t pid = 5000 + 8 * static_cast<uint32_t>(i);
        p["pid"] = pid;
        p["parent"] = i > 0 && chance(0.4) ? 5000 + 8 * static_cast<uint32_t>(whole(0, i - 1))
                                           : sim::kExplorerPid;
        p["name"] = "program" + std::to_string(i) + ".exe";
        const double start = chance(0.6) ? 0.0 : real(0, duration * 0.8);
        if (start > 0) {
            p["start"] = start;
        }
        double end = duration + 1;
        if (chance(0.3)) {
            end = real(start + 0.5, duration + 1);
            p["end"] = end;
        }
        if (chance(0.2)) {
            p["elevated"] = true;
        }
        if (chance(0.75)) {
            const int left = static_cast<int>(whole(0, 600)), top = static_cast<int>(whole(0, 300));
            json w = {{"rect", {left, top, left + whole(400, 1320), top + whole(300, 780)}}};
            if (chance(0.3)) {
                w["open"] = real(start, std::min(end, duration) - 0.001);
            }
            p["windows"].push_back(w);
        }
        for (int g = static_cast<int>(whole(1, 5)); g > 0; --g) {
            const int adapter = chance(0.8) ? 0 : static_cast<int>(whole(0, adapters - 1));
            const int nodes = s["adapters"][adapter]["nodes"].get<int>();
            p["gpu"].push_back({{"at", chance(0.3) ? 0.0 : real(0, duration)},
                                {"adapter", adapter},
                                {"node", chance(0.7) ? 0 : whole(0, nodes - 1)},
                                {"busy", chance(0.2) ? 0.0 : real(0, 1)}});
        }
        processes.push_back(p);
    }
    s["processes"] = processes;
    if (chance(0.25)) {
        const double from = real(1, duration * 0.7);
        s["gaps"] = json::array({{{"from", from}, {"to", real(from + 0.5, duration)}}});
    }
    if (faults) {
        const std::vector<std::string>& calls = korvasim::KnownCalls();
        for (int f = static_cast<int>(whole(1, 2)); f > 0; --f) {
            json fault = {
                {"call",
                 calls[static_cast<size_t>(whole(0, static_cast<int64_t>(calls.size()) - 1))]}};
            if (chance(0.6)) {
                fault["nth"] = whole(1, 20);
            }
            if (chance(0.5)) {
                fault["from"] = real(0, duration);
            }
            s["faults"].push_back(fault);
        }
    }
    return s.dump(1);
}

korvasim::Scenario RandomScenario(uint64_t seed, bool faults, double longest) {
    return korvasim::ParseScenario(RandomScenarioText(seed, faults, longest),
                                   "random-" + std::to_string(seed) + ".json");
}

}  // namespace randomscenario
