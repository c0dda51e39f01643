#include "recording.h"

#include <algorithm>
#include <cstddef>

#include "agent/observe/visible.h"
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
        if (!p.cpu.empty() && p.cpu.back().cores != 0.0) {
            p.cpu.push_back({std::max(from, p.start), 0.0, 0.0});
        }
    }
    if (!other_.empty() && other_.back().cores != 0.0) {
        other_.push_back({from, 0.0, 0.0});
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

void Recording::AddBattery(const Reading& r) {
    // The battery and the agent's actuators as read: every reading is a sample. A
    // recording made before the recorder read them has none.
    if (!r.batteryRead && r.profile.empty() && !r.saving) {
        return;
    }
    BatterySample b;
    b.at = r.time;
    b.read = r.batteryRead;
    b.present = r.batteryPresent;
    if (r.batteryRead && r.batteryPresent) {
        b.rateW = r.batteryRateW;
        b.remainingWh = r.batteryRemainingWh;
        b.fullWh = r.batteryFullWh;
    }
    b.profile = r.profile;
    b.saving = r.saving;
    b.agentActive = r.activeScheme == "agent";
    battery_.push_back(std::move(b));
}

void Recording::Add(const Reading& r) {
    AddBattery(r);
    const double now = r.time;
    previous_ = readings_ ? last_ : now;
    last_ = now;
    ++readings_;

    KeepScreen(r);
    KeepScale(r);
    EndGone(r);
    CountTracked(r);
    Stack(r);
    if (!shell_ && r.shellPid) {
        auto live = live_.find(*r.shellPid);
        if (live != live_.end()) {
            shell_ = live->second;
        }
    }

    const bool acrossGap = acrossGap_;
    acrossGap_ = false;
    AddShares(r, acrossGap);
    AddProcessorWork(r, acrossGap);
    if (!r.costs.empty()) {
        costs_.push_back({now, r.costs});
    }

    Change(mains_, now, r.onMains);
    Change(active_, now, r.activeScheme);
    Change(console_, now, r.console);
}

void Recording::KeepScreen(const Reading& r) {
    if (!screen_) {
        screen_ = std::make_pair(r.screenWidth, r.screenHeight);
        if (!Screen()) {
            Note("the screen's size could not be read (" + std::to_string(r.screenWidth) + " x " +
                 std::to_string(r.screenHeight) + "); the file leaves it to the replay");
        }
    } else if (*screen_ != std::make_pair(r.screenWidth, r.screenHeight)) {
        Note("the screen changed size (" + std::to_string(r.screenWidth) + " x " +
             std::to_string(r.screenHeight) + " at " + Seconds(r.time) +
             " s); the file keeps the size at the start");
    }
}

void Recording::KeepScale(const Reading& r) {
    if (r.driverScale && !scaleSeen_) {
        scale_ = r.driverScale;
        scaleSeen_ = true;
        if (readings_ > 1) {
            Note("the driver's device answered only from " + Seconds(r.time) + " s on");
        }
    } else if (scaleSeen_ && r.driverScale != scale_) {
        Note("the driver's scale changed (" +
             (r.driverScale ? std::to_string(*r.driverScale) : std::string("no answer")) + " at " +
             Seconds(r.time) + " s); the file keeps " + std::to_string(*scale_));
    }
}

void Recording::EndGone(const Reading& r) {
    // A process that left the snapshot has ended; one whose id now names another parent
    // or image, or whose running time fell, is a new process under a reused id.
    for (auto it = live_.begin(); it != live_.end();) {
        ProcessInstance& p = processes_[it->second];
        auto seen = r.processes.find(it->first);
        if (seen == r.processes.end() || seen->second.parent != p.parent ||
            seen->second.name != p.name ||
            std::find(r.restarted.begin(), r.restarted.end(), it->first) != r.restarted.end()) {
            EndProcess(it->second, r.time);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
}

void Recording::CountTracked(const Reading& r) {
    // The recorder and the agent are no processes of the replay, which runs an agent of
    // its own; the agent's times are kept in the processor samples.
    for (uint32_t pid : r.tracked) {
        auto seen = r.processes.find(pid);
        if (pid == 0 || pid == machine_.selfPid || pid == r.agentPid || seen == r.processes.end()) {
            continue;
        }
        ProcessInstance& p = processes_[Instance(pid, seen->second, r.time)];
        ++p.trackedReadings;
        if (std::find(r.refused.begin(), r.refused.end(), pid) != r.refused.end()) {
            ++p.refusedReadings;
        }
    }
}

void Recording::AddShares(const Reading& r, bool acrossGap) {
    if (acrossGap) {
        return;
    }
    const double now = r.time;
    for (const NodeShare& s : r.shares) {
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
}

namespace {

// What a recording writes as processors' worth of work: no more than a laptop can have.
constexpr double kMostCores = 1024;

// Work over an interval of `seconds` from two readings of a process's (or the system's)
// busy times, 100 ns units; none when the times fell, as another process's under the
// same id would.
std::optional<CpuChange> WorkBetween(uint64_t userBefore, uint64_t kernelBefore, uint64_t user,
                                     uint64_t kernel, double seconds) {
    if (user < userBefore || kernel < kernelBefore || !(seconds > 0)) {
        return std::nullopt;
    }
    const double busy = static_cast<double>(user - userBefore + kernel - kernelBefore);
    const double cores = std::min(busy / (seconds * 1e7), kMostCores);
    return CpuChange{0, cores, busy > 0 ? static_cast<double>(kernel - kernelBefore) / busy : 0};
}

// Writes the work from `at` on, unless it is the work already written.
void WriteWork(std::vector<CpuChange>& changes, double at, double cores, double kernel) {
    const CpuChange last = changes.empty() ? CpuChange{0, 0, 0} : changes.back();
    if (last.cores != cores || (cores != 0 && last.kernel != kernel)) {
        changes.push_back({at, cores, cores != 0 ? kernel : 0});
    }
}

}  // namespace

// Each process's work over the interval that this reading closed, from its processor
// times at the two readings, written as changes the way GPU shares are; a process not
// read at either end has work unknown there, which the replay gives none, leaving it to
// the system's other work.
void Recording::AddProcessorWork(const Reading& r, bool acrossGap) {
    const double seconds = r.cpuTime - cpuTime_;
    const bool interval = readings_ > 1 && !acrossGap;
    AddProcessesWork(r, interval, seconds);

    ProcessorSample sample;
    sample.at = r.time;
    sample.mhz = r.mhz;
    sample.agentPid = r.agentPid;
    if (r.agentPid && r.times.count(*r.agentPid)) {
        sample.agentTimes = r.times.at(*r.agentPid);
    }
    if (r.system && system_ && interval) {
        AddOtherWork(r, seconds, sample);
    }
    if (!sample.busyCores && readings_ > 1) {
        WriteWork(other_, previous_, 0, 0);
    }
    if (r.system || r.mhz || r.agentPid || !r.times.empty()) {
        processors_.push_back(sample);
    }
    system_ = r.system;
    times_ = r.times;
    cpuTime_ = r.cpuTime;
}

void Recording::AddProcessesWork(const Reading& r, bool interval, double seconds) {
    const double now = r.time;
    for (const auto& [pid, index] : live_) {
        ProcessInstance& p = processes_[index];
        auto read = r.times.find(pid);
        std::optional<CpuChange> work;
        if (read != r.times.end() && p.times && interval && p.start < now) {
            work = WorkBetween(p.times->user, p.times->kernel, read->second.user,
                               read->second.kernel, seconds);
        }
        if (work) {
            WriteWork(p.cpu, std::max(previous_, p.start), work->cores, work->kernel);
        } else if (p.start < now) {
            WriteWork(p.cpu, std::max(previous_, p.start), 0, 0);
        }
        p.times.reset();
        if (read != r.times.end()) {
            p.times = read->second;
        }
    }
}

void Recording::AddOtherWork(const Reading& r, double seconds, ProcessorSample& sample) {
    // The kernel's time holds the idle time.
    const SystemTimes& a = *system_;
    const SystemTimes& b = *r.system;
    std::optional<CpuChange> busy;
    if (b.idle >= a.idle) {
        busy = WorkBetween(a.user, a.kernel + (b.idle - a.idle), b.user, b.kernel, seconds);
    }
    if (!busy) {
        return;
    }
    sample.busyCores = busy->cores;
    sample.kernelShare = busy->kernel;
    // What is left of it once the processes read have theirs.
    double cores = busy->cores, kernel = busy->cores * busy->kernel;
    for (const auto& [pid, times] : r.times) {
        auto before = times_.find(pid);
        if (before == times_.end() ||
            std::find(r.restarted.begin(), r.restarted.end(), pid) != r.restarted.end()) {
            continue;
        }
        if (std::optional<CpuChange> w = WorkBetween(before->second.user, before->second.kernel,
                                                     times.user, times.kernel, seconds)) {
            cores -= w->cores;
            kernel -= w->cores * w->kernel;
        }
    }
    cores = std::max(cores, 0.0);
    WriteWork(other_, previous_, cores, cores > 0 ? std::clamp(kernel / cores, 0.0, 1.0) : 0);
}

// The rectangle as the grid walk can tell it: the window's own, cut back on each side to
// just past the last grid line at which it was found when a further grid line inside it
// found something else or nothing. Where the window is partly covered that keeps it off
// points it never showed at; and a window whose area for the lookup by point is not
// exactly its rectangle (a frame drawn apart, as under Wine without a window manager)
// cannot claim points it was not found at, which no stacking could explain.
Rect Recording::GridRect(const SeenWindow& w, int screenWidth, int screenHeight) {
    constexpr int32_t kStep = kGridStep;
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

namespace {

// above[a][b]: found window a was seen at a point that b's rectangle also holds.
std::vector<std::vector<bool>> Above(const Reading& r, const std::vector<size_t>& found,
                                     const std::vector<Rect>& rects) {
    const size_t n = found.size();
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
    return above;
}

// The longest run from the bottom of the stacked windows still found (`old`) that can
// stay: none of it may lie above a window that will be stacked over it.
size_t KeptRun(const std::vector<size_t>& old, const std::vector<bool>& matched,
               const std::vector<std::vector<bool>>& above) {
    size_t keep = 0;
    for (; keep < old.size(); ++keep) {
        bool ok = true;
        for (size_t b = 0; b < matched.size() && ok; ++b) {
            bool later =
                !matched[b] || std::find(old.begin() + static_cast<std::ptrdiff_t>(keep) + 1,
                                         old.end(), b) != old.end();
            ok = !(later && above[old[keep]][b]);
        }
        if (!ok) {
            break;
        }
    }
    return keep;
}

}  // namespace

// Keeps the replay's stacking of windows true to what the grid walk saw. A window found
// at a point lies above every other found window whose rectangle holds that point; only
// those pairs matter to the grid walk. A window stays where it is in the replay while
// that holds; otherwise it is closed and opened again, and new windows open on top, in
// an order that respects every pair.
void Recording::Stack(const Reading& r) {
    const double now = r.time;
    const Found found = FindWindows(r);
    const size_t n = found.windows.size();
    const std::vector<std::vector<bool>> above = Above(r, found.windows, found.rects);

    // The stacked windows still found, bottom first, as indexes into `found`.
    std::vector<size_t> old;
    std::vector<bool> matched(n, false);
    const std::vector<Stacked> stillThere = StillThere(r, found, old, matched);

    const size_t keep = KeptRun(old, matched, above);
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
    OpenOnTop(r, found, StackOrder(std::move(rest), above, now), now);
}

Recording::Found Recording::FindWindows(const Reading& r) {
    Found found;
    for (size_t i = 0; i < r.windows.size(); ++i) {
        const SeenWindow& w = r.windows[i];
        auto seen = r.processes.find(w.pid);
        if (w.pid == 0 || w.pid == machine_.selfPid || w.pid == r.agentPid ||
            seen == r.processes.end() || w.rect.right <= w.rect.left ||
            w.rect.bottom <= w.rect.top) {
            continue;
        }
        found.windows.push_back(i);
        found.owner.push_back(Instance(w.pid, seen->second, r.time));
        found.rects.push_back(GridRect(w, r.screenWidth, r.screenHeight));
    }
    return found;
}

std::vector<Recording::Stacked> Recording::StillThere(const Reading& r, const Found& found,
                                                      std::vector<size_t>& old,
                                                      std::vector<bool>& matched) {
    const size_t n = found.windows.size();
    std::vector<Stacked> stillThere;
    for (const Stacked& s : stack_) {
        size_t match = n;
        for (size_t a = 0; a < n && match == n; ++a) {
            const SeenWindow& w = r.windows[found.windows[a]];
            if (!matched[a] && w.handle == s.handle && w.pid == s.pid && found.rects[a] == s.rect &&
                found.owner[a] == s.process) {
                match = a;
            }
        }
        if (match == n) {
            processes_[s.process].windows[s.window].close = r.time;
            continue;
        }
        matched[match] = true;
        old.push_back(match);
        stillThere.push_back(s);
    }
    return stillThere;
}

std::vector<size_t> Recording::StackOrder(std::vector<size_t> rest,
                                          const std::vector<std::vector<bool>>& above, double now) {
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
    return order;
}

void Recording::OpenOnTop(const Reading& r, const Found& found, const std::vector<size_t>& order,
                          double now) {
    for (size_t i = 0; i < order.size(); ++i) {
        const SeenWindow& w = r.windows[found.windows[order[i]]];
        ProcessInstance& p = processes_[found.owner[order[i]]];
        WindowInstance instance;
        instance.rect = found.rects[order[i]];
        instance.open = now;
        if (order.size() > 1) {
            instance.z = static_cast<int>(i);
        }
        p.windows.push_back(instance);
        stack_.push_back(
            {w.handle, w.pid, found.rects[order[i]], found.owner[order[i]], p.windows.size() - 1});
    }
}

std::optional<std::pair<int, int>> Recording::Screen() const {
    if (screen_ && screen_->first >= 1 && screen_->second >= 1 && screen_->first <= 16384 &&
        screen_->second <= 16384) {
        return screen_;
    }
    return std::nullopt;
}

}  // namespace korvarec
