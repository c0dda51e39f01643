#include "recording.h"

#include <algorithm>
#include <cstddef>

#include "json_text.h"

namespace korvarec {

void Recording::Note(const std::string& text) {
    // A failure that repeats with a new time in its text must not grow the file forever.
    constexpr size_t kMostNotes = 100;
    if (notes_.size() > kMostNotes || !noted_.insert(text).second) {
        return;
    }
    notes_.push_back(notes_.size() < kMostNotes ? text : "and more, left out");
}

template <class T>
void Recording::Change(std::vector<std::pair<double, T>>& changes, double now, const T& value) {
    if (changes.empty() || changes.back().second != value) {
        changes.emplace_back(now, value);
    }
}

size_t Recording::Instance(uint32_t pid, const SeenProcess& seen, double now) {
    auto it = live_.find(pid);
    if (it != live_.end()) {
        return it->second;
    }
    ProcessInstance p;
    p.pid = pid;
    p.parent = seen.parent;
    p.name = seen.name;
    p.start = now;
    processes_.push_back(std::move(p));
    live_[pid] = processes_.size() - 1;
    return processes_.size() - 1;
}

void Recording::EndProcess(size_t index, double now) {
    processes_[index].end = now;
    // Its windows go with it in the replay; they need no close of their own.
    stack_.erase(std::remove_if(stack_.begin(), stack_.end(),
                                [index](const Stacked& s) { return s.process == index; }),
                 stack_.end());
}

void Recording::Gap(double from, double to) {
    gaps_.emplace_back(from, to);
    // Nothing runs on a sleeping laptop; what the next reading measures spans the whole
    // gap and says nothing of any moment in it, so it is left out.
    for (const auto& [pid, index] : live_) {
        ProcessInstance& p = processes_[index];
        for (auto& [node, busy] : p.busy) {
            if (busy != 0.0) {
                p.gpu.push_back({std::max(from, p.start), node.first, node.second, 0.0});
                busy = 0.0;
            }
        }
    }
    acrossGap_ = true;
}

const char* ProfileOf(size_t count, const std::optional<uint32_t>* values,
                      const std::optional<uint32_t>* balanced,
                      const std::optional<uint32_t>* powerSaver) {
    auto all = [&](const std::optional<uint32_t>* defaults) {
        for (size_t i = 0; i < count; ++i) {
            if (!values[i] || values[i] != defaults[i]) {
                return false;
            }
        }
        return true;
    };
    return all(balanced) ? "balanced" : all(powerSaver) ? "power_saver" : "neither";
}

void Recording::Add(const Reading& r) {
    // The battery and the agent's actuators as read: every reading is a sample. A
    // recording made before the recorder read them has none.
    if (r.batteryRead || !r.profile.empty() || r.saving) {
        auto wh = [](const std::optional<double>& v) { return v ? Number(*v) : "null"; };
        std::string item = "{\"at\": " + Seconds(r.time);
        if (!r.batteryRead) {
            // Nothing known: present, every figure unknown.
        } else if (!r.batteryPresent) {
            item += ", \"present\": false";
        } else {
            item += ", \"rate_w\": " + wh(r.batteryRateW) +
                    ", \"remaining_wh\": " + wh(r.batteryRemainingWh) +
                    ", \"full_wh\": " + wh(r.batteryFullWh);
        }
        if (!r.profile.empty()) {
            item += ", \"profile\": " + Quoted(r.profile);
        }
        if (r.saving) {
            item += std::string(", \"saving\": ") + (*r.saving ? "true" : "false");
        }
        item += std::string(", \"agent_active\": ") +
                (r.activeScheme == "agent" ? "true" : "false") + "}";
        battery_.push_back(std::move(item));
    }
    const double now = r.time;
    previous_ = readings_ ? last_ : now;
    last_ = now;
    ++readings_;

    if (!screen_) {
        screen_ = std::make_pair(r.screenWidth, r.screenHeight);
        if (r.screenWidth < 1 || r.screenHeight < 1 || r.screenWidth > 16384 ||
            r.screenHeight > 16384) {
            Note("the screen's size could not be read (" + std::to_string(r.screenWidth) + " x " +
                 std::to_string(r.screenHeight) + "); the file leaves it to the replay");
        }
    } else if (*screen_ != std::make_pair(r.screenWidth, r.screenHeight)) {
        Note("the screen changed size (" + std::to_string(r.screenWidth) + " x " +
             std::to_string(r.screenHeight) + " at " + Seconds(now) +
             " s); the file keeps the size at the start");
    }
    if (r.driverScale && !scaleSeen_) {
        scale_ = r.driverScale;
        scaleSeen_ = true;
        if (readings_ > 1) {
            Note("the driver's device answered only from " + Seconds(now) + " s on");
        }
    } else if (scaleSeen_ && r.driverScale != scale_) {
        Note("the driver's scale changed (" +
             (r.driverScale ? std::to_string(*r.driverScale) : std::string("no answer")) + " at " +
             Seconds(now) + " s); the file keeps " + std::to_string(*scale_));
    }

    // A process that left the snapshot has ended; one whose id now names another parent
    // or image, or whose running time fell, is a new process under a reused id.
    for (auto it = live_.begin(); it != live_.end();) {
        ProcessInstance& p = processes_[it->second];
        auto seen = r.processes.find(it->first);
        if (seen == r.processes.end() || seen->second.parent != p.parent ||
            seen->second.name != p.name ||
            std::find(r.restarted.begin(), r.restarted.end(), it->first) != r.restarted.end()) {
            EndProcess(it->second, now);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }

    for (uint32_t pid : r.tracked) {
        auto seen = r.processes.find(pid);
        if (pid == 0 || pid == machine_.selfPid || seen == r.processes.end()) {
            continue;
        }
        ProcessInstance& p = processes_[Instance(pid, seen->second, now)];
        ++p.trackedReadings;
        if (std::find(r.refused.begin(), r.refused.end(), pid) != r.refused.end()) {
            ++p.refusedReadings;
        }
    }

    Stack(r);
    if (!shell_ && r.shellPid) {
        auto live = live_.find(*r.shellPid);
        if (live != live_.end()) {
            shell_ = live->second;
        }
    }

    const bool acrossGap = acrossGap_;
    acrossGap_ = false;
    for (const NodeShare& s : r.shares) {
        if (acrossGap) {
            break;
        }
        auto live = live_.find(s.pid);
        // A process that started afresh at this reading has no share yet.
        if (live == live_.end() || processes_[live->second].start == now) {
            continue;
        }
        double share = s.share;
        if (share > 1.0) {
            Note("a node's running time grew faster than the clock (process " +
                 std::to_string(s.pid) + "); such shares are written as 1");
            share = 1.0;
        }
        share = std::max(share, 0.0);
        ProcessInstance& p = processes_[live->second];
        auto key = std::make_pair(s.adapter, s.node);
        auto last = p.busy.find(key);
        if ((last == p.busy.end() ? 0.0 : last->second) != share) {
            // The share held over the interval that this reading closed.
            p.gpu.push_back({std::max(previous_, p.start), s.adapter, s.node, share});
            p.busy[key] = share;
        }
    }

    Change(mains_, now, r.onMains);
    Change(active_, now, r.activeScheme);
    Change(console_, now, r.console);
}

// The rectangle as the grid walk can tell it: the window's own, cut back on each side to
// just past the last grid line at which it was found when a further grid line inside it
// found something else or nothing. Where the window is partly covered that keeps it off
// points it never showed at; and a window whose area for the lookup by point is not
// exactly its rectangle (a frame drawn apart, as under Wine without a window manager)
// cannot claim points it was not found at, which no stacking could explain.
Rect Recording::GridRect(const SeenWindow& w, int screenWidth, int screenHeight) {
    constexpr int32_t kStep = 100;
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    for (const Point& p : w.points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    Rect r = w.rect;
    if (x0 - kStep >= kStep && r.left <= x0 - kStep) {
        r.left = x0 - kStep + 1;
    }
    if (y0 - kStep >= kStep && r.top <= y0 - kStep) {
        r.top = y0 - kStep + 1;
    }
    if (x1 + kStep < screenWidth && r.right > x1 + kStep) {
        r.right = x1 + kStep;
    }
    if (y1 + kStep < screenHeight && r.bottom > y1 + kStep) {
        r.bottom = y1 + kStep;
    }
    // The reader's bounds; a window reaching past them still holds its grid points.
    constexpr int32_t kLow = -16384, kHigh = 32768;
    r.left = std::clamp(r.left, kLow, kHigh - 1);
    r.top = std::clamp(r.top, kLow, kHigh - 1);
    r.right = std::clamp(r.right, r.left + 1, kHigh);
    r.bottom = std::clamp(r.bottom, r.top + 1, kHigh);
    return r;
}

// Keeps the replay's stacking of windows true to what the grid walk saw. A window found
// at a point lies above every other found window whose rectangle holds that point; only
// those pairs matter to the grid walk. A window stays where it is in the replay while
// that holds; otherwise it is closed and opened again, and new windows open on top, in
// an order that respects every pair.
void Recording::Stack(const Reading& r) {
    const double now = r.time;
    std::vector<size_t> found;  // indexes into r.windows
    std::vector<size_t> owner;  // the owner's process instance, per found window
    std::vector<Rect> rects;    // as the grid tells them, per found window
    for (size_t i = 0; i < r.windows.size(); ++i) {
        const SeenWindow& w = r.windows[i];
        auto seen = r.processes.find(w.pid);
        if (w.pid == 0 || w.pid == machine_.selfPid || seen == r.processes.end() ||
            w.rect.right <= w.rect.left || w.rect.bottom <= w.rect.top) {
            continue;
        }
        found.push_back(i);
        owner.push_back(Instance(w.pid, seen->second, now));
        rects.push_back(GridRect(w, r.screenWidth, r.screenHeight));
    }
    const size_t n = found.size();
    // above[a][b]: found window a was seen at a point that b's rectangle also holds.
    std::vector<std::vector<bool>> above(n, std::vector<bool>(n, false));
    for (size_t a = 0; a < n; ++a) {
        for (const Point& p : r.windows[found[a]].points) {
            for (size_t b = 0; b < n; ++b) {
                if (b != a && rects[b].Contains(p.x, p.y)) {
                    above[a][b] = true;
                }
            }
        }
    }

    // The stacked windows still found, bottom first, as indexes into `found`.
    std::vector<size_t> old;
    std::vector<bool> matched(n, false);
    std::vector<Stacked> stillThere;
    for (const Stacked& s : stack_) {
        size_t match = n;
        for (size_t a = 0; a < n && match == n; ++a) {
            const SeenWindow& w = r.windows[found[a]];
            if (!matched[a] && w.handle == s.handle && w.pid == s.pid && rects[a] == s.rect &&
                owner[a] == s.process) {
                match = a;
            }
        }
        if (match == n) {
            processes_[s.process].windows[s.window].close = now;
            continue;
        }
        matched[match] = true;
        old.push_back(match);
        stillThere.push_back(s);
    }

    // The longest run from the bottom that can stay: none of it may lie above a window
    // that will be stacked over it.
    size_t keep = 0;
    for (; keep < old.size(); ++keep) {
        bool ok = true;
        for (size_t b = 0; b < n && ok; ++b) {
            bool later =
                !matched[b] || std::find(old.begin() + static_cast<std::ptrdiff_t>(keep) + 1,
                                         old.end(), b) != old.end();
            ok = !(later && above[old[keep]][b]);
        }
        if (!ok) {
            break;
        }
    }
    stack_.assign(stillThere.begin(), stillThere.begin() + static_cast<std::ptrdiff_t>(keep));
    std::vector<size_t> rest(old.begin() + static_cast<std::ptrdiff_t>(keep), old.end());
    for (size_t i = keep; i < stillThere.size(); ++i) {
        processes_[stillThere[i].process].windows[stillThere[i].window].close = now;
    }
    for (size_t a = 0; a < n; ++a) {
        if (!matched[a]) {
            rest.push_back(a);
        }
    }

    // Bottom first: next comes a window that lies above none of those still to place.
    std::vector<size_t> order;
    while (!rest.empty()) {
        size_t pick = rest.size();
        for (size_t i = 0; i < rest.size() && pick == rest.size(); ++i) {
            bool free = true;
            for (size_t j = 0; j < rest.size() && free; ++j) {
                free = !above[rest[i]][rest[j]];
            }
            if (free) {
                pick = i;
            }
        }
        if (pick == rest.size()) {
            Note("windows overlapped in a way no stacking explains at " + Seconds(now) +
                 " s (a window moved during the grid walk)");
            pick = 0;
        }
        order.push_back(rest[pick]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    for (size_t i = 0; i < order.size(); ++i) {
        const SeenWindow& w = r.windows[found[order[i]]];
        ProcessInstance& p = processes_[owner[order[i]]];
        WindowInstance instance;
        instance.rect = rects[order[i]];
        instance.open = now;
        if (order.size() > 1) {
            instance.z = static_cast<int>(i);
        }
        p.windows.push_back(instance);
        stack_.push_back({w.handle, w.pid, rects[order[i]], owner[order[i]], p.windows.size() - 1});
    }
}

namespace {

std::string Field(const char* key, const std::string& value) {
    return std::string("\"") + key + "\": " + value;
}

std::string List(const std::vector<std::string>& items, const std::string& indent) {
    if (items.empty()) {
        return "[]";
    }
    std::string out = "[\n";
    for (size_t i = 0; i < items.size(); ++i) {
        out += indent + "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    }
    return out + indent + "]";
}

}  // namespace

std::string Recording::Scenario(const std::string& name, const std::string& description) const {
    std::vector<std::string> top;
    top.push_back(Field("name", Quoted(name)));
    top.push_back(Field("description", Quoted(description)));
    std::vector<std::string> notes;
    for (const std::string& n : notes_) {
        notes.push_back(Quoted(n));
    }
    top.push_back(Field("notes", List(notes, "  ")));
    top.push_back(Field("duration", Seconds(std::max(last_, 0.001))));
    if (screen_ && screen_->first >= 1 && screen_->second >= 1 && screen_->first <= 16384 &&
        screen_->second <= 16384) {
        top.push_back(Field("screen", "{\"width\": " + std::to_string(screen_->first) +
                                          ", \"height\": " + std::to_string(screen_->second) +
                                          "}"));
    }
    std::vector<std::string> adapters;
    for (const Adapter& a : machine_.adapters) {
        adapters.push_back("{\"description\": " + Quoted(a.description) +
                           ", \"nodes\": " + std::to_string(a.nodes) + "}");
    }
    top.push_back(Field("adapters", List(adapters, "  ")));
    top.push_back(
        Field("driver", scale_ ? "{\"scale\": " + std::to_string(*scale_) + "}" : "null"));
    std::string tuning = "{";
    for (size_t i = 0; i < machine_.tuning.size(); ++i) {
        tuning += (i ? ", " : "") + Quoted(machine_.tuning[i].first) + ": " +
                  std::to_string(machine_.tuning[i].second);
    }
    top.push_back(Field("tuning", tuning + "}"));

    std::vector<std::string> mains, active, console;
    for (auto& [at, plugged] : mains_) {
        mains.push_back("{\"at\": " + Seconds(at) +
                        ", \"plugged\": " + (plugged ? "true" : "false") + "}");
    }
    for (auto& [at, scheme] : active_) {
        active.push_back("{\"at\": " + Seconds(at) + ", \"scheme\": " + Quoted(scheme) + "}");
    }
    for (auto& [at, session] : console_) {
        console.push_back("{\"at\": " + Seconds(at) + ", \"session\": " + std::to_string(session) +
                          "}");
    }
    top.push_back(
        Field("power", "{\n    " + Field("mains", List(mains, "    ")) + ",\n    " +
                           Field("agent_scheme", machine_.agentSchemeInstalled ? "true" : "false") +
                           ",\n    " + Field("active", List(active, "    ")) + "\n  }"));
    top.push_back(Field("console", List(console, "  ")));
    if (!battery_.empty()) {
        top.push_back(Field("battery_readings", List(battery_, "  ")));
    }
    if (!gaps_.empty()) {
        std::vector<std::string> gaps;
        for (auto& [from, to] : gaps_) {
            gaps.push_back("{\"from\": " + Seconds(from) + ", \"to\": " + Seconds(to) + "}");
        }
        top.push_back(Field("gaps", List(gaps, "  ")));
    }
    // The recording's shell takes the place of the replaying session's own: its windows
    // are in the file, and where none was found the laptop showed its base desktop.
    top.push_back(Field("shell", shell_
                                     ? "{\"pid\": " + std::to_string(processes_[*shell_].pid) + "}"
                                     : std::string("null")));

    std::vector<std::string> processes;
    for (const ProcessInstance& p : processes_) {
        std::string text = "{" + Field("pid", std::to_string(p.pid)) + ", " +
                           Field("parent", std::to_string(p.parent)) + ", " +
                           Field("name", Quoted(p.name));
        if (p.start > 0) {
            text += ", " + Field("start", Seconds(p.start));
        }
        if (p.end) {
            text += ", " + Field("end", Seconds(*p.end));
        }
        if (p.refusedReadings > 0 && p.refusedReadings == p.trackedReadings) {
            text += ", " + Field("elevated", "true");
        }
        std::vector<std::string> windows, gpu;
        for (const WindowInstance& w : p.windows) {
            std::string item = "{\"rect\": [" + std::to_string(w.rect.left) + ", " +
                               std::to_string(w.rect.top) + ", " + std::to_string(w.rect.right) +
                               ", " + std::to_string(w.rect.bottom) + "], " +
                               Field("open", Seconds(w.open));
            if (w.close) {
                item += ", " + Field("close", Seconds(*w.close));
            }
            if (w.z) {
                item += ", " + Field("z", std::to_string(*w.z));
            }
            windows.push_back(item + "}");
        }
        for (const GpuChange& g : p.gpu) {
            gpu.push_back("{" + Field("at", Seconds(g.at)) + ", " +
                          Field("adapter", std::to_string(g.adapter)) + ", " +
                          Field("node", std::to_string(g.node)) + ", " +
                          Field("busy", Number(g.busy)) + "}");
        }
        if (!windows.empty()) {
            text += ",\n      " + Field("windows", List(windows, "      "));
        }
        if (!gpu.empty()) {
            text += ",\n      " + Field("gpu", List(gpu, "      "));
        }
        processes.push_back(text + "}");
    }
    top.push_back(Field("processes", List(processes, "  ")));

    std::string out = "{\n";
    for (size_t i = 0; i < top.size(); ++i) {
        out += "  " + top[i] + (i + 1 < top.size() ? ",\n" : "\n");
    }
    return out + "}\n";
}

}  // namespace korvarec
