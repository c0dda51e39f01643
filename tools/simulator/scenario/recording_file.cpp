#include "scenario/recording_file.h"

#include <cmath>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "journal.h"
#include "json_text.h"
#include "recording.h"
#include "scenario/scenario.h"

namespace korvasim {

namespace {

using nlohmann::json;

// One line of the file, with its place for the messages.
class Line {
public:
    Line(const json& value, const std::string& where) : v_(value), where_(where) {}

    [[noreturn]] void Fail(const std::string& what) const { throw ScenarioError(where_ + what); }

    const json& At(const char* key) const {
        if (!v_.contains(key)) {
            Fail("missing \"" + std::string(key) + "\"");
        }
        return v_.at(key);
    }
    bool Has(const char* key) const { return v_.contains(key); }

    uint32_t U32(const json& v, const char* what) const {
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFu) {
            Fail(std::string(what) + ": expected a whole number from 0 to 4294967295");
        }
        return v.get<uint32_t>();
    }
    int32_t I32(const json& v, const char* what) const {
        if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN ||
            v.get<int64_t>() > INT32_MAX) {
            Fail(std::string(what) + ": expected a whole number");
        }
        return static_cast<int32_t>(v.get<int64_t>());
    }
    double Real(const json& v, const char* what) const {
        if (!v.is_number()) {
            Fail(std::string(what) + ": expected a number");
        }
        return v.get<double>();
    }
    const json& Array(const json& v, const char* what, size_t size = 0) const {
        if (!v.is_array() || (size && v.size() != size)) {
            Fail(std::string(what) + (size ? ": expected a list of " + std::to_string(size)
                                           : std::string(": expected a list")));
        }
        return v;
    }
    std::vector<uint32_t> Ids(const char* key) const {
        std::vector<uint32_t> out;
        for (const json& id : Array(At(key), key)) {
            out.push_back(U32(id, key));
        }
        return out;
    }

private:
    const json& v_;
    const std::string& where_;
};

korvarec::Machine ReadHeader(const Line& h) {
    korvarec::Machine m;
    for (const json& a : h.Array(h.At("adapters"), "adapters")) {
        if (!a.is_object() || !a.contains("description") || !a["description"].is_string()) {
            h.Fail("adapters: expected {\"description\": ..., \"nodes\": ...}");
        }
        m.adapters.push_back({a["description"].get<std::string>(),
                              h.U32(a.value("nodes", json()), "adapters: nodes")});
    }
    const json& tuning = h.At("tuning");
    if (!tuning.is_object()) {
        h.Fail("tuning: expected an object");
    }
    for (auto it = tuning.begin(); it != tuning.end(); ++it) {
        m.tuning.emplace_back(it.key(), h.U32(it.value(), "tuning"));
    }
    if (!h.At("agent_scheme").is_boolean()) {
        h.Fail("agent_scheme: expected true or false");
    }
    m.agentSchemeInstalled = h.At("agent_scheme").get<bool>();
    m.selfPid = h.U32(h.At("self"), "self");
    return m;
}

// Applies a reading's line to the reading before it: what the line leaves out is unchanged.
void ReadReading(const Line& l, korvarec::Reading& r) {
    r.time = l.Real(l.At("t"), "t");
    if (l.Has("screen")) {
        const json& s = l.Array(l.At("screen"), "screen", 2);
        r.screenWidth = l.I32(s[0], "screen");
        r.screenHeight = l.I32(s[1], "screen");
    }
    if (l.Has("windows")) {
        r.windows.clear();
        for (const json& w : l.Array(l.At("windows"), "windows")) {
            l.Array(w, "windows", 4);
            korvarec::SeenWindow seen;
            if (!w[0].is_number_unsigned()) {
                l.Fail("windows: expected a handle");
            }
            seen.handle = w[0].get<uint64_t>();
            seen.pid = l.U32(w[1], "windows");
            const json& rect = l.Array(w[2], "windows: rect", 4);
            seen.rect = {l.I32(rect[0], "rect"), l.I32(rect[1], "rect"), l.I32(rect[2], "rect"),
                         l.I32(rect[3], "rect")};
            const json& points = l.Array(w[3], "windows: points");
            if (points.size() % 2) {
                l.Fail("windows: points: expected x, y pairs");
            }
            for (size_t i = 0; i < points.size(); i += 2) {
                seen.points.push_back({l.I32(points[i], "points"), l.I32(points[i + 1], "points")});
            }
            r.windows.push_back(std::move(seen));
        }
    }
    if (l.Has("processes")) {
        r.processes.clear();
        for (const json& p : l.Array(l.At("processes"), "processes")) {
            l.Array(p, "processes", 3);
            if (!p[2].is_string()) {
                l.Fail("processes: expected [id, parent, name]");
            }
            r.processes[l.U32(p[0], "processes")] = {l.U32(p[1], "processes"),
                                                     p[2].get<std::string>()};
        }
    }
    if (l.Has("tracked")) {
        r.tracked = l.Ids("tracked");
    }
    if (l.Has("refused")) {
        r.refused = l.Ids("refused");
    }
    if (l.Has("restarted")) {
        r.restarted = l.Ids("restarted");
    }
    if (l.Has("shares")) {
        r.shares.clear();
        for (const json& s : l.Array(l.At("shares"), "shares")) {
            l.Array(s, "shares", 4);
            r.shares.push_back({l.U32(s[0], "shares"), l.U32(s[1], "shares"), l.U32(s[2], "shares"),
                                l.Real(s[3], "shares")});
        }
    }
    if (l.Has("mains")) {
        if (!l.At("mains").is_boolean()) {
            l.Fail("mains: expected true or false");
        }
        r.onMains = l.At("mains").get<bool>();
    }
    if (l.Has("scheme")) {
        if (!l.At("scheme").is_string()) {
            l.Fail("scheme: expected a string");
        }
        r.activeScheme = l.At("scheme").get<std::string>();
    }
    if (l.Has("console")) {
        r.console = l.U32(l.At("console"), "console");
    }
    if (l.Has("shell")) {
        r.shellPid.reset();
        if (!l.At("shell").is_null()) {
            r.shellPid = l.U32(l.At("shell"), "shell");
        }
    }
    if (l.Has("battery")) {
        // Older recordings have no battery: nothing read, as when the query failed.
        const json& b = l.At("battery");
        r.batteryRead = !b.is_null();
        r.batteryPresent = false;
        r.batteryRateW.reset();
        r.batteryRemainingWh.reset();
        r.batteryFullWh.reset();
        if (r.batteryRead) {
            if (!b.is_object() || !b.contains("present") || !b["present"].is_boolean()) {
                l.Fail("battery: expected {\"present\": true or false, ...}");
            }
            r.batteryPresent = b["present"].get<bool>();
            auto figure = [&](const char* key, std::optional<double>& to) {
                if (b.contains(key)) {
                    to = l.Real(b[key], key);
                    if (std::fabs(*to) > 100000) {
                        l.Fail(std::string("battery: ") + key + ": beyond any laptop's battery");
                    }
                }
            };
            figure("rate_w", r.batteryRateW);
            figure("remaining_wh", r.batteryRemainingWh);
            figure("full_wh", r.batteryFullWh);
        }
    }
    if (l.Has("profile")) {
        r.profile.clear();
        if (!l.At("profile").is_null()) {
            if (!l.At("profile").is_string()) {
                l.Fail("profile: expected a string");
            }
            r.profile = l.At("profile").get<std::string>();
            if (r.profile != "balanced" && r.profile != "power_saver" && r.profile != "neither" &&
                r.profile != "no_scheme") {
                l.Fail("profile: expected balanced, power_saver, neither or no_scheme");
            }
        }
    }
    if (l.Has("saving")) {
        r.saving.reset();
        if (!l.At("saving").is_null()) {
            if (!l.At("saving").is_boolean()) {
                l.Fail("saving: expected true, false or null");
            }
            r.saving = l.At("saving").get<bool>();
        }
    }
    if (l.Has("scale")) {
        r.driverScale.reset();
        if (!l.At("scale").is_null()) {
            r.driverScale = l.U32(l.At("scale"), "scale");
        }
    }
}

}  // namespace

bool IsRecording(const std::string& text) {
    // A recording cut inside its first few bytes is one too.
    const std::string start = std::string("{\"") + korvarec::kJournalKey + "\":";
    return text.size() < start.size() ? start.compare(0, text.size(), text) == 0
                                      : text.compare(0, start.size(), start) == 0;
}

std::string ScenarioOfRecording(const std::string& text, const std::string& file,
                                std::vector<std::string>& repairs) {
    if (text.size() <= std::strlen(korvarec::kJournalKey) + 4) {
        // Too short to tell a scenario's start from a recording's.
        throw ScenarioError(
            file + ": " +
            (text.empty() ? std::string("empty") : std::to_string(text.size()) + " bytes") +
            ": no scenario, and no complete reading of a recording");
    }
    std::optional<korvarec::Recording> recording;
    std::string name;
    uint32_t interval = 0;
    korvarec::Reading reading;
    size_t readings = 0;
    bool ended = false;
    double last = 0;
    std::optional<std::pair<double, double>> gap;  // noted before the reading that ends it

    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        ++lineNumber;
        const size_t end = text.find('\n', at);
        const std::string where = file + ":" + std::to_string(lineNumber) + ": ";
        if (end == std::string::npos) {
            // Only the last line can lack its end; the recorder was stopped while writing it.
            repairs.push_back(
                std::string("the recording ends in a line cut short (the recorder was stopped "
                            "while writing it): left out, ") +
                (lineNumber == 1 ? "and with it the whole header"
                                 : "the readings before it are all here"));
            break;
        }
        json value;
        try {
            value = json::parse(text.begin() + static_cast<std::ptrdiff_t>(at),
                                text.begin() + static_cast<std::ptrdiff_t>(end));
        } catch (const json::exception&) {
            throw ScenarioError(where + "not a recording's line (not valid JSON)");
        }
        at = end + 1;
        if (!value.is_object()) {
            throw ScenarioError(where + "not a recording's line (expected an object)");
        }
        Line line(value, where);
        if (lineNumber == 1) {
            if (line.U32(line.At(korvarec::kJournalKey), korvarec::kJournalKey) !=
                static_cast<uint32_t>(korvarec::kJournalVersion)) {
                line.Fail("a recording of layout " + value[korvarec::kJournalKey].dump() +
                          ", which this korva-sim does not know (it reads layout " +
                          std::to_string(korvarec::kJournalVersion) + ")");
            }
            if (!line.At("name").is_string()) {
                line.Fail("name: expected a string");
            }
            name = line.At("name").get<std::string>();
            interval = line.U32(line.At("interval_ms"), "interval_ms");
            recording.emplace(ReadHeader(line));
            continue;
        }
        if (ended) {
            line.Fail("a line after the recording's end");
        }
        if (line.Has("t")) {
            ReadReading(line, reading);
            if (!(reading.time >= last) || reading.time > 1e9) {
                line.Fail("t: readings must be in time order");
            }
            if (gap && reading.time != gap->second) {
                line.Fail("t: the reading after a gap must come at the gap's end");
            }
            last = reading.time;
            if (gap) {
                recording->Gap(gap->first, gap->second);
                gap.reset();
            }
            recording->Add(reading);
            ++readings;
        } else if (line.Has("note")) {
            if (!line.At("note").is_string()) {
                line.Fail("note: expected a string");
            }
            recording->Note(line.At("note").get<std::string>());
        } else if (line.Has("gap")) {
            const json& g = line.At("gap");
            if (!g.is_object() || !g.contains("from") || !g.contains("to")) {
                line.Fail("gap: expected {\"from\": ..., \"to\": ...}");
            }
            const double from = line.Real(g["from"], "gap: from");
            const double to = line.Real(g["to"], "gap: to");
            if (!(from >= last && to > from && to <= 1e9) || gap) {
                line.Fail("gap: expected from the last reading on to a later time");
            }
            // A gap that no reading ends (the file was cut there) is no gap of the replay.
            gap.emplace(from, to);
        } else if (line.Has("end")) {
            ended = true;
        } else {
            line.Fail("expected a reading, a note, a gap or the end");
        }
    }
    if (!recording || readings == 0) {
        throw ScenarioError(file +
                            ": a recording with no complete reading in it (the recorder ended "
                            "before it wrote one)");
    }
    if (!ended) {
        repairs.push_back(
            "the recorder did not finish this recording (it was ended, or the "
            "laptop lost power); it holds every reading up to " +
            korvarec::Seconds(last) + " s");
    }
    const std::string description = "Recorded by korva-record: " + std::to_string(readings) +
                                    " readings, one every " + std::to_string(interval) + " ms.";
    return recording->Scenario(name, description);
}

}  // namespace korvasim
