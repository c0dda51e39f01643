/*
 * Turns a scenario's text into a Scenario, whether it is a written document or a recording.
 * ParseScenario picks the way by the text's start: a document is parsed and goes to Read, while a
 * recording goes to ScenarioOfRecording and gets its repairs added to the notes. Read calls one
 * function per group of keys, and they share the Scenario being filled. Their order matters,
 * because later ones check against what earlier ones stored: the screen, the adapters, the
 * processes and the duration.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "scenario/json_reader.h"
#include "scenario/read_parts.h"
#include "scenario/recording_file.h"
#include "scenario/scenario.h"
#include "sim/session.h"

namespace korvasim {

namespace {

// Reads a list of timed changes, where the value's key and its reader come from the caller. An
// empty list gives an empty result, which the callers replace with a default.
template <class T, class F>
std::vector<Change<T>> ReadChanges(const JsonReader& r, const char* key, F readValue) {
    std::vector<Change<T>> out;
    // Below any time of 0 or more, so a first change at 0 passes. Times may repeat: 0, 5, 5 is
    // accepted and 0, 5, 4 is refused at the 4.
    double last = -1;
    for (const JsonReader& item : r.Items()) {
        item.Keys({"at", key});
        Change<T> c{item.At("at").Time(), readValue(item.At(key))};
        if (c.at < last) {
            item.At("at").Fail("changes must be in time order");
        }
        last = c.at;
        out.push_back(c);
    }
    return out;
}

void ReadScreen(const JsonReader& r, Scenario& s) {
    // Without "screen" the Scenario's own defaults stand; with it, width and height are both
    // required and only the scale may be left out.
    if (r.Has("screen")) {
        JsonReader screen = r.At("screen");
        screen.Keys({"width", "height", "scale"});
        s.screenWidth = static_cast<int>(screen.At("width").Whole(1, kMaxScreen));
        s.screenHeight = static_cast<int>(screen.At("height").Whole(1, kMaxScreen));
        if (screen.Has("scale")) {
            s.screenScale = static_cast<int>(screen.At("scale").Whole(100, 500));
        }
    }
}

void ReadGraphics(const JsonReader& r, Scenario& s) {
    // Only an absent key brings in the default adapter. An empty list is taken as written and
    // leaves the scenario with no adapters, so that any graphics work in it is refused.
    if (r.Has("adapters")) {
        for (const JsonReader& a : r.At("adapters").Items()) {
            a.Keys({"description", "nodes"});
            s.adapters.push_back(
                {a.Has("description") ? a.At("description").String() : "Simulated Graphics",
                 static_cast<uint32_t>(a.At("nodes").Whole(0, 64))});
        }
    } else {
        s.adapters.push_back({"Simulated Graphics", 4});
    }

    if (r.Has("driver")) {
        JsonReader d = r.At("driver");
        // Three cases: null clears the scale, an object must give one, and an absent "driver"
        // means a scale of 100.
        if (d.Value().is_null()) {
            s.driverScale.reset();
        } else {
            d.Keys({"scale"});
            s.driverScale = d.At("scale").U32();
        }
    } else {
        s.driverScale = 100;
    }
}

void ReadTuning(const JsonReader& r, Scenario& s) {
    if (r.Has("tuning")) {
        JsonReader t = r.At("tuning");
        t.Keys({"SamplingInterval", "RefSamplingCount", "PromoteThreshold", "DemoteThreshold",
                "BacklightThreshold"});
        // Keys has already refused unknown names, so the loop can take whatever it finds. Only
        // values that are given are stored.
        for (auto it = t.Value().begin(); it != t.Value().end(); ++it) {
            s.tuning.push_back({it.key(), t.At(it.key()).U32()});
        }
    }
}

void ReadPower(const JsonReader& r, Scenario& s) {
    if (r.Has("power")) {
        JsonReader p = r.At("power");
        p.Keys({"mains", "agent_scheme", "active"});
        if (p.Has("mains")) {
            s.mains = ReadChanges<bool>(p.At("mains"), "plugged",
                                        [](const JsonReader& v) { return v.Bool(); });
        }
        // The scheme counts as installed unless the document says false.
        s.agentSchemeInstalled = !p.Has("agent_scheme") || p.At("agent_scheme").Bool();
        if (p.Has("active")) {
            s.activeScheme =
                ReadChanges<std::string>(p.At("active"), "scheme", [](const JsonReader& v) {
                    return v.OneOf({"agent", "balanced", "power_saver", "other", "none"});
                });
        }
    }
    // The lists must not stay empty: these entries give a state from time 0, off the mains and
    // with the agent's scheme active.
    if (s.mains.empty()) {
        s.mains.push_back({0, false});
    }
    if (s.activeScheme.empty()) {
        s.activeScheme.push_back({0, "agent"});
    }
    // Runs after the defaults are in, so it sees them too. A scenario with "agent_scheme" false
    // must therefore also give "active", or the default "agent" is refused here.
    if (!s.agentSchemeInstalled) {
        for (auto& c : s.activeScheme) {
            if (c.value == "agent") {
                r.At("power").Fail("the agent's scheme cannot be active when it is not installed");
            }
        }
    }
}

void ReadConsole(const JsonReader& r, Scenario& s) {
    if (r.Has("console")) {
        s.consoleSession = ReadChanges<uint32_t>(r.At("console"), "session",
                                                 [](const JsonReader& v) { return v.U32(); });
    }
    // An absent or empty list means session 1 from time 0.
    if (s.consoleSession.empty()) {
        s.consoleSession.push_back({0, 1});
    }
}

void ReadBacklight(const JsonReader& r, Scenario& s) {
    if (r.Has("backlight")) {
        JsonReader b = r.At("backlight");
        b.Keys({"component", "enabled", "level", "saved"});
        // Like the agent's scheme, the component counts as installed unless the document says
        // false.
        s.componentInstalled = !b.Has("component") || b.At("component").Bool();
        if (b.Has("enabled")) {
            s.backlightEnabled = b.At("enabled").U32();
        }
        if (b.Has("level")) {
            s.backlightLevel = b.At("level").U32();
        }
        if (b.Has("saved")) {
            auto items = b.At("saved").Items();
            // The pair is taken by position, enabled first and then level, so any other length is
            // refused before indexing.
            if (items.size() != 2) {
                b.At("saved").Fail("expected [enabled, level]");
            }
            s.savedBacklight = std::make_pair(items[0].U32(), items[1].U32());
        }
    }
}

void ReadProcesses(const JsonReader& r, Scenario& s) {
    // The session starts explorer.exe under its id only when it runs a shell of its own;
    // a scenario without one, or with a recorded one, may use that id.
    bool sessionShell = true;
    if (r.Has("shell")) {
        const json& shell = r.At("shell").Value();
        // True for a shell object without "pid", false for null and for a recorded shell. It
        // repeats the cases ReadShell tells apart, as the shell itself is read only after the
        // processes; a change there has to be made here too.
        sessionShell = shell.is_object() && !shell.contains("pid");
    }
    if (r.Has("processes")) {
        for (const JsonReader& p : r.At("processes").Items()) {
            s.processes.push_back(ReadProcess(p, s.adapters.size(), s.adapters));
            // The reference holds only until the next push_back, so it must not outlive this round
            // of the loop. Its address also lets the search below skip the new process itself.
            const ProcessSpec& added = s.processes.back();
            // A process with the id of one of the session's own would be taken for it
            // (and the agent would track the shell, or itself). A recording (it holds
            // notes) comes from another machine, where the id was free: it moves.
            for (const sim::SessionProcess& own : sim::kSessionProcesses) {
                // Explorer's id is refused only when the session runs its own shell; the other ids
                // of the session are refused either way. A recording passes here and is moved
                // later by MoveSessionIds.
                if (added.pid == own.pid && !r.Has("notes") &&
                    (own.pid != sim::kExplorerPid || sessionShell)) {
                    p.At("pid").Fail("process id " + std::to_string(own.pid) +
                                     " is the simulated session's own " + own.image +
                                     "; give the process another id");
                }
            }
            // One id at a time: a reused id must start after the earlier process ended.
            for (const ProcessSpec& other : s.processes) {
                // An end is not part of the lifetime. If one process has an id from 0 to 10,
                // another may take it from 10 on, but one that starts at 9 is refused. The order
                // in the document does not matter, since both directions are tested.
                if (&other != &added && other.pid == added.pid &&
                    !(other.end <= added.start || added.end <= other.start)) {
                    p.At("pid").Fail("process id " + std::to_string(added.pid) +
                                     " is in use at the same time by another process");
                }
            }
        }
    }
}

// Needs the screen and the processes to be read already: a recorded shell must be one of the
// processes, and the taskbar's thickness is limited by the screen.
void ReadShell(const JsonReader& r, Scenario& s) {
    if (!r.Has("shell")) {
        return;
    }
    JsonReader shell = r.At("shell");
    if (shell.Value().is_null()) {
        // Null means no shell at all, which differs from an absent key, where the defaults of the
        // Scenario's shell stand.
        s.shell.kind = ShellSpec::None;
        return;
    }
    shell.Keys({"pid", "taskbar"});
    if (shell.Has("pid")) {
        if (shell.Has("taskbar")) {
            shell.At("taskbar").Fail(
                "a recorded shell's taskbar is one of its windows; give none here");
        }
        s.shell.kind = ShellSpec::Recorded;
        s.shell.pid = shell.At("pid").U32();
        // An id that matches no process would leave the scenario with a shell that does not exist.
        if (std::none_of(s.processes.begin(), s.processes.end(),
                         [&](const ProcessSpec& p) { return p.pid == s.shell.pid; })) {
            shell.At("pid").Fail("no process " + std::to_string(s.shell.pid) + " in \"processes\"");
        }
    }
    if (shell.Has("taskbar")) {
        JsonReader bar = shell.At("taskbar");
        bar.Keys({"edge", "thickness"});
        if (bar.Has("edge")) {
            s.shell.edge = bar.At("edge").OneOf({"bottom", "top", "left", "right"});
        }
        if (bar.Has("thickness")) {
            // The edge decides which side limits the thickness, so it is read first. On a screen
            // of 1920 by 1080, a bar at the bottom may be up to 1080 thick and one at the left up
            // to 1920.
            const bool across = s.shell.edge == "bottom" || s.shell.edge == "top";
            const int most = across ? s.screenHeight : s.screenWidth;
            s.shell.thickness =
                static_cast<int>(bar.At("thickness").Whole(1, static_cast<uint64_t>(most)));
        }
    }
}

// " (did you mean X?)" for the known names nearest a misspelt one.
std::string Closest(const std::string& name, const std::vector<std::string>& known) {
    // The edit distance, counting inserted, removed and replaced characters, with letter case
    // ignored. A single row is kept: before round i it holds the distances from the first i - 1
    // characters of a to each start of b.
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<size_t> row(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) {
            row[j] = j;
        }
        for (size_t i = 1; i <= a.size(); ++i) {
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= b.size(); ++j) {
                // Saved before it is overwritten, because the next column needs the old value as
                // its diagonal.
                size_t up = row[j];
                bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                            std::tolower(static_cast<unsigned char>(b[j - 1]));
                // The least of removing a character, inserting one, and replacing one, which is
                // free when the two are equal. From "cat" to "cut" the result is 1.
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    // Bounds the work, which grows with the product of the two lengths; so long a name gets no
    // suggestion.
    if (name.size() > 200) {
        return "";
    }
    size_t best = 4;  // more edits than this is another name, not a misspelling
    std::string nearest;
    for (const std::string& k : known) {
        size_t d = distance(name, k);
        // Strictly less, so a name must be at most 3 edits away, and of several equally near the
        // first in the list is suggested.
        if (d < best) {
            best = d;
            nearest = k;
        }
    }
    return nearest.empty() ? "" : " (did you mean " + nearest + "?)";
}

void ReadFaults(const JsonReader& r, Scenario& s) {
    if (!r.Has("faults")) {
        return;
    }
    for (const JsonReader& f : r.At("faults").Items()) {
        f.Keys({"call", "nth", "from", "until"});
        FaultSpec fault;
        fault.call = f.At("call").String();
        const std::vector<std::string>& known = KnownCalls();
        // A binary search is right only on a sorted list. KnownCalls keeps the order of the
        // simulator's table, so that table has to stay in ascending order of name.
        if (!std::binary_search(known.begin(), known.end(), fault.call)) {
            std::string list;
            for (const std::string& k : known) {
                list += (list.empty() ? "" : ", ") + k;
            }
            f.At("call").Fail("no platform call \"" + fault.call + "\"" +
                              Closest(fault.call, known) + " (known calls: " + list + ")");
        }
        // A given "nth" starts at 1, so 0 can only mean that the key was left out.
        fault.nth = f.Has("nth") ? f.At("nth").Whole(1, UINT64_MAX) : 0;
        fault.from = f.Has("from") ? f.At("from").Time() : 0;
        fault.until = f.Has("until") ? f.At("until").Time() : kForever;
        s.faults.push_back(fault);
    }
}

void ReadGaps(const JsonReader& r, Scenario& s) {
    if (!r.Has("gaps")) {
        return;
    }
    double last = 0;
    for (const JsonReader& g : r.At("gaps").Items()) {
        g.Keys({"from", "to"});
        GapSpec gap{g.At("from").Time(), g.At("to").Time()};
        // Here last is the end of the gap before, not its start, so a gap that begins inside the
        // previous one is refused. After a gap from 10 to 20, one from 15 is an error.
        if (gap.from < last) {
            g.At("from").Fail("gaps must be in time order, apart from each other");
        }
        // Uses the duration, which Read must have stored before it calls this.
        if (gap.to <= gap.from || gap.to > s.duration) {
            g.At("to").Fail("a gap must end after it starts and by the scenario's end");
        }
        last = gap.to;
        s.gaps.push_back(gap);
    }
}

void ReadBatteries(const JsonReader& r, Scenario& s) {
    if (r.Has("battery")) {
        s.battery = ReadBattery(r.At("battery"), s.adapters);
    }
    if (r.Has("battery_readings")) {
        // Looks at what the lines above stored, so "battery" has to be handled first.
        if (s.battery) {
            r.At("battery_readings")
                .Fail("a laptop's battery is either modelled (\"battery\") or recorded, not both");
        }
        double last = 0;
        for (const JsonReader& b : r.At("battery_readings").Items()) {
            s.batteryReadings.push_back(ReadBatteryReading(b));
            // Equal times are accepted; only a step back is refused.
            if (s.batteryReadings.back().at < last) {
                b.At("at").Fail("battery readings must be in time order");
            }
            last = s.batteryReadings.back().at;
        }
    }
}

// Builds the scenario from the whole document. The order of the calls is part of the work:
// graphics come before processes and batteries, the screen and processes before the shell, and the
// duration before the gaps.
Scenario Read(const JsonReader& r, const std::string& file) {
    r.Keys({"name", "description", "notes", "duration", "screen", "adapters", "driver", "tuning",
            "power", "console", "backlight", "shell", "processes", "processors", "call_costs",
            "faults", "gaps", "battery", "battery_readings"});
    Scenario s;
    s.file = file;
    // The file's name stands in for a missing name, so messages and reports have something to
    // show.
    s.name = r.Has("name") ? r.At("name").String() : file;
    s.description = r.Has("description") ? r.At("description").String() : "";
    if (r.Has("notes")) {
        for (const JsonReader& n : r.At("notes").Items()) {
            s.notes.push_back(n.String());
        }
    }
    // Required, unlike most keys here, and above 0.
    s.duration = r.At("duration").Number(0.001, 30 * 24 * 3600, " s (30 days)");
    ReadScreen(r, s);
    ReadGraphics(r, s);
    ReadTuning(r, s);
    ReadPower(r, s);
    ReadConsole(r, s);
    ReadBacklight(r, s);
    ReadProcesses(r, s);
    ReadShell(r, s);
    // Comes after ReadShell, which looks up the shell's id among the ids as the document gives
    // them.
    MoveSessionIds(s);
    if (r.Has("processors")) {
        s.processors = ReadProcessors(r.At("processors"));
    }
    if (r.Has("call_costs")) {
        s.callCosts = ReadCallCosts(r.At("call_costs"));
    }
    ReadFaults(r, s);
    ReadGaps(r, s);
    ReadBatteries(r, s);
    return s;
}

// Both kinds of parsing failure become a ScenarioError that begins with the file's name. A syntax
// error also gets a line and column.
Scenario ParseDocument(const std::string& text, const std::string& file) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // Turn the byte offset into a line and column a person can find.
        size_t line = 1, column = 1;
        for (size_t i = 0; i + 1 < e.byte && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw ScenarioError(file + ":" + std::to_string(line) + ":" + std::to_string(column) +
                            ": not valid JSON");
    } catch (const json::exception& e) {
        // Well-formed, but beyond what the reader can hold (a number such as 1e999).
        throw ScenarioError(file + ": not valid JSON: " + e.what());
    }
    return Read(JsonReader(doc, file, ""), file);
}

}  // namespace

// The choice rests on the text's first bytes alone; the file's name has no part in it.
Scenario ParseScenario(const std::string& text, const std::string& file) {
    if (!IsRecording(text)) {
        return ParseDocument(text, file);
    }
    // What korva-record writes is turned into the scenario it describes; what had to be
    // repaired on the way comes first among the notes.
    std::vector<std::string> repairs;
    Scenario s = ScenarioOfRecording(text, file, repairs);
    // Inserted at the front, in the order they were found, ahead of the notes the recording itself
    // holds.
    s.notes.insert(s.notes.begin(), repairs.begin(), repairs.end());
    return s;
}

}  // namespace korvasim
