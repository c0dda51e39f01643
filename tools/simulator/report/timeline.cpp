// A line per change of what a person cares about (and every tick with --every), with why
// the actuators changed, why the gate was shut and why no boost came.
#include <cstdio>
#include <sstream>

#include "report/outputs.h"
#include "model/text.h"

namespace korvasim {

namespace {

std::string Seconds(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%9.3f", t);
    return buf;
}

std::string Saved(const TickRecord& t) {
    if (!t.saved) {
        return "-";
    }
    return std::to_string(t.saved->first) + "/" + std::to_string(t.saved->second);
}

// What the timeline shows of a tick; a line is printed when it changes.
std::string Shown(const TickRecord& t) {
    // Load and demand are left out on purpose of the comparison: they can move at every tick, and
    // including them would print a line each time.
    std::ostringstream os;
    os << t.onMains << t.gate << t.level << t.profile << t.active << t.backlightEnabled << "/"
       << t.backlightLevel << Saved(t) << t.tracked;
    return os.str();
}

// Writes events as they come but filters ticks, comparing each with the last one printed. `last_`
// and `lastGate_` carry that memory, so one instance serves one run, fed in time order.
class Timeline : public RunWriter {
public:
    Timeline(std::ostream& out, bool everyTick) : out_(out), every_(everyTick) {}
    void Start(const Run&) override {
        out_ << "    time s  power  gate     load   demand  level   profile      active       "
                "backlight  saved   tracked  load set by\n";
    }
    void OnEvent(const Event& e) override {
        out_ << Seconds(e.time) << "  * " << Printable(e.kind) << ": " << Printable(e.text) << "\n";
    }
    void OnTick(const TickRecord& t) override {
        // Must be worked out before `lastGate_` is overwritten. An open gate clears the stored
        // reason, so shutting again for the same reason counts as news.
        const bool gateNews = !t.gate && t.gateReason != lastGate_;
        lastGate_ = t.gate ? "" : t.gateReason;
        std::string shown = Shown(t) + LoadHolderText(t.loadPid, t.loadProcess);
        // A tick is skipped only when nothing shown changed and it brings no cause to tell. The
        // first tick is printed, since `last_` is still empty.
        if (!every_ && shown == last_ && t.profileCause.empty() && t.backlightCause.empty() &&
            t.noBoostCause.empty() && !gateNews) {
            return;
        }
        last_ = shown;
        char line[320];
        std::snprintf(
            line, sizeof line, "%s  %-6s %-5s %8.2f %8.2f  %-6s  %-12s %-12s %3u/%-6u %-7s %-7zu  ",
            Seconds(t.time).c_str(), t.onMains ? "mains" : "batt", t.gate ? "open" : "shut",
            static_cast<double>(t.load), static_cast<double>(t.demand), LevelName(t.level),
            ProfileName(t.profile), SchemeName(t.active), t.backlightEnabled, t.backlightLevel,
            Saved(t).c_str(), t.tracked);
        // The process text has no fixed length, so it is streamed after the fixed columns and
        // takes no room in `line`.
        out_ << line << Printable(LoadHolderText(t.loadPid, t.loadProcess)) << "\n";
        if (gateNews) {
            Why("gate shut", t.gateReason);
        }
        if (!t.profileCause.empty()) {
            Why(std::string("profile ") + ProfileName(t.profile), t.profileCause);
        }
        if (!t.backlightCause.empty()) {
            Why(std::string("backlight ") + (t.backlightSaving ? "saving" : "user"),
                t.backlightCause);
        }
        if (!t.noBoostCause.empty()) {
            Why("no boost", t.noBoostCause);
        }
    }

private:
    void Why(const std::string& what, const std::string& cause) {
        out_ << "            why: " << what << ": " << Printable(cause) << "\n";
    }

    std::ostream& out_;
    bool every_;
    std::string last_;
    std::string lastGate_;  // the reason the gate was shut at the tick before
};

}  // namespace

std::unique_ptr<RunWriter> TimelineWriter(std::ostream& out, bool everyTick) {
    // The writer keeps a reference to `out`, so the stream must outlive it.
    return std::make_unique<Timeline>(out, everyTick);
}

void WriteTimeline(std::ostream& out, const Run& run, bool everyTick) {
    // The temporary writer lives until the end of this full expression, so it lasts through the
    // whole Replay.
    Replay(run, *TimelineWriter(out, everyTick));
}

}  // namespace korvasim
