#include "battery_proof.h"

#include <cmath>
#include <random>
#include <string>

#include "energy/laptop_model.h"
#include "energy/meter.h"
#include "laptop/record_run.h"
#include "sweep/sweep.h"

namespace batteryproof {

using korvasim::Scenario;

namespace {

class Draw {
public:
    explicit Draw(uint64_t seed) : rng_(seed * 0x9E3779B97F4A7C15ull + 17) {}
    double Uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(rng_);
    }
    uint32_t Pick(uint32_t low, uint32_t high, uint32_t step) {
        return low + step * std::uniform_int_distribution<uint32_t>(0, (high - low) / step)(rng_);
    }

private:
    std::mt19937_64 rng_;
};

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

}  // namespace

Scenario ProofLaptop(uint64_t seed, double duration) {
    Draw d(seed);
    std::string processes =
        R"({"pid": 5012, "parent": 3120, "name": "browser.exe", "windows": [{"rect": [1450, 650, 1910, 1030]}],
            "gpu": [{"at": 0, "node": 0, "busy": 0.04}]})";
    // Quiet spells (the saving engages) between programs whose GPU work is sometimes too
    // light to boost: the GPU, Balanced and saving terms then move apart.
    double at = d.Uniform(5, 30);
    for (int pid = 6000; at + 20 < duration; pid += 16) {
        const double end = std::min(duration - 5, at + d.Uniform(25, 110));
        processes +=
            ",{\"pid\": " + std::to_string(pid) + ", \"parent\": 3120, \"name\": \"work" +
            std::to_string(pid) + ".exe\", \"start\": " + Num(at) + ", \"end\": " + Num(end) +
            ", \"windows\": [{\"rect\": [0, 0, 1920, 1040]}], \"gpu\": [{\"at\": " + Num(at) +
            ", \"node\": 0, \"busy\": " + Num(d.Uniform(0.4, 0.99)) +
            "}, {\"at\": " + Num(at + d.Uniform(5, 20)) +
            ", \"node\": 2, \"busy\": " + Num(d.Uniform(0, 0.8)) + "}]}";
        at = end + d.Uniform(20, 70);
    }
    const std::string battery =
        "{\"capacity_wh\": 50, \"start_wh\": 45, \"base_w\": " + Num(d.Uniform(4, 10)) +
        ", \"gpu_w\": " + Num(d.Uniform(3, 15)) + ", \"balanced_w\": " + Num(d.Uniform(0.5, 4)) +
        ", \"saving_w\": " + Num(-d.Uniform(0.2, 2)) +
        ", \"noise_w\": " + Num(d.Uniform(0.1, 0.6)) +
        ", \"rate_step_w\": 0.1, \"update_s\": " + std::to_string(d.Pick(2, 6, 1)) +
        ", \"seed\": " + std::to_string(seed) + "}";
    const std::string text = "{\"name\": \"proof laptop " + std::to_string(seed) +
                             "\", \"duration\": " + Num(duration) +
                             R"(, "screen": {"width": 1920, "height": 1080},
        "adapters": [{"description": "Velmar Integrated Graphics", "nodes": 4}],
        "driver": {"scale": 200},
        "power": {"mains": [{"at": 0, "plugged": false}], "active": [{"at": 0, "scheme": "agent"}]},
        "backlight": {"enabled": 1, "level": 80},
        "processes": [)" + processes +
                             "], \"battery\": " + battery + "}";
    return korvasim::ParseScenario(text, "proof" + std::to_string(seed) + ".json");
}

LaptopProof ProveLaptop(uint64_t seed, double duration) {
    LaptopProof p;
    p.seed = seed;
    p.laptop = ProofLaptop(seed, duration);
    const korvasim::BatterySpec& b = *p.laptop.battery;
    p.truth << b.baseW, b.gpuW, b.balancedW, b.savingW;

    const Scenario recorded = korvasim::ParseScenario(
        korvasim::RecordWhileAgentRuns(p.laptop, 1000).recording, "recorded.json");
    p.model = korvasim::LaptopModel({recorded}, {}, "");

    Draw d(seed + 1000003);
    const uint32_t promote = d.Pick(120, 220, 20), backlight = d.Pick(10, 40, 10);
    p.combination.promoteThreshold = promote;
    p.combination.backlightThreshold = backlight;
    const korvasim::Sweep sweep =
        korvasim::RunSweep({recorded}, {{"promote", {promote}}, {"backlight", {backlight}}}, {}, 1);
    // korva-sim's sweep uses the model it fitted before the sweep, as here.
    p.sweepWh = korvasim::EnergyWh(p.model, sweep.combinations.at(0).total.energy);

    korvasim::EnergyMeter meter;
    korvasim::Hooks hooks;
    hooks.ticks = korvasim::TickMemory::kStreamed;
    hooks.journal = korvasim::JournalMemory::kEmptied;
    hooks.summary = korvasim::SummaryMemory::kSkipped;
    hooks.tick = [&meter](const korvasim::TickRecord& t) { meter.Tick(t); };
    korvasim::RunScenario(p.laptop, p.combination, hooks);
    p.trueWh = meter.Finish(p.laptop.duration).seconds.dot(p.truth) / 3600;
    return p;
}

}  // namespace batteryproof
