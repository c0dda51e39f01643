#include "journal.h"

#include <algorithm>
#include <vector>

#include "json_text.h"

namespace korvarec {

namespace {

std::string Ids(const std::vector<uint32_t>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        out += (i ? "," : "") + std::to_string(ids[i]);
    }
    return out + "]";
}

std::string RectText(const Rect& r) {
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// The windows on the grid with the points each was found at; `owners` takes their
// processes.
std::string WindowsText(const Reading& r, std::set<uint32_t>& owners) {
    std::string windows = "[";
    for (size_t i = 0; i < r.windows.size(); ++i) {
        const SeenWindow& w = r.windows[i];
        owners.insert(w.pid);
        std::string points;
        for (const Point& p : w.points) {
            points += (points.empty() ? "" : ",") + std::to_string(p.x) + "," + std::to_string(p.y);
        }
        windows += std::string(i ? "," : "") + "[" + std::to_string(w.handle) + "," +
                   std::to_string(w.pid) + "," + RectText(w.rect) + ",[" + points + "]]";
    }
    return windows + "]";
}

std::string SharesText(const Reading& r) {
    std::string shares = "[";
    for (size_t i = 0; i < r.shares.size(); ++i) {
        const NodeShare& s = r.shares[i];
        shares += std::string(i ? "," : "") + "[" + std::to_string(s.pid) + "," +
                  std::to_string(s.adapter) + "," + std::to_string(s.node) + "," + Number(s.share) +
                  "]";
    }
    return shares + "]";
}

// The battery: null when the query failed, else whether one is present and, of what it
// could tell, its rate (W, positive while discharging) and capacities (Wh).
std::string BatteryText(const Reading& r) {
    if (!r.batteryRead) {
        return "null";
    }
    std::string battery = std::string("{\"present\":") + (r.batteryPresent ? "true" : "false");
    auto add = [&battery](const char* key, const std::optional<double>& v) {
        if (v) {
            battery += std::string(",\"") + key + "\":" + Thousandths(*v);
        }
    };
    add("rate_w", r.batteryRateW);
    add("remaining_wh", r.batteryRemainingWh);
    add("full_wh", r.batteryFullWh);
    return battery + "}";
}

std::string TimesText(const Reading& r) {
    std::string times = "[";
    for (const auto& [pid, t] : r.times) {
        times += std::string(times.size() > 1 ? "," : "") + "[" + std::to_string(pid) + "," +
                 std::to_string(t.user) + "," + std::to_string(t.kernel) + "]";
    }
    return times + "]";
}

std::string CostsText(const Reading& r) {
    std::string costs;
    for (const CallTiming& c : r.costs) {
        costs += std::string(costs.empty() ? "" : ",") + Quoted(c.kind) + ":[" +
                 std::to_string(c.calls) + "," + std::to_string(c.ns) + "]";
    }
    return "{" + costs + "}";
}

}  // namespace

std::string HeaderLine(const std::string& name, uint32_t intervalMs, const Machine& machine) {
    std::string adapters = "[";
    for (size_t i = 0; i < machine.adapters.size(); ++i) {
        adapters += std::string(i ? "," : "") +
                    "{\"description\":" + Quoted(machine.adapters[i].description) +
                    ",\"nodes\":" + std::to_string(machine.adapters[i].nodes) + "}";
    }
    std::string tuning = "{";
    for (size_t i = 0; i < machine.tuning.size(); ++i) {
        tuning += (i ? "," : "") + Quoted(machine.tuning[i].first) + ":" +
                  std::to_string(machine.tuning[i].second);
    }
    return std::string("{\"") + kJournalKey + "\":" + std::to_string(kJournalVersion) +
           ",\"name\":" + Quoted(name) + ",\"interval_ms\":" + std::to_string(intervalMs) +
           ",\"adapters\":" + adapters + "],\"tuning\":" + tuning +
           "},\"agent_scheme\":" + (machine.agentSchemeInstalled ? "true" : "false") +
           ",\"self\":" + std::to_string(machine.selfPid) +
           ",\"laptop\":" + (machine.laptop ? Quoted(*machine.laptop) : "null") +
           ",\"processors\":" + std::to_string(machine.processors) +
           ",\"max_mhz\":" + (machine.maxMhz ? std::to_string(*machine.maxMhz) : "null") + "}\n";
}

std::string NoteLine(const std::string& text) {
    return "{\"note\":" + Quoted(text) + "}\n";
}

std::string GapLine(double from, double to) {
    return "{\"gap\":{\"from\":" + Seconds(from) + ",\"to\":" + Seconds(to) + "}}\n";
}

std::string EndLine(size_t readings) {
    return "{\"end\":{\"readings\":" + std::to_string(readings) + "}}\n";
}

std::string ReadingLines::Line(const Reading& r) {
    std::map<std::string, std::string> now;
    now["screen"] =
        "[" + std::to_string(r.screenWidth) + "," + std::to_string(r.screenHeight) + "]";
    std::set<uint32_t> owners;
    now["windows"] = WindowsText(r, owners);
    now["processes"] = ProcessesText(r, owners);
    now["tracked"] = Ids(r.tracked);
    now["refused"] = Ids(r.refused);
    now["restarted"] = Ids(r.restarted);
    now["shares"] = SharesText(r);
    now["mains"] = r.onMains ? "true" : "false";
    now["scheme"] = Quoted(r.activeScheme);
    now["console"] = std::to_string(r.console);
    now["scale"] = r.driverScale ? std::to_string(*r.driverScale) : "null";
    // The laptop's shell replaces the replaying session's own, so its absence is written too.
    now["shell"] = r.shellPid ? std::to_string(*r.shellPid) : "null";
    now["battery"] = BatteryText(r);
    now["profile"] = r.profile.empty() ? "null" : Quoted(r.profile);
    now["saving"] = !r.saving ? "null" : *r.saving ? "true" : "false";
    // Processor times as the platform counts them, 100 ns units since the machine or the
    // process started: the system's idle, kernel (with the idle) and user time, and each
    // process read with its user and kernel time, at the moment `cpu_t`.
    now["cpu_t"] = Number(r.cpuTime);
    now["cpu"] = r.system ? "[" + std::to_string(r.system->idle) + "," +
                                std::to_string(r.system->kernel) + "," +
                                std::to_string(r.system->user) + "]"
                          : "null";
    now["times"] = TimesText(r);
    now["agent"] = r.agentPid ? std::to_string(*r.agentPid) : "null";
    now["mhz"] = r.mhz ? std::to_string(*r.mhz) : "null";

    std::string line = "{\"t\":" + Seconds(r.time);
    for (const auto& [key, text] : now) {
        auto before = last_.find(key);
        if (before == last_.end() || before->second != text) {
            line += ",\"" + key + "\":" + text;
        }
    }
    last_ = std::move(now);
    // The calls a reading timed belong to that reading alone.
    if (!r.costs.empty()) {
        line += ",\"costs\":" + CostsText(r);
    }
    return line + "}\n";
}

std::string ReadingLines::ProcessesText(const Reading& r, const std::set<uint32_t>& owners) {
    std::set<uint32_t> carried;
    std::string processes = "[";
    for (const auto& [pid, seen] : r.processes) {
        const bool needed = owners.count(pid) || carried_.count(pid) || r.shellPid == pid ||
                            std::find(r.tracked.begin(), r.tracked.end(), pid) != r.tracked.end();
        if (!needed) {
            continue;
        }
        processes += std::string(carried.empty() ? "" : ",") + "[" + std::to_string(pid) + "," +
                     std::to_string(seen.parent) + "," + Quoted(seen.name) + "]";
        carried.insert(pid);
    }
    carried_ = std::move(carried);
    return processes + "]";
}

}  // namespace korvarec
