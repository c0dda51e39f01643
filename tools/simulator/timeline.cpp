#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

namespace korvasim {

namespace {

const char* LevelName(int level) {
    switch (level) {
        case 0:
            return "low";
        case 1:
            return "medium";
        case 2:
            return "high";
        default:
            return "?";
    }
}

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
    std::ostringstream os;
    os << t.onMains << t.gate << t.level << t.profile << t.active << t.backlightEnabled << "/"
       << t.backlightLevel << Saved(t) << t.tracked;
    return os.str();
}

}  // namespace

Summary Summarize(const std::vector<TickRecord>& ticks, double duration) {
    Summary s;
    s.duration = duration;
    for (size_t i = 0; i < ticks.size(); ++i) {
        const TickRecord& t = ticks[i];
        // A tick's state holds until the next tick (or the end of the run).
        double until = i + 1 < ticks.size() ? ticks[i + 1].time : duration;
        double span = std::max(0.0, until - t.time);
        if (t.gate && !t.onMains) {
            s.onBatteryGateOpen += span;
        }
        if (t.profile == "balanced") {
            s.boosted += span;
        }
        if (t.backlightSaving) {
            s.backlightEngaged += span;
        }
        if (i > 0 && t.profile != ticks[i - 1].profile) {
            ++s.profileSwitches;
        }
    }
    return s;
}

void WriteTimeline(std::ostream& out, const Run& run, bool everyTick) {
    out << "    time s  power  gate     load  level   profile      active       backlight  saved   "
           "tracked\n";
    std::string last;
    size_t event = 0;
    for (const TickRecord& t : run.ticks) {
        for (; event < run.events.size() && run.events[event].time <= t.time; ++event) {
            const Event& e = run.events[event];
            out << Seconds(e.time) << "  * " << e.kind << ": " << e.text << "\n";
        }
        std::string shown = Shown(t);
        if (!everyTick && shown == last) {
            continue;
        }
        last = shown;
        char line[256];
        std::snprintf(
            line, sizeof line, "%s  %-6s %-5s %8.2f  %-6s  %-12s %-12s %3u/%-6u %-7s %zu\n",
            Seconds(t.time).c_str(), t.onMains ? "mains" : "batt", t.gate ? "open" : "shut",
            static_cast<double>(t.load), LevelName(t.level), t.profile.c_str(), t.active.c_str(),
            t.backlightEnabled, t.backlightLevel, Saved(t).c_str(), t.tracked);
        out << line;
    }
    for (; event < run.events.size(); ++event) {
        const Event& e = run.events[event];
        out << Seconds(e.time) << "  * " << e.kind << ": " << e.text << "\n";
    }
}

void WriteSummary(std::ostream& out, const Run& run) {
    const Summary& s = run.summary;
    auto pct = [&](double part) { return s.duration > 0 ? 100.0 * part / s.duration : 0.0; };
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "summary of %s (%.0f s simulated)\n"
                  "  on battery with the gate open  %9.1f s  (%5.1f %%)\n"
                  "  boosted (Balanced profile)     %9.1f s  (%5.1f %%)\n"
                  "  backlight saving engaged       %9.1f s  (%5.1f %%)\n"
                  "  processor profile switches     %9d\n"
                  "  agent ended with status %d%s\n",
                  run.scenario.c_str(), s.duration, s.onBatteryGateOpen, pct(s.onBatteryGateOpen),
                  s.boosted, pct(s.boosted), s.backlightEngaged, pct(s.backlightEngaged),
                  s.profileSwitches, s.exitCode, s.ended ? "" : " (did not end by itself)");
    out << buf;
}

void WriteCsv(std::ostream& out, const Run& run) {
    out << "time_s,on_mains,gate,load,level,profile,active_scheme,backlight_enabled,"
           "backlight_level,saved_enabled,saved_level,tracked\n";
    for (const TickRecord& t : run.ticks) {
        out << std::fixed << std::setprecision(3) << t.time << "," << t.onMains << "," << t.gate
            << "," << std::setprecision(4) << t.load << "," << t.level << "," << t.profile << ","
            << t.active << "," << t.backlightEnabled << "," << t.backlightLevel << ","
            << (t.saved ? std::to_string(t.saved->first) : "") << ","
            << (t.saved ? std::to_string(t.saved->second) : "") << "," << t.tracked << "\n";
    }
}

void WriteJsonLines(std::ostream& out, const Run& run) {
    using nlohmann::json;
    size_t event = 0;
    auto flushEvents = [&](double upTo) {
        for (; event < run.events.size() && run.events[event].time <= upTo; ++event) {
            const Event& e = run.events[event];
            out << json{{"type", "event"}, {"time", e.time}, {"kind", e.kind}, {"text", e.text}}
                       .dump()
                << "\n";
        }
    };
    for (const TickRecord& t : run.ticks) {
        flushEvents(t.time);
        json j{{"type", "tick"},
               {"time", t.time},
               {"on_mains", t.onMains},
               {"gate", t.gate},
               {"load", t.load},
               {"level", LevelName(t.level)},
               {"profile", t.profile},
               {"active_scheme", t.active},
               {"backlight", {t.backlightEnabled, t.backlightLevel}},
               {"saved", t.saved ? json{t.saved->first, t.saved->second} : json(nullptr)},
               {"tracked", t.tracked}};
        out << j.dump() << "\n";
    }
    flushEvents(1e300);
    const Summary& s = run.summary;
    out << json{{"type", "summary"},
                {"duration", s.duration},
                {"on_battery_gate_open", s.onBatteryGateOpen},
                {"boosted", s.boosted},
                {"backlight_engaged", s.backlightEngaged},
                {"profile_switches", s.profileSwitches},
                {"exit_code", s.exitCode}}
               .dump()
        << "\n";
}

void WriteActuators(std::ostream& out, const Run& run) {
    const TickRecord* prev = nullptr;
    for (const TickRecord& t : run.ticks) {
        char buf[128];
        if (!prev || t.profile != prev->profile) {
            std::snprintf(buf, sizeof buf, "%.3f profile %s\n", t.time, t.profile.c_str());
            out << buf;
        }
        if (!prev || t.backlightSaving != prev->backlightSaving) {
            std::snprintf(buf, sizeof buf, "%.3f backlight %s %u/%u\n", t.time,
                          t.backlightSaving ? "saving" : "user", t.backlightEnabled,
                          t.backlightLevel);
            out << buf;
        }
        prev = &t;
    }
}

void WriteSvg(std::ostream& out, const Run& run) {
    const double width = 1000, height = 420;
    const double left = 80, right = 20, top = 30, plotHeight = 260;
    const double bandTop = top + plotHeight + 30, bandHeight = 18;
    const double span = std::max(run.summary.duration, 1e-9);
    const Thresholds& th = run.thresholds;
    float maxLoad = std::max({th.promote, th.demote, th.backlight, Thresholds::kFloor, 1.0f});
    for (const TickRecord& t : run.ticks) {
        if (std::isfinite(t.load)) {
            maxLoad = std::max(maxLoad, t.load);
        }
    }
    const double yMax = maxLoad * 1.1;
    auto x = [&](double t) { return left + (width - left - right) * t / span; };
    auto y = [&](double load) { return top + plotHeight * (1 - std::min(load, yMax) / yMax); };
    auto until = [&](size_t i) {
        return i + 1 < run.ticks.size() ? run.ticks[i + 1].time : run.summary.duration;
    };
    // Runs of ticks that look the same are drawn as one rectangle, without seams.
    auto spans = [&](auto key, auto draw) {
        for (size_t i = 0; i < run.ticks.size();) {
            size_t j = i;
            while (j + 1 < run.ticks.size() && key(run.ticks[j + 1]) == key(run.ticks[i])) {
                ++j;
            }
            double x0 = x(run.ticks[i].time);
            draw(run.ticks[i], x0, std::max(0.5, x(until(j)) - x0));
            i = j + 1;
        }
    };
    auto text = [&](double tx, double ty, const char* anchor, const char* color,
                    const std::string& body) {
        out << "<text x=\"" << tx << "\" y=\"" << ty << "\" text-anchor=\"" << anchor
            << "\" fill=\"" << color << "\">" << body << "</text>\n";
    };

    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out << "<text x=\"" << left << "\" y=\"18\" font-size=\"14\" font-weight=\"bold\">"
        << run.scenario << ": GPU load over time</text>\n";

    // Gate-open periods behind the plot.
    spans([](const TickRecord& t) { return t.gate; },
          [&](const TickRecord& t, double x0, double w) {
              if (t.gate) {
                  out << "<rect x=\"" << x0 << "\" y=\"" << top << "\" width=\"" << w
                      << "\" height=\"" << plotHeight << "\" fill=\"#e8f4e8\"/>\n";
              }
          });
    out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << width - left - right
        << "\" height=\"" << plotHeight << "\" fill=\"none\" stroke=\"#888\"/>\n";

    struct Line {
        float value;
        std::string label;
        const char* color;
        const char* dash;
    };
    std::vector<Line> lines = {{th.promote, "promote", "#c0392b", "6,3"},
                               {th.demote, "demote", "#e67e22", "6,3"},
                               {th.backlight, "backlight", "#2980b9", "2,3"},
                               {Thresholds::kFloor, "floor", "#7f8c8d", "1,3"}};
    // The backlight threshold and the floor are both 20 by default: one label.
    if (th.backlight == Thresholds::kFloor) {
        lines[2].label = "backlight and floor";
        lines[3].label.clear();
    }
    for (const Line& l : lines) {
        out << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << y(l.value)
            << "\" y2=\"" << y(l.value) << "\" stroke=\"" << l.color << "\" stroke-dasharray=\""
            << l.dash << "\"/>\n";
        if (!l.label.empty()) {
            std::ostringstream label;
            label << l.label << " " << l.value;
            text(width - right - 4, y(l.value) - 3, "end", l.color, label.str());
        }
    }
    for (int i = 0; i <= 4; ++i) {
        double v = yMax * i / 4;
        text(left - 6, y(v) + 4, "end", "black", std::to_string(static_cast<int>(v)));
        double t = span * i / 4;
        text(x(t), top + plotHeight + 15, "middle", "black",
             std::to_string(static_cast<int>(t)) + " s");
    }
    // The load as steps: each tick's figure holds until the next tick.
    if (!run.ticks.empty()) {
        out << "<polyline fill=\"none\" stroke=\"#2c3e50\" stroke-width=\"1.5\" points=\"";
        for (size_t i = 0; i < run.ticks.size(); ++i) {
            double v = std::isfinite(run.ticks[i].load) ? run.ticks[i].load : 0;
            out << x(run.ticks[i].time) << "," << y(v) << " " << x(until(i)) << "," << y(v) << " ";
        }
        out << "\"/>\n";
    }
    // Bands: the level and the backlight saving.
    const char* levelColors[] = {"#d5dbdb", "#f7dc6f", "#e74c3c"};
    for (int band = 0; band < 2; ++band) {
        double by = bandTop + band * (bandHeight + 8);
        text(left - 6, by + 13, "end", "black", band == 0 ? "level" : "backlight");
        auto color = [&](const TickRecord& t) {
            return band == 0 ? levelColors[std::clamp(t.level, 0, 2)]
                             : (t.backlightSaving ? "#2980b9" : "#ecf0f1");
        };
        spans(color, [&](const TickRecord& t, double x0, double w) {
            out << "<rect x=\"" << x0 << "\" y=\"" << by << "\" width=\"" << w << "\" height=\""
                << bandHeight << "\" fill=\"" << color(t) << "\"/>\n";
        });
    }
    text(left, bandTop + 2 * (bandHeight + 8) + 14, "start", "black",
         "green: gate open · level: grey low, yellow medium, red high · backlight: blue = "
         "saving engaged");
    out << "</svg>\n";
}

}  // namespace korvasim
