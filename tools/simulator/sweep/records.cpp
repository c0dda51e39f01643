/*
 * Turns a run's figures, its energy totals and the battery evidence into JSON and back. Each
 * writer is paired with a reader that looks up the same keys or row positions, so the two must
 * change together. Figures nest the energy record, while evidence stands alone. Readers fetch by
 * `at`, so a missing key throws instead of leaving a default, and a key they do not know is
 * ignored.
 */
#include "sweep/records.h"

namespace korvasim {

nlohmann::json EnergyUseJson(const EnergyUse& u) {
    return {{"seconds", {u.seconds[0], u.seconds[1], u.seconds[2], u.seconds[3]}},
            {"reported_wh", u.recordedWh},
            {"reported_s", u.recordedSeconds}};
}

// The writer lists four totals, so the two agree only while kPowerTerms is four.
EnergyUse EnergyUseFromJson(const nlohmann::json& j) {
    EnergyUse u;
    const nlohmann::json& seconds = j.at("seconds");
    // A longer list would pass the loop below unnoticed, so the length is checked first.
    if (seconds.size() != kPowerTerms) {
        throw nlohmann::json::other_error::create(501, "energy: a total per term expected",
                                                  &seconds);
    }
    for (int k = 0; k < kPowerTerms; ++k) {
        u.seconds[k] = seconds.at(static_cast<size_t>(k)).get<double>();
    }
    u.recordedWh = j.at("reported_wh").get<double>();
    u.recordedSeconds = j.at("reported_s").get<double>();
    return u;
}

// Figures must be finite to survive as text: the library dumps NaN and infinity as null, which
// FiguresFromJson then refuses as a number.
nlohmann::json FiguresJson(const Figures& f) {
    return {{"boosted", f.boosted},
            {"saving", f.saving},
            {"switches", f.switches},
            {"writes", f.writes},
            {"needed", f.needed},
            {"unserved", f.unserved},
            {"unneeded", f.unneeded},
            {"episodes", f.episodes},
            {"delay_sum", f.delaySum},
            {"unserved_episodes", f.unservedEpisodes},
            {"longest_wait", f.longestWait},
            {"longest_wait_at", f.longestWaitAt},
            {"how", f.how},
            {"energy", EnergyUseJson(f.energy)}};
}

Figures FiguresFromJson(const nlohmann::json& j) {
    Figures f;
    f.boosted = j.at("boosted").get<double>();
    f.saving = j.at("saving").get<double>();
    f.switches = j.at("switches").get<int>();
    f.writes = j.at("writes").get<int>();
    f.needed = j.at("needed").get<double>();
    f.unserved = j.at("unserved").get<double>();
    f.unneeded = j.at("unneeded").get<double>();
    f.episodes = j.at("episodes").get<int>();
    f.delaySum = j.at("delay_sum").get<double>();
    f.unservedEpisodes = j.at("unserved_episodes").get<int>();
    f.longestWait = j.at("longest_wait").get<double>();
    f.longestWaitAt = j.at("longest_wait_at").get<double>();
    f.how = j.at("how").get<std::string>();
    f.energy = EnergyUseFromJson(j.at("energy"));
    return f;
}

namespace {

// Indexed by the value of BatteryEvidence::Source, so the order must follow the enum's;
// EvidenceFromJson casts the index back.
constexpr const char* kSources[] = {"none", "recording", "simulated battery"};

}  // namespace

// The readings as the fit was fed them, a row each: time, rate, GPU busy, and the
// Balanced, saving and after-a-break flags as 0 or 1.
nlohmann::json EvidenceJson(const BatteryEvidence& e) {
    nlohmann::json readings = nlohmann::json::array();
    for (const DrawFit::Sample& s : e.fit.Samples()) {
        readings.push_back({s.at, s.rate, s.state.gpuBusy, s.state.balanced ? 1 : 0,
                            s.state.saving ? 1 : 0, s.afterBreak ? 1 : 0});
    }
    // An absent capacity is written as null, which keeps it apart from a capacity of 0 when read
    // back.
    return {{"source", kSources[static_cast<int>(e.source)]},
            {"capacity_wh", e.capacityWh ? nlohmann::json(*e.capacityWh) : nlohmann::json()},
            {"readings", readings}};
}

BatteryEvidence EvidenceFromJson(const nlohmann::json& j) {
    BatteryEvidence e;
    const std::string source = j.at("source").get<std::string>();
    bool known = false;
    // The bound is the length of kSources; a name added there is not recognised until this grows
    // too.
    for (int k = 0; k < 3; ++k) {
        if (source == kSources[k]) {
            e.source = static_cast<BatteryEvidence::Source>(k);
            known = true;
        }
    }
    if (!known) {
        throw nlohmann::json::other_error::create(501, "evidence: no source \"" + source + "\"",
                                                  &j);
    }
    const nlohmann::json& capacity = j.at("capacity_wh");
    if (!capacity.is_null()) {
        e.capacityWh = capacity.get<double>();
    }
    std::vector<DrawFit::Sample> samples;
    for (const nlohmann::json& r : j.at("readings")) {
        // Cells are read by position, in the order EvidenceJson writes them; any flag other than 0
        // counts as set.
        DrawFit::Sample s{};
        s.at = r.at(0).get<double>();
        s.rate = r.at(1).get<double>();
        s.state.gpuBusy = r.at(2).get<double>();
        s.state.balanced = r.at(3).get<int>() != 0;
        s.state.saving = r.at(4).get<int>() != 0;
        s.afterBreak = r.at(5).get<int>() != 0;
        samples.push_back(s);
    }
    // Only the samples travel, and the fit is built again from them in the order of the rows.
    e.fit = DrawFit::OfSamples(std::move(samples));
    return e;
}

// An indent of -1 adds no line breaks, and those inside strings are escaped, so the result is one
// line. The library's default handler would throw on bytes that are not UTF-8.
std::string JsonLine(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvasim
