#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>
#include <sstream>

#include <nlohmann/json.hpp>

#include "recording_file.h"

namespace korvasim {

namespace {

using nlohmann::json;

// A number as a person writes it: 2592000, not 2.592e+06.
std::string NumberText(double d) {
    char buf[64];
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        std::snprintf(buf, sizeof buf, "%.0f", d);
    } else {
        std::snprintf(buf, sizeof buf, "%.15g", d);
    }
    return buf;
}

// Walks the document with the JSON pointer of the place being read, so that every
// error can say where it is.
class Reader {
public:
    Reader(const json& value, std::string file, std::string path)
        : v_(value), file_(std::move(file)), path_(std::move(path)) {}

    [[noreturn]] void Fail(const std::string& what) const {
        throw ScenarioError(file_ + ": " + (path_.empty() ? "/" : path_) + ": " + what);
    }

    Reader At(const std::string& key) const {
        if (!v_.is_object() || !v_.contains(key)) {
            Fail("missing \"" + key + "\"");
        }
        return Reader(v_.at(key), file_, path_ + "/" + key);
    }
    Reader At(size_t i) const { return Reader(v_.at(i), file_, path_ + "/" + std::to_string(i)); }
    bool Has(const std::string& key) const { return v_.contains(key); }
    const json& Value() const { return v_; }

    // Only these keys may appear: a misspelt key is an error, not a silent default.
    void Keys(std::initializer_list<const char*> allowed) const {
        if (!v_.is_object()) {
            Fail("expected an object");
        }
        for (auto it = v_.begin(); it != v_.end(); ++it) {
            if (std::none_of(allowed.begin(), allowed.end(),
                             [&](const char* k) { return it.key() == k; })) {
                std::string list;
                for (const char* k : allowed) {
                    list += std::string(list.empty() ? "" : ", ") + k;
                }
                Fail("unknown key \"" + it.key() + "\" (expected one of: " + list + ")");
            }
        }
    }

    std::vector<Reader> Items() const {
        if (!v_.is_array()) {
            Fail("expected an array");
        }
        std::vector<Reader> out;
        for (size_t i = 0; i < v_.size(); ++i) {
            out.push_back(At(i));
        }
        return out;
    }

    // `limit` says in words what the range is, when its figures alone do not.
    double Number(double min, double max, const char* limit = "") const {
        if (!v_.is_number()) {
            Fail("expected a number");
        }
        double d = v_.get<double>();
        if (!std::isfinite(d) || d < min || d > max) {
            Fail("expected a number from " + NumberText(min) + " to " + NumberText(max) + limit +
                 ", got " + NumberText(d));
        }
        return d;
    }

    uint64_t Whole(uint64_t min, uint64_t max) const {
        if (!v_.is_number_integer() || (!v_.is_number_unsigned() && v_.get<int64_t>() < 0)) {
            Fail("expected a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max));
        }
        uint64_t n = v_.get<uint64_t>();
        if (n < min || n > max) {
            Fail("expected a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", got " + std::to_string(n));
        }
        return n;
    }

    uint32_t U32() const { return static_cast<uint32_t>(Whole(0, 0xFFFFFFFFu)); }

    bool Bool() const {
        if (!v_.is_boolean()) {
            Fail("expected true or false");
        }
        return v_.get<bool>();
    }

    std::string String() const {
        if (!v_.is_string()) {
            Fail("expected a string");
        }
        return v_.get<std::string>();
    }

    std::string OneOf(std::initializer_list<const char*> choices) const {
        std::string s = String();
        std::string list;
        for (const char* c : choices) {
            if (s == c) {
                return s;
            }
            list += std::string(list.empty() ? "" : ", ") + c;
        }
        Fail("expected one of " + list + ", got \"" + s + "\"");
    }

    double Time() const { return Number(0, 1e9); }

private:
    const json& v_;
    std::string file_;
    std::string path_;
};

constexpr int kMaxScreen = 16384;

WindowSpec ReadWindow(const Reader& r) {
    r.Keys({"rect", "open", "close", "z"});
    Reader rect = r.At("rect");
    auto items = rect.Items();
    if (items.size() != 4) {
        rect.Fail("expected [left, top, right, bottom]");
    }
    WindowSpec w{};
    int* parts[] = {&w.left, &w.top, &w.right, &w.bottom};
    for (size_t i = 0; i < 4; ++i) {
        *parts[i] = static_cast<int>(items[i].Number(-kMaxScreen, 2 * kMaxScreen));
    }
    if (w.right <= w.left || w.bottom <= w.top) {
        rect.Fail("the rectangle is empty (right must exceed left, bottom must exceed top)");
    }
    w.open = r.Has("open") ? r.At("open").Time() : 0;
    w.close = r.Has("close") ? r.At("close").Time() : kForever;
    if (w.close <= w.open) {
        r.At("close").Fail("a window must close after it opens");
    }
    w.z = r.Has("z") ? static_cast<uint32_t>(r.At("z").Whole(0, 1000000)) : 0;
    return w;
}

ProcessSpec ReadProcess(const Reader& r, size_t adapterCount,
                        const std::vector<AdapterSpec>& adapters) {
    r.Keys({"pid", "parent", "name", "start", "end", "elevated", "windows", "gpu"});
    ProcessSpec p;
    p.pid = static_cast<uint32_t>(r.At("pid").Whole(1, 0xFFFFFFFFu));
    p.parent = r.Has("parent") ? r.At("parent").U32() : 0;
    p.name = r.Has("name") ? r.At("name").String() : "process" + std::to_string(p.pid) + ".exe";
    p.start = r.Has("start") ? r.At("start").Time() : 0;
    p.end = r.Has("end") ? r.At("end").Time() : kForever;
    if (p.end <= p.start) {
        r.At("end").Fail("a process must end after it starts");
    }
    p.elevated = r.Has("elevated") && r.At("elevated").Bool();
    if (r.Has("windows")) {
        for (const Reader& w : r.At("windows").Items()) {
            p.windows.push_back(ReadWindow(w));
            // A window belongs to a running process; one that opens at or after its
            // process's end cannot exist.
            if (p.windows.back().open >= p.end) {
                w.At("open").Fail("a window must open before its process ends");
            }
        }
    }
    if (r.Has("gpu")) {
        for (const Reader& g : r.At("gpu").Items()) {
            g.Keys({"at", "adapter", "node", "busy"});
            GpuWork work{};
            work.at = g.Has("at") ? g.At("at").Time() : 0;
            work.adapter = g.Has("adapter") ? g.At("adapter").U32() : 0;
            if (work.adapter >= adapterCount) {
                g.At("adapter").Fail("no adapter " + std::to_string(work.adapter) + " (there are " +
                                     std::to_string(adapterCount) + ")");
            }
            work.node = g.Has("node") ? g.At("node").U32() : 0;
            if (work.node >= adapters[work.adapter].nodes) {
                g.At("node").Fail("adapter " + std::to_string(work.adapter) + " has " +
                                  std::to_string(adapters[work.adapter].nodes) + " nodes");
            }
            work.busy = g.At("busy").Number(0, 1);
            p.gpu.push_back(work);
        }
    }
    return p;
}

BatterySpec ReadBattery(const Reader& r) {
    r.Keys({"capacity_wh", "start_wh", "base_w", "gpu_w", "balanced_w", "saving_w", "noise_w",
            "rate_step_w", "update_s", "seed"});
    BatterySpec b;
    auto number = [&](const char* key, double& to, double min, double max) {
        if (r.Has(key)) {
            to = r.At(key).Number(min, max);
        }
    };
    number("capacity_wh", b.capacityWh, 0.001, 10000);
    if (r.Has("start_wh")) {
        b.startWh = r.At("start_wh").Number(0, b.capacityWh, " Wh (the capacity)");
    }
    number("base_w", b.baseW, 0, 1000);
    number("gpu_w", b.gpuW, 0, 1000);
    number("balanced_w", b.balancedW, -1000, 1000);
    number("saving_w", b.savingW, -1000, 1000);
    number("noise_w", b.noiseW, 0, 1000);
    number("rate_step_w", b.rateStepW, 0.001, 1000);
    number("update_s", b.updateSeconds, 0.001, 3600);
    if (r.Has("seed")) {
        b.seed = r.At("seed").Whole(0, UINT64_MAX);
    }
    // A draw below nothing would be a charge, which no term here stands for.
    const double least = b.baseW + std::min(0.0, b.balancedW) + std::min(0.0, b.savingW);
    if (least < 0) {
        r.Fail("base_w " + NumberText(b.baseW) + " with balanced_w and saving_w gives a draw of " +
               NumberText(least) + " W; the draw must not fall below 0");
    }
    return b;
}

BatteryReading ReadBatteryReading(const Reader& r) {
    r.Keys({"at", "present", "rate_w", "remaining_wh", "full_wh", "profile", "saving",
            "agent_active"});
    BatteryReading b{};
    b.at = r.At("at").Time();
    b.present = !r.Has("present") || r.At("present").Bool();
    auto optional = [&](const char* key, double min, double max) -> std::optional<double> {
        if (!r.Has(key) || r.At(key).Value().is_null()) {
            return std::nullopt;
        }
        return r.At(key).Number(min, max);
    };
    b.rateW = optional("rate_w", -100000, 100000);
    b.remainingWh = optional("remaining_wh", 0, 100000);
    b.fullWh = optional("full_wh", 0, 100000);
    if (r.Has("profile")) {
        b.profile = r.At("profile").OneOf({"balanced", "power_saver", "neither", "no_scheme"});
    }
    if (r.Has("saving") && !r.At("saving").Value().is_null()) {
        b.saving = r.At("saving").Bool();
    }
    if (r.Has("agent_active") && !r.At("agent_active").Value().is_null()) {
        b.agentActive = r.At("agent_active").Bool();
    }
    return b;
}

template <class T, class F>
std::vector<Change<T>> ReadChanges(const Reader& r, const char* key, F readValue) {
    std::vector<Change<T>> out;
    double last = -1;
    for (const Reader& item : r.Items()) {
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

// Gives a recorded process that has an id of the session's own processes a free id
// (every process of that id, and every child naming it as its parent), and notes it.
void MoveSessionIds(Scenario& s) {
    uint32_t highest = 0;
    for (const SessionProcess& own : kSessionProcesses) {
        highest = std::max(highest, own.pid);
    }
    for (const ProcessSpec& p : s.processes) {
        highest = std::max(highest, p.pid);
    }
    for (const SessionProcess& own : kSessionProcesses) {
        if (own.pid == kExplorerPid && s.shell.kind != ShellSpec::Session) {
            continue;  // the session starts no shell: the id is free
        }
        if (std::none_of(s.processes.begin(), s.processes.end(),
                         [&](const ProcessSpec& p) { return p.pid == own.pid; })) {
            continue;
        }
        if (highest > 0xFFFFFFFFu - 8) {
            throw ScenarioError(s.file + ": /processes: process id " + std::to_string(own.pid) +
                                " is the simulated session's own " + own.image +
                                " and no free id is left to move it to");
        }
        highest = (highest / 4 + 1) * 4;  // an id Windows could give
        std::string names;
        for (ProcessSpec& p : s.processes) {
            if (p.pid == own.pid) {
                p.pid = highest;
                if (names.find(p.name) == std::string::npos) {
                    names += (names.empty() ? "" : ", ") + p.name;
                }
            }
            if (p.parent == own.pid) {
                p.parent = highest;
            }
        }
        s.notes.push_back("process id " + std::to_string(own.pid) + " (" + names +
                          ") is the simulated session's own " + own.image +
                          "'s; the recorded process runs as " + std::to_string(highest));
    }
}

// " (did you mean X?)" for the known names nearest a misspelt one.
std::string Closest(const std::string& name, const std::vector<std::string>& known) {
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<size_t> row(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) {
            row[j] = j;
        }
        for (size_t i = 1; i <= a.size(); ++i) {
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= b.size(); ++j) {
                size_t up = row[j];
                bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                            std::tolower(static_cast<unsigned char>(b[j - 1]));
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    if (name.size() > 200) {
        return "";
    }
    size_t best = 4;  // more edits than this is another name, not a misspelling
    std::string nearest;
    for (const std::string& k : known) {
        size_t d = distance(name, k);
        if (d < best) {
            best = d;
            nearest = k;
        }
    }
    return nearest.empty() ? "" : " (did you mean " + nearest + "?)";
}

Scenario Read(const Reader& r, const std::string& file) {
    r.Keys({"name", "description", "notes", "duration", "screen", "adapters", "driver", "tuning",
            "power", "console", "backlight", "shell", "processes", "faults", "gaps", "battery",
            "battery_readings"});
    Scenario s;
    s.file = file;
    s.name = r.Has("name") ? r.At("name").String() : file;
    s.description = r.Has("description") ? r.At("description").String() : "";
    if (r.Has("notes")) {
        for (const Reader& n : r.At("notes").Items()) {
            s.notes.push_back(n.String());
        }
    }
    s.duration = r.At("duration").Number(0.001, 30 * 24 * 3600, " s (30 days)");

    if (r.Has("screen")) {
        Reader screen = r.At("screen");
        screen.Keys({"width", "height", "scale"});
        s.screenWidth = static_cast<int>(screen.At("width").Whole(1, kMaxScreen));
        s.screenHeight = static_cast<int>(screen.At("height").Whole(1, kMaxScreen));
        if (screen.Has("scale")) {
            s.screenScale = static_cast<int>(screen.At("scale").Whole(100, 500));
        }
    }

    if (r.Has("adapters")) {
        for (const Reader& a : r.At("adapters").Items()) {
            a.Keys({"description", "nodes"});
            s.adapters.push_back(
                {a.Has("description") ? a.At("description").String() : "Simulated Graphics",
                 static_cast<uint32_t>(a.At("nodes").Whole(0, 64))});
        }
    } else {
        s.adapters.push_back({"Simulated Graphics", 4});
    }

    if (r.Has("driver")) {
        Reader d = r.At("driver");
        if (d.Value().is_null()) {
            s.driverScale.reset();
        } else {
            d.Keys({"scale"});
            s.driverScale = d.At("scale").U32();
        }
    } else {
        s.driverScale = 100;
    }

    if (r.Has("tuning")) {
        Reader t = r.At("tuning");
        t.Keys({"SamplingInterval", "RefSamplingCount", "PromoteThreshold", "DemoteThreshold",
                "BacklightThreshold"});
        for (auto it = t.Value().begin(); it != t.Value().end(); ++it) {
            s.tuning.push_back({it.key(), t.At(it.key()).U32()});
        }
    }

    if (r.Has("power")) {
        Reader p = r.At("power");
        p.Keys({"mains", "agent_scheme", "active"});
        if (p.Has("mains")) {
            s.mains = ReadChanges<bool>(p.At("mains"), "plugged",
                                        [](const Reader& v) { return v.Bool(); });
        }
        s.agentSchemeInstalled = !p.Has("agent_scheme") || p.At("agent_scheme").Bool();
        if (p.Has("active")) {
            s.activeScheme =
                ReadChanges<std::string>(p.At("active"), "scheme", [](const Reader& v) {
                    return v.OneOf({"agent", "balanced", "power_saver", "other", "none"});
                });
        }
    }
    if (s.mains.empty()) {
        s.mains.push_back({0, false});
    }
    if (s.activeScheme.empty()) {
        s.activeScheme.push_back({0, "agent"});
    }
    if (!s.agentSchemeInstalled) {
        for (auto& c : s.activeScheme) {
            if (c.value == "agent") {
                r.At("power").Fail("the agent's scheme cannot be active when it is not installed");
            }
        }
    }

    if (r.Has("console")) {
        s.consoleSession = ReadChanges<uint32_t>(r.At("console"), "session",
                                                 [](const Reader& v) { return v.U32(); });
    }
    if (s.consoleSession.empty()) {
        s.consoleSession.push_back({0, 1});
    }

    if (r.Has("backlight")) {
        Reader b = r.At("backlight");
        b.Keys({"component", "enabled", "level", "saved"});
        s.componentInstalled = !b.Has("component") || b.At("component").Bool();
        if (b.Has("enabled")) {
            s.backlightEnabled = b.At("enabled").U32();
        }
        if (b.Has("level")) {
            s.backlightLevel = b.At("level").U32();
        }
        if (b.Has("saved")) {
            auto items = b.At("saved").Items();
            if (items.size() != 2) {
                b.At("saved").Fail("expected [enabled, level]");
            }
            s.savedBacklight = std::make_pair(items[0].U32(), items[1].U32());
        }
    }

    // The session starts explorer.exe under its id only when it runs a shell of its own;
    // a scenario without one, or with a recorded one, may use that id.
    bool sessionShell = true;
    if (r.Has("shell")) {
        const json& shell = r.At("shell").Value();
        sessionShell = shell.is_object() && !shell.contains("pid");
    }
    if (r.Has("processes")) {
        for (const Reader& p : r.At("processes").Items()) {
            s.processes.push_back(ReadProcess(p, s.adapters.size(), s.adapters));
            const ProcessSpec& added = s.processes.back();
            // A process with the id of one of the session's own would be taken for it
            // (and the agent would track the shell, or itself). A recording (it holds
            // notes) comes from another machine, where the id was free: it moves.
            for (const SessionProcess& own : kSessionProcesses) {
                if (added.pid == own.pid && !r.Has("notes") &&
                    (own.pid != kExplorerPid || sessionShell)) {
                    p.At("pid").Fail("process id " + std::to_string(own.pid) +
                                     " is the simulated session's own " + own.image +
                                     "; give the process another id");
                }
            }
            // One id at a time: a reused id must start after the earlier process ended.
            for (const ProcessSpec& other : s.processes) {
                if (&other != &added && other.pid == added.pid &&
                    !(other.end <= added.start || added.end <= other.start)) {
                    p.At("pid").Fail("process id " + std::to_string(added.pid) +
                                     " is in use at the same time by another process");
                }
            }
        }
    }

    if (r.Has("shell")) {
        Reader shell = r.At("shell");
        if (shell.Value().is_null()) {
            s.shell.kind = ShellSpec::None;
        } else {
            shell.Keys({"pid", "taskbar"});
            if (shell.Has("pid")) {
                if (shell.Has("taskbar")) {
                    shell.At("taskbar").Fail(
                        "a recorded shell's taskbar is one of its windows; give none here");
                }
                s.shell.kind = ShellSpec::Recorded;
                s.shell.pid = shell.At("pid").U32();
                if (std::none_of(s.processes.begin(), s.processes.end(),
                                 [&](const ProcessSpec& p) { return p.pid == s.shell.pid; })) {
                    shell.At("pid").Fail("no process " + std::to_string(s.shell.pid) +
                                         " in \"processes\"");
                }
            }
            if (shell.Has("taskbar")) {
                Reader bar = shell.At("taskbar");
                bar.Keys({"edge", "thickness"});
                if (bar.Has("edge")) {
                    s.shell.edge = bar.At("edge").OneOf({"bottom", "top", "left", "right"});
                }
                if (bar.Has("thickness")) {
                    const bool across = s.shell.edge == "bottom" || s.shell.edge == "top";
                    const int most = across ? s.screenHeight : s.screenWidth;
                    s.shell.thickness =
                        static_cast<int>(bar.At("thickness").Whole(1, static_cast<uint64_t>(most)));
                }
            }
        }
    }

    MoveSessionIds(s);

    if (r.Has("faults")) {
        for (const Reader& f : r.At("faults").Items()) {
            f.Keys({"call", "nth", "from", "until"});
            FaultSpec fault;
            fault.call = f.At("call").String();
            const std::vector<std::string>& known = KnownCalls();
            if (!std::binary_search(known.begin(), known.end(), fault.call)) {
                std::string list;
                for (const std::string& k : known) {
                    list += (list.empty() ? "" : ", ") + k;
                }
                f.At("call").Fail("no platform call \"" + fault.call + "\"" +
                                  Closest(fault.call, known) + " (known calls: " + list + ")");
            }
            fault.nth = f.Has("nth") ? f.At("nth").Whole(1, UINT64_MAX) : 0;
            fault.from = f.Has("from") ? f.At("from").Time() : 0;
            fault.until = f.Has("until") ? f.At("until").Time() : kForever;
            s.faults.push_back(fault);
        }
    }
    if (r.Has("gaps")) {
        double last = 0;
        for (const Reader& g : r.At("gaps").Items()) {
            g.Keys({"from", "to"});
            GapSpec gap{g.At("from").Time(), g.At("to").Time()};
            if (gap.from < last) {
                g.At("from").Fail("gaps must be in time order, apart from each other");
            }
            if (gap.to <= gap.from || gap.to > s.duration) {
                g.At("to").Fail("a gap must end after it starts and by the scenario's end");
            }
            last = gap.to;
            s.gaps.push_back(gap);
        }
    }
    if (r.Has("battery")) {
        s.battery = ReadBattery(r.At("battery"));
    }
    if (r.Has("battery_readings")) {
        double last = 0;
        for (const Reader& b : r.At("battery_readings").Items()) {
            s.batteryReadings.push_back(ReadBatteryReading(b));
            if (s.batteryReadings.back().at < last) {
                b.At("at").Fail("battery readings must be in time order");
            }
            last = s.batteryReadings.back().at;
        }
    }
    return s;
}

}  // namespace

const std::vector<std::string>& KnownCalls() {
    static const std::vector<std::string> calls = [] {
        std::vector<std::string> c = {"CloseHandle",
                                      "CoCreateInstance",
                                      "CoInitializeEx",
                                      "CoUninitialize",
                                      "CreateFileW",
                                      "CreateMutexW",
                                      "CreateToolhelp32Snapshot",
                                      "CreateWindowExW",
                                      "D3DKMTCloseAdapter",
                                      "D3DKMTOpenAdapterFromDeviceName",
                                      "D3DKMTQueryStatistics",
                                      "DefWindowProcW",
                                      "DestroyWindow",
                                      "DeviceIoControl",
                                      "DispatchMessageW",
                                      "EnumPwrSchemes",
                                      "FindClose",
                                      "FindFirstFileW",
                                      "FindWindowW",
                                      "GetCurrentProcessId",
                                      "GetDesktopWindow",
                                      "GetMessageW",
                                      "GetModuleFileNameW",
                                      "GetModuleHandleW",
                                      "GetShellWindow",
                                      "GetProcAddress",
                                      "GetSystemDirectoryW",
                                      "GetSystemMetrics",
                                      "GetSystemPowerStatus",
                                      "GetUserDefaultUILanguage",
                                      "GetWindowRect",
                                      "GetWindowThreadProcessId",
                                      "GetWindowsDirectoryW",
                                      "IDisplayControl::AddRef",
                                      "IDisplayControl::CloseSession",
                                      "IDisplayControl::GetDataBlock",
                                      "IDisplayControl::OpenSession",
                                      "IDisplayControl::QueryInterface",
                                      "IDisplayControl::Release",
                                      "IDisplayControl::SetDataBlock",
                                      "IDisplayControl::Unused",
                                      "IsWindow",
                                      "KillTimer",
                                      "LocalAlloc",
                                      "LocalFree",
                                      "OpenProcess",
                                      "PeekMessageW",
                                      "PostMessageW",
                                      "PostQuitMessage",
                                      "PowerEnumerate",
                                      "PowerGetActiveScheme",
                                      "PowerReadDCDefaultIndex",
                                      "PowerSetActiveScheme",
                                      "PowerWriteACValueIndex",
                                      "PowerWriteDCValueIndex",
                                      "Process32FirstW",
                                      "Process32NextW",
                                      "ProcessIdToSessionId",
                                      "QueryPerformanceCounter",
                                      "QueryPerformanceFrequency",
                                      "RegCloseKey",
                                      "RegCreateKeyW",
                                      "RegDeleteKeyW",
                                      "RegOpenKeyExW",
                                      "RegQueryValueExW",
                                      "RegSetValueExW",
                                      "RegisterClassExW",
                                      "RegisterPowerSettingNotification",
                                      "SendMessageW",
                                      "SetDefaultDllDirectories",
                                      "SetTimer",
                                      "SetupDiDestroyDeviceInfoList",
                                      "SetupDiEnumDeviceInterfaces",
                                      "SetupDiGetClassDevsW",
                                      "SetupDiGetDeviceInterfaceDetailW",
                                      "SetupDiGetDeviceRegistryPropertyW",
                                      "ShellExecuteExW",
                                      "ShellExecuteW",
                                      "TerminateProcess",
                                      "TranslateMessage",
                                      "UnregisterPowerSettingNotification",
                                      "WTSGetActiveConsoleSessionId",
                                      "WaitForSingleObject",
                                      "WindowFromPoint",
                                      "wsprintfW"};
        std::sort(c.begin(), c.end());
        return c;
    }();
    return calls;
}

namespace {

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
    return Read(Reader(doc, file, ""), file);
}

}  // namespace

Scenario ParseScenario(const std::string& text, const std::string& file) {
    if (!IsRecording(text)) {
        return ParseDocument(text, file);
    }
    // What korva-record writes is turned into the scenario it describes; what had to be
    // repaired on the way comes first among the notes.
    std::vector<std::string> repairs;
    Scenario s = ParseDocument(ScenarioOfRecording(text, file, repairs), file);
    s.notes.insert(s.notes.begin(), repairs.begin(), repairs.end());
    return s;
}

std::vector<Change<double>> GpuBusyChanges(const Scenario& s) {
    // Each process start's nodes, by moment: a share holds from its time until the next
    // share of that node or the process's end.
    struct Step {
        double at;
        size_t process;
        uint32_t adapter, node;
        double busy;
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < s.processes.size(); ++i) {
        const ProcessSpec& p = s.processes[i];
        for (const GpuWork& g : p.gpu) {
            const double at = std::max(g.at, p.start);
            if (at < p.end) {
                steps.push_back({at, i, g.adapter, g.node, g.busy});
            }
        }
        if (std::isfinite(p.end)) {
            for (const GpuWork& g : p.gpu) {
                steps.push_back({p.end, i, g.adapter, g.node, 0.0});
            }
        }
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    std::map<std::tuple<size_t, uint32_t, uint32_t>, double> busy;
    std::vector<Change<double>> out = {{0, 0.0}};
    for (size_t i = 0; i < steps.size();) {
        const double at = steps[i].at;
        for (; i < steps.size() && steps[i].at == at; ++i) {
            const Step& st = steps[i];
            if (st.busy > 0) {
                busy[{st.process, st.adapter, st.node}] = st.busy;
            } else {
                busy.erase({st.process, st.adapter, st.node});
            }
        }
        // Summed afresh, so that no rounding builds up over a long recording.
        double total = 0;
        for (const auto& [key, share] : busy) {
            total += share;
        }
        if (out.back().at == at) {
            out.back().value = total;
        } else if (out.back().value != total) {
            out.push_back({at, total});
        }
    }
    return out;
}

Scenario LoadScenario(const std::string& path) {
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int error = errno;
        throw ScenarioError(path + ": cannot be opened" +
                            (error ? " (" + std::string(std::strerror(error)) + ")" : ""));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        // A folder opens on some systems and fails at the first read.
        throw ScenarioError(path + ": cannot be read");
    }
    return ParseScenario(text.str(), path);
}

}  // namespace korvasim
