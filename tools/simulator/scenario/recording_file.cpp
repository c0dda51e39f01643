// The recording's lines, each read into the recorder's own model of its readings, which
// recording_scenario.cpp turns into the scenario.
#include "scenario/recording_file.h"

#include <cmath>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "journal.h"
#include "json_text.h"
#include "recording.h"
#include "scenario/read_parts.h"
#include "scenario/recording_scenario.h"
#include "sim/calls.h"

namespace korvasim {

namespace {

constexpr double kLongest = 30.0 * 24 * 3600;  // seconds: the longest a scenario runs
// The same limit that the scenario reader sets for an adapter, so a recording cannot describe one
// that a written scenario could not.
constexpr uint32_t kMostNodes = 64;
constexpr uint32_t kMostProcessors = 2048;

// One line of the file, with its place for the messages.
class Line {
public:
    // Keeps references, not copies: the JSON value and the place text must outlive the Line. The
    // value must be an object, which Journal::Read checks before it makes one.
    Line(const json& value, const std::string& where) : v_(value), where_(where) {}

    // Throws, so the code after a failed check in this class does not run and the checks need no
    // else.
    [[noreturn]] void Fail(const std::string& what) const { throw ScenarioError(where_ + what); }

    // A key that holds null counts as present here and in Has. Callers that treat null as "not
    // read" ask Given first.
    const json& At(const char* key) const {
        if (!v_.contains(key)) {
            Fail("missing \"" + std::string(key) + "\"");
        }
        return v_.at(key);
    }
    bool Has(const char* key) const { return v_.contains(key); }
    // Present, and not null.
    bool Given(const char* key) const { return v_.contains(key) && !v_.at(key).is_null(); }

    // The type is tested before the value is fetched, so a string, a negative number or a fraction
    // such as 5.0 gets this message instead of the library's own exception.
    uint32_t U32(const json& v, const char* what) const {
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFu) {
            Fail(std::string(what) + ": expected a whole number from 0 to 4294967295");
        }
        return v.get<uint32_t>();
    }
    uint64_t U64(const json& v, const char* what) const {
        if (!v.is_number_unsigned()) {
            Fail(std::string(what) + ": expected a whole number from 0");
        }
        return v.get<uint64_t>();
    }
    int32_t I32(const json& v, const char* what) const {
        if (!v.is_number_integer() || v.get<int64_t>() < INT32_MIN ||
            v.get<int64_t>() > INT32_MAX) {
            Fail(std::string(what) + ": expected a whole number");
        }
        return static_cast<int32_t>(v.get<int64_t>());
    }
    // Whole numbers are accepted as well, so 3 and 3.0 read alike.
    double Real(const json& v, const char* what) const {
        if (!v.is_number()) {
            Fail(std::string(what) + ": expected a number");
        }
        return v.get<double>();
    }
    bool Bool(const char* key) const {
        if (!At(key).is_boolean()) {
            Fail(std::string(key) + ": expected true or false");
        }
        return At(key).get<bool>();
    }
    std::string String(const char* key) const {
        if (!At(key).is_string()) {
            Fail(std::string(key) + ": expected a string");
        }
        return At(key).get<std::string>();
    }
    // A size of 0 means any length. It returns the value it was given, so a check can sit directly
    // in a loop or an initialiser.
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

// The match is exact, including letter case.
bool OneOf(const std::string& value, std::initializer_list<const char*> choices) {
    for (const char* c : choices) {
        if (value == c) {
            return true;
        }
    }
    return false;
}

// Reads the laptop's fixed facts from the first line. Later lines depend on them: ReadShares
// checks its indexes against the adapters found here.
korvarec::Machine ReadHeader(const Line& h) {
    korvarec::Machine m;
    for (const json& a : h.Array(h.At("adapters"), "adapters")) {
        if (!a.is_object() || !a.contains("description") || !a["description"].is_string()) {
            h.Fail("adapters: expected {\"description\": ..., \"nodes\": ...}");
        }
        // A missing "nodes" becomes null, which U32 refuses with the place in the file.
        const uint32_t nodes = h.U32(a.value("nodes", json()), "adapters: nodes");
        if (nodes > kMostNodes) {
            h.Fail("adapters: nodes: more than " + std::to_string(kMostNodes));
        }
        m.adapters.push_back({a["description"].get<std::string>(), nodes});
    }
    const json& tuning = h.At("tuning");
    if (!tuning.is_object()) {
        h.Fail("tuning: expected an object");
    }
    // Names outside the list are refused rather than skipped, so a tuning value is not silently
    // lost in the replay.
    for (auto it = tuning.begin(); it != tuning.end(); ++it) {
        if (!OneOf(it.key(), {"SamplingInterval", "RefSamplingCount", "PromoteThreshold",
                              "DemoteThreshold", "BacklightThreshold"})) {
            h.Fail("tuning: no tuning value \"" + it.key() + "\"");
        }
        m.tuning.emplace_back(it.key(), h.U32(it.value(), "tuning"));
    }
    m.agentSchemeInstalled = h.Bool("agent_scheme");
    m.selfPid = h.U32(h.At("self"), "self");
    // Recordings made before the recorder read these have none.
    if (h.Given("laptop")) {
        m.laptop = h.String("laptop");
    }
    // Has is used here and Given around it: a null "processors" is an error, while a null "laptop"
    // or "max_mhz" simply leaves the field unset.
    if (h.Has("processors")) {
        m.processors = h.U32(h.At("processors"), "processors");
        if (m.processors > kMostProcessors) {
            h.Fail("processors: more than " + std::to_string(kMostProcessors));
        }
    }
    if (h.Given("max_mhz")) {
        m.maxMhz = h.U32(h.At("max_mhz"), "max_mhz");
    }
    return m;
}

// The keys of what the grid walk and the snapshot found.
void ReadSeen(const Line& l, korvarec::Reading& r) {
    // As with the other keys here, an absent key keeps what the reading before had, and a present
    // one replaces it as a whole.
    if (l.Has("screen")) {
        const json& s = l.Array(l.At("screen"), "screen", 2);
        r.screenWidth = l.I32(s[0], "screen");
        r.screenHeight = l.I32(s[1], "screen");
    }
    if (l.Has("windows")) {
        // Cleared first because the line holds the full new list, not the differences. An empty
        // list therefore means no windows.
        r.windows.clear();
        for (const json& w : l.Array(l.At("windows"), "windows")) {
            // A window is a list of four: handle, process id, rectangle and points. The length is
            // checked before any of them is indexed.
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
            // The points are one flat list, so an odd length would leave an x without its y. The
            // numbers 10, 20, 30, 40 give the points (10, 20) and (30, 40).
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
            // Keyed by process id, so a second entry with the same id replaces the first.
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
}

void ReadShares(const Line& l, const korvarec::Machine& m, korvarec::Reading& r) {
    if (!l.Has("shares")) {
        return;
    }
    // Reached only when the key is present, so shares from the reading before stay when the line
    // says nothing of them.
    r.shares.clear();
    for (const json& s : l.Array(l.At("shares"), "shares")) {
        l.Array(s, "shares", 4);
        korvarec::NodeShare share{l.U32(s[0], "shares"), l.U32(s[1], "shares"),
                                  l.U32(s[2], "shares"), l.Real(s[3], "shares")};
        // The adapter is tested first and the test stops there when it fails; otherwise the second
        // half would index past the list.
        if (share.adapter >= m.adapters.size() || share.node >= m.adapters[share.adapter].nodes) {
            l.Fail("shares: adapter " + std::to_string(share.adapter) + ", node " +
                   std::to_string(share.node) + ": not one the header lists");
        }
        r.shares.push_back(share);
    }
}

// The keys of the laptop's states: the power line, the schemes, the console, the shell,
// the driver and what the agent applied.
void ReadStates(const Line& l, korvarec::Reading& r) {
    // An absent key keeps the old state throughout. For the keys that may be null, the value is
    // cleared first and then set only if one is given, so null means unknown or none.
    if (l.Has("mains")) {
        r.onMains = l.Bool("mains");
    }
    if (l.Has("scheme")) {
        r.activeScheme = l.String("scheme");
        if (!OneOf(r.activeScheme, {"agent", "balanced", "power_saver", "other", "none"})) {
            l.Fail("scheme: expected agent, balanced, power_saver, other or none");
        }
    }
    if (l.Has("console")) {
        r.console = l.U32(l.At("console"), "console");
    }
    if (l.Has("shell")) {
        r.shellPid.reset();
        if (l.Given("shell")) {
            r.shellPid = l.U32(l.At("shell"), "shell");
        }
    }
    if (l.Has("profile")) {
        // The profile is plain text, not an optional, so an empty string stands for null. The list
        // of accepted words is applied only to a given value.
        r.profile.clear();
        if (l.Given("profile")) {
            r.profile = l.String("profile");
            if (!OneOf(r.profile, {"balanced", "power_saver", "neither", "no_scheme"})) {
                l.Fail("profile: expected balanced, power_saver, neither or no_scheme");
            }
        }
    }
    if (l.Has("saving")) {
        r.saving.reset();
        if (l.Given("saving")) {
            r.saving = l.Bool("saving");
        }
    }
    if (l.Has("scale")) {
        r.driverScale.reset();
        if (l.Given("scale")) {
            r.driverScale = l.U32(l.At("scale"), "scale");
        }
    }
}

void ReadBatteryKey(const Line& l, korvarec::Reading& r) {
    if (!l.Has("battery")) {
        return;
    }
    // Older recordings have no battery: nothing read, as when the query failed.
    const json& b = l.At("battery");
    // A present key replaces the battery's state completely, so the old figures are cleared before
    // anything is read. An absent key keeps them, and null leaves a reading whose query failed.
    r.batteryRead = !b.is_null();
    r.batteryPresent = false;
    r.batteryRateW.reset();
    r.batteryRemainingWh.reset();
    r.batteryFullWh.reset();
    if (!r.batteryRead) {
        return;
    }
    if (!b.is_object() || !b.contains("present") || !b["present"].is_boolean()) {
        l.Fail("battery: expected {\"present\": true or false, ...}");
    }
    r.batteryPresent = b["present"].get<bool>();
    // A figure missing from the object stays unset and is not taken from the reading before, as
    // the lines above cleared it.
    auto figure = [&](const char* key, std::optional<double>& to, double least) {
        if (b.contains(key)) {
            to = l.Real(b[key], key);
            if (*to < least || *to > 100000) {
                l.Fail(std::string("battery: ") + key + ": beyond any laptop's battery");
            }
        }
    };
    // Only the rate may be negative; an amount of energy starts at 0.
    figure("rate_w", r.batteryRateW, -100000);
    figure("remaining_wh", r.batteryRemainingWh, 0);
    figure("full_wh", r.batteryFullWh, 0);
}

// The processors' keys. Recordings made before the recorder read them have none, and a
// reading then has no times, as when none could be read.
void ReadProcessorKeys(const Line& l, korvarec::Reading& r) {
    if (l.Has("cpu_t")) {
        r.cpuTime = l.Real(l.At("cpu_t"), "cpu_t");
        // The limit is an hour beyond the longest scenario: 2592000 + 3600 = 2595600 seconds.
        if (!(r.cpuTime >= 0 && r.cpuTime <= kLongest + 3600)) {
            l.Fail("cpu_t: expected seconds of the recording");
        }
    }
    if (l.Has("cpu")) {
        // A null here drops the earlier times, so that stale counters are not taken for new ones.
        r.system.reset();
        if (l.Given("cpu")) {
            const json& c = l.Array(l.At("cpu"), "cpu", 3);
            r.system =
                korvarec::SystemTimes{l.U64(c[0], "cpu"), l.U64(c[1], "cpu"), l.U64(c[2], "cpu")};
        }
    }
    if (l.Has("times")) {
        // Replaced as a whole, so a process that the new list leaves out has no times in this
        // reading.
        r.times.clear();
        for (const json& t : l.Array(l.At("times"), "times")) {
            l.Array(t, "times", 3);
            r.times[l.U32(t[0], "times")] = {l.U64(t[1], "times"), l.U64(t[2], "times")};
        }
    }
    if (l.Has("agent")) {
        r.agentPid.reset();
        if (l.Given("agent")) {
            r.agentPid = l.U32(l.At("agent"), "agent");
        }
    }
    if (l.Has("mhz")) {
        r.mhz.reset();
        if (l.Given("mhz")) {
            r.mhz = l.U32(l.At("mhz"), "mhz");
        }
    }
    // A reading's timings are its own, never carried to the next.
    r.costs.clear();
    if (l.Has("costs")) {
        const json& costs = l.At("costs");
        if (!costs.is_object()) {
            l.Fail("costs: expected an object");
        }
        for (auto it = costs.begin(); it != costs.end(); ++it) {
            bool known = false;
            // Compared with the simulator's own names, the same ones ReadCallCosts accepts in a
            // written scenario.
            for (size_t k = 0; k < sim::kCallKinds; ++k) {
                known = known || it.key() == sim::KindName(static_cast<sim::CallKind>(k));
            }
            if (!known) {
                l.Fail("costs: no kind of call \"" + it.key() + "\"");
            }
            // Kept in a variable because the calls below take a plain character pointer, which
            // must stay valid while they run.
            const std::string what = "costs: " + it.key();
            const json& v = l.Array(it.value(), what.c_str(), 2);
            r.costs.push_back({it.key(), l.U64(v[0], what.c_str()), l.U64(v[1], what.c_str())});
        }
    }
}

// Applies a reading's line to the reading before it: what the line leaves out is unchanged.
void ReadReading(const Line& l, const korvarec::Machine& m, korvarec::Reading& r) {
    // The time is required and is not carried over. The keys after it may be absent, and r still
    // holds the reading before, which is how the gaps in a line are filled.
    r.time = l.Real(l.At("t"), "t");
    ReadSeen(l, r);
    ReadShares(l, m, r);
    ReadStates(l, r);
    ReadBatteryKey(l, r);
    ReadProcessorKeys(l, r);
}

// The file walked line by line into the recorder's model of its readings.
class Journal {
public:
    // Both references must outlive the Journal. Repairs go straight into the caller's list, in the
    // order they are found.
    Journal(const std::string& file, std::vector<std::string>& repairs)
        : file_(file), repairs_(repairs) {}

    void Read(const std::string& text);
    RecordingOfFile Summary() const;

private:
    void Header(const Line& line, const json& value);
    void Reading(const Line& line);
    void Gap(const Line& line);

    const std::string& file_;
    std::vector<std::string>& repairs_;
    // Empty until the header has been read. The handlers of the other lines use it without a
    // check, which holds because the first line must be the header.
    std::optional<korvarec::Recording> recording_;
    std::string name_;
    uint32_t interval_ = 0;
    // Carried from line to line: a reading's line changes it in place, and the result is what gets
    // added to the recording.
    korvarec::Reading reading_;
    size_t readings_ = 0;
    bool ended_ = false;
    // The time of the latest reading, 0 before there is one. Readings and gaps are both held
    // against it.
    double last_ = 0;
    std::optional<std::pair<double, double>> gap_;  // noted before the reading that ends it
};

// Takes the text line by line. The first line is the header, and the key found in a later line
// decides what it is. The keys are tested in order, so a line with "t" is a reading even if it
// also holds a "note".
void Journal::Read(const std::string& text) {
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        ++lineNumber;
        const size_t end = text.find('\n', at);
        const std::string where = file_ + ":" + std::to_string(lineNumber) + ": ";
        // A last line without its line break is dropped even if its JSON happens to be complete,
        // since nothing shows that it is whole. This is a repair and not an error, so the readings
        // before it can still be replayed.
        if (end == std::string::npos) {
            // Only the last line can lack its end; the recorder was stopped while writing it.
            repairs_.push_back(
                std::string("the recording ends in a line cut short (the recorder was stopped "
                            "while writing it): left out, ") +
                (lineNumber == 1 ? "and with it the whole header"
                                 : "the readings before it are all here"));
            break;
        }
        json value;
        try {
            // The range stops before the line break, and the file is parsed a line at a time
            // because it is not one JSON value as a whole.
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
            // Creates the recording that the branches below write to.
            Header(line, value);
        } else if (ended_) {
            line.Fail("a line after the recording's end");
        } else if (line.Has("t")) {
            Reading(line);
        } else if (line.Has("note")) {
            recording_->Note(line.String("note"));
        } else if (line.Has("gap")) {
            Gap(line);
        } else if (line.Has("end")) {
            // Only the key counts, not its value. From here on any further complete line is an
            // error.
            ended_ = true;
        } else {
            line.Fail("expected a reading, a note, a gap or the end");
        }
    }
}

void Journal::Header(const Line& line, const json& value) {
    // The layout is checked before anything else is read, so an unknown one is named as such and
    // does not fail later on some missing key.
    if (line.U32(line.At(korvarec::kJournalKey), korvarec::kJournalKey) !=
        static_cast<uint32_t>(korvarec::kJournalVersion)) {
        line.Fail("a recording of layout " + value[korvarec::kJournalKey].dump() +
                  ", which this korva-sim does not know (it reads layout " +
                  std::to_string(korvarec::kJournalVersion) + ")");
    }
    name_ = line.String("name");
    interval_ = line.U32(line.At("interval_ms"), "interval_ms");
    recording_.emplace(ReadHeader(line));
}

void Journal::Reading(const Line& line) {
    // The line is merged before its time is checked. That does no harm, as a failed check throws
    // and nothing of the reading is added.
    ReadReading(line, recording_->Laptop(), reading_);
    // Each reading after the one before: two at one moment would open and close a window,
    // or start and end a process, in no time.
    if (!(reading_.time > last_ || readings_ == 0) || reading_.time < 0 ||
        reading_.time > kLongest) {
        line.Fail("t: readings must be in time order, within the 30 days a scenario may run");
    }
    // An exact comparison of two doubles works here because both come from parsed text: the same
    // number written twice gives the same value. After a gap from 10 to 25, the next reading must
    // be at 25.
    if (gap_ && reading_.time != gap_->second) {
        line.Fail("t: the reading after a gap must come at the gap's end");
    }
    last_ = reading_.time;
    // The gap is handed over before the reading that ends it, so the recording gets them in order
    // of time, and is then cleared to let a later gap in.
    if (gap_) {
        recording_->Gap(gap_->first, gap_->second);
        gap_.reset();
    }
    recording_->Add(reading_);
    ++readings_;
}

void Journal::Gap(const Line& line) {
    const json& g = line.At("gap");
    if (!g.is_object() || !g.contains("from") || !g.contains("to")) {
        line.Fail("gap: expected {\"from\": ..., \"to\": ...}");
    }
    const double from = line.Real(g["from"], "gap: from");
    const double to = line.Real(g["to"], "gap: to");
    // A gap still waiting for its reading bars a second one. With the last reading at 10, a gap
    // from 10 to 25 is accepted and one from 9 is refused.
    if (!(from >= last_ && to > from && to <= kLongest) || gap_) {
        line.Fail("gap: expected from the last reading on to a later time");
    }
    // A gap that no reading ends (the file was cut there) is no gap of the replay.
    gap_.emplace(from, to);
}

// Although const, it may add a repair to the caller's list, so it is meant to be called once,
// after Read. It refuses a file whose header or first complete reading is lacking.
RecordingOfFile Journal::Summary() const {
    if (!recording_ || readings_ == 0) {
        throw ScenarioError(file_ +
                            ": a recording with no complete reading in it (the recorder ended "
                            "before it wrote one)");
    }
    // A missing end is no error. The note tells how far the readings go, using the time of the
    // last one.
    if (!ended_) {
        repairs_.push_back(
            "the recorder did not finish this recording (it was ended, or the "
            "laptop lost power); it holds every reading up to " +
            korvarec::Seconds(last_) + " s");
    }
    // The result points into this Journal's recording and does not own it, so it must be used
    // while the Journal is alive.
    return {&*recording_, name_,
            "Recorded by korva-record: " + std::to_string(readings_) + " readings, one every " +
                std::to_string(interval_) + " ms."};
}

}  // namespace

// Compares the bytes exactly, with no room for white space: a text that begins with a brace and a
// space is taken for a written scenario.
bool IsRecording(const std::string& text) {
    // A recording cut inside its first few bytes is one too.
    const std::string start = std::string("{\"") + korvarec::kJournalKey + "\":";
    // A short text is held against as much of the start as it has, so an empty text or a lone
    // brace also counts as a recording. ScenarioOfRecording then refuses those with a message of
    // its own.
    return text.size() < start.size() ? start.compare(0, text.size(), text) == 0
                                      : text.compare(0, start.size(), start) == 0;
}

Scenario ScenarioOfRecording(const std::string& text, const std::string& file,
                             std::vector<std::string>& repairs) {
    // The 4 are the brace, the two quotes and the colon around the key, so this is the length of
    // the start that IsRecording looks for. A text no longer than that holds nothing beyond it.
    if (text.size() <= std::strlen(korvarec::kJournalKey) + 4) {
        // Too short to tell a scenario's start from a recording's.
        throw ScenarioError(
            file + ": " +
            (text.empty() ? std::string("empty") : std::to_string(text.size()) + " bytes") +
            ": no scenario, and no complete reading of a recording");
    }
    // Lives until the function returns, which the last line needs: ScenarioOf works through the
    // pointer that Summary hands out.
    Journal journal(file, repairs);
    // Must come before Summary, which judges what was read. It also puts a cut line ahead of an
    // unfinished recording among the repairs.
    journal.Read(text);
    return ScenarioOf(journal.Summary(), file);
}

}  // namespace korvasim
