#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <optional>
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

// Text for SVG: the characters XML reserves, escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (char c : text) {
        out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
}

std::string LoadHolderText(uint32_t pid, const std::string& name) {
    return pid ? name + " " + std::to_string(pid) : "-";
}

void Summarizer::Account(double until) {
    const TickRecord& t = *last_;
    double span = t.asleep ? 0.0 : std::max(0.0, until - t.time);
    if (t.gate && !t.onMains) {
        s_.onBatteryGateOpen += span;
    }
    if (t.profile == "balanced") {
        s_.boosted += span;
    }
    if (t.backlightSaving) {
        s_.backlightEngaged += span;
    }
    if (t.gate && t.loadPid) {
        held_[{t.loadPid, t.loadProcess}] += span;
    }
}

void Summarizer::Add(const TickRecord& t) {
    if (last_) {
        Account(t.time);
        if (t.profile != last_->profile) {
            ++s_.profileSwitches;
        }
    }
    // The start-up leaves the saving released, so an engage at the first tick counts.
    if (t.backlightSaving != (last_ && last_->backlightSaving)) {
        ++s_.backlightWrites;
    }
    if (t.gate && t.demand >= promote_) {
        if (!rise_) {
            rise_ = t.time;
        }
    } else {
        rise_.reset();
    }
    if (last_ && t.gate && t.profile == "balanced" && last_->profile != "balanced" && rise_) {
        s_.boostDelays.push_back(t.time - *rise_);
    }
    last_ = t;
}

Summary Summarizer::Finish(double duration) {
    if (last_) {
        Account(duration);
        last_.reset();
    }
    s_.duration = duration;
    s_.loadHolders.clear();
    for (auto& [key, seconds] : held_) {
        s_.loadHolders.push_back({key.first, key.second, seconds});
    }
    std::stable_sort(
        s_.loadHolders.begin(), s_.loadHolders.end(),
        [](const LoadHolder& a, const LoadHolder& b) { return a.seconds > b.seconds; });
    return s_;
}

Summary Summarize(const std::vector<TickRecord>& ticks, double duration, float promoteThreshold) {
    Summarizer s(promoteThreshold);
    for (const TickRecord& t : ticks) {
        s.Add(t);
    }
    return s.Finish(duration);
}

void Replay(const Run& run, RunWriter& writer) {
    writer.Start(run);
    size_t event = 0;
    for (const TickRecord& t : run.ticks) {
        for (; event < run.events.size() && run.events[event].time <= t.time; ++event) {
            writer.OnEvent(run.events[event]);
        }
        writer.OnTick(t);
    }
    for (; event < run.events.size(); ++event) {
        writer.OnEvent(run.events[event]);
    }
    writer.Finish(run);
}

namespace {

class Timeline : public RunWriter {
public:
    Timeline(std::ostream& out, bool everyTick) : out_(out), every_(everyTick) {}
    void Start(const Run&) override {
        out_ << "    time s  power  gate     load  level   profile      active       backlight  "
                "saved   tracked  load set by\n";
    }
    void OnEvent(const Event& e) override {
        out_ << Seconds(e.time) << "  * " << e.kind << ": " << e.text << "\n";
    }
    void OnTick(const TickRecord& t) override {
        std::string shown = Shown(t) + LoadHolderText(t.loadPid, t.loadProcess);
        if (!every_ && shown == last_ && t.profileCause.empty() && t.backlightCause.empty()) {
            return;
        }
        last_ = shown;
        char line[320];
        std::snprintf(
            line, sizeof line, "%s  %-6s %-5s %8.2f  %-6s  %-12s %-12s %3u/%-6u %-7s %-7zu  %s\n",
            Seconds(t.time).c_str(), t.onMains ? "mains" : "batt", t.gate ? "open" : "shut",
            static_cast<double>(t.load), LevelName(t.level), t.profile.c_str(), t.active.c_str(),
            t.backlightEnabled, t.backlightLevel, Saved(t).c_str(), t.tracked,
            LoadHolderText(t.loadPid, t.loadProcess).c_str());
        out_ << line;
        if (!t.profileCause.empty()) {
            out_ << "            why: profile " << t.profile << ": " << t.profileCause << "\n";
        }
        if (!t.backlightCause.empty()) {
            out_ << "            why: backlight " << (t.backlightSaving ? "saving" : "user") << ": "
                 << t.backlightCause << "\n";
        }
    }

private:
    std::ostream& out_;
    bool every_;
    std::string last_;
};

class Csv : public RunWriter {
public:
    explicit Csv(std::ostream& out) : out_(out) {}
    void Start(const Run&) override {
        out_ << "time_s,on_mains,gate,load,level,profile,active_scheme,backlight_enabled,"
                "backlight_level,saved_enabled,saved_level,tracked,load_pid,load_process,demand,"
                "profile_cause,backlight_cause,gate_reason\n";
    }
    void OnTick(const TickRecord& t) override {
        out_ << std::fixed << std::setprecision(3) << t.time << "," << t.onMains << "," << t.gate
             << "," << std::setprecision(4) << t.load << "," << t.level << "," << t.profile << ","
             << t.active << "," << t.backlightEnabled << "," << t.backlightLevel << ","
             << (t.saved ? std::to_string(t.saved->first) : "") << ","
             << (t.saved ? std::to_string(t.saved->second) : "") << "," << t.tracked << ","
             << (t.loadPid ? std::to_string(t.loadPid) : "") << "," << CsvField(t.loadProcess)
             << "," << t.demand << "," << CsvField(t.profileCause) << ","
             << CsvField(t.backlightCause) << "," << CsvField(t.gateReason) << "\n";
    }

private:
    std::ostream& out_;
};

class JsonLines : public RunWriter {
public:
    explicit JsonLines(std::ostream& out) : out_(out) {}
    void OnEvent(const Event& e) override {
        out_ << nlohmann::json{{"type", "event"},
                               {"time", e.time},
                               {"kind", e.kind},
                               {"text", e.text}}
                    .dump()
             << "\n";
    }
    void OnTick(const TickRecord& t) override {
        using nlohmann::json;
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
               {"tracked", t.tracked},
               {"load_set_by",
                t.loadPid ? json{{"pid", t.loadPid}, {"name", t.loadProcess}} : json(nullptr)},
               {"demand", t.demand}};
        if (!t.profileCause.empty()) {
            j["profile_cause"] = t.profileCause;
        }
        if (!t.backlightCause.empty()) {
            j["backlight_cause"] = t.backlightCause;
        }
        if (!t.gate) {
            j["gate_reason"] = t.gateReason;
        }
        out_ << j.dump() << "\n";
    }
    void Finish(const Run& run) override {
        using nlohmann::json;
        const Summary& s = run.summary;
        json holders = json::array();
        for (const LoadHolder& h : s.loadHolders) {
            holders.push_back({{"pid", h.pid}, {"name", h.name}, {"seconds", h.seconds}});
        }
        out_ << json{{"type", "summary"},
                     {"duration", s.duration},
                     {"on_battery_gate_open", s.onBatteryGateOpen},
                     {"boosted", s.boosted},
                     {"backlight_engaged", s.backlightEngaged},
                     {"profile_switches", s.profileSwitches},
                     {"backlight_writes", s.backlightWrites},
                     {"boost_delays", s.boostDelays},
                     {"load_holders", holders},
                     {"exit_code", s.exitCode}}
                    .dump()
             << "\n";
    }

private:
    std::ostream& out_;
};

class Actuators : public RunWriter {
public:
    explicit Actuators(std::ostream& out) : out_(out) {}
    void OnTick(const TickRecord& t) override {
        char buf[128];
        if (first_ || t.profile != profile_) {
            std::snprintf(buf, sizeof buf, "%.3f profile %s\n", t.time, t.profile.c_str());
            out_ << buf;
        }
        if (first_ || t.backlightSaving != saving_) {
            std::snprintf(buf, sizeof buf, "%.3f backlight %s %u/%u\n", t.time,
                          t.backlightSaving ? "saving" : "user", t.backlightEnabled,
                          t.backlightLevel);
            out_ << buf;
        }
        first_ = false;
        profile_ = t.profile;
        saving_ = t.backlightSaving;
    }

private:
    std::ostream& out_;
    bool first_ = true;
    std::string profile_;
    bool saving_ = false;
};

void DrawSvg(std::ostream& out, const Run& run, const PlotSeries& plot);

class Svg : public RunWriter {
public:
    explicit Svg(std::ostream& out) : out_(out) {}
    void Start(const Run& run) override { plot_.emplace(run.summary.duration); }
    void OnTick(const TickRecord& t) override { plot_->Add(t); }
    void Finish(const Run& run) override { DrawSvg(out_, run, *plot_); }

private:
    std::ostream& out_;
    std::optional<PlotSeries> plot_;
};

}  // namespace

std::unique_ptr<RunWriter> TimelineWriter(std::ostream& out, bool everyTick) {
    return std::make_unique<Timeline>(out, everyTick);
}
std::unique_ptr<RunWriter> CsvWriter(std::ostream& out) {
    return std::make_unique<Csv>(out);
}
std::unique_ptr<RunWriter> JsonLinesWriter(std::ostream& out) {
    return std::make_unique<JsonLines>(out);
}
std::unique_ptr<RunWriter> SvgWriter(std::ostream& out) {
    return std::make_unique<Svg>(out);
}
std::unique_ptr<RunWriter> ActuatorsWriter(std::ostream& out) {
    return std::make_unique<Actuators>(out);
}

void PlotSeries::Add(const TickRecord& t) {
    char at[32];
    std::snprintf(at, sizeof at, "%.1f s  ", t.time);
    for (int which = 0; which < 2; ++which) {
        const std::string& cause = which == 0 ? t.profileCause : t.backlightCause;
        if (cause.empty()) {
            continue;
        }
        if (changes_.size() < kListed) {
            changes_.emplace_back(
                t.time, which == 0 ? at + ("profile " + t.profile + ": " + cause)
                                   : at + std::string("backlight ") +
                                         (t.backlightSaving ? "saving: " : "user: ") + cause);
        }
        ++changeCount_;
    }
    const float load = std::isfinite(t.load) ? t.load : 0.0f;
    maxLoad_ = std::max(maxLoad_, load);
    // Ticks after the scenario's end (the agent's last ones) fall into the last bucket.
    double place = duration_ > 0 ? t.time / duration_ : 0;
    size_t index = static_cast<size_t>(
        std::clamp(place * static_cast<double>(kBuckets), 0.0, static_cast<double>(kBuckets - 1)));
    TickRecord kept = t;
    kept.profileCause.clear();
    kept.backlightCause.clear();
    if (buckets_.empty() || buckets_.back().index != index) {
        buckets_.push_back({index, kept, kept, true});
        return;
    }
    Bucket& b = buckets_.back();
    auto value = [](const TickRecord& r) { return std::isfinite(r.load) ? r.load : 0.0f; };
    if (load < value(b.low)) {
        b.low = std::move(kept);
        b.lowFirst = false;
    } else if (load > value(b.high)) {
        b.high = std::move(kept);
        b.lowFirst = true;
    }
}

std::vector<TickRecord> PlotSeries::Ticks() const {
    std::vector<TickRecord> out;
    for (const Bucket& b : buckets_) {
        const TickRecord& first = b.lowFirst ? b.low : b.high;
        const TickRecord& second = b.lowFirst ? b.high : b.low;
        out.push_back(first);
        if (second.time != first.time) {
            out.push_back(second);
        }
    }
    return out;
}

void WriteTimeline(std::ostream& out, const Run& run, bool everyTick) {
    Replay(run, *TimelineWriter(out, everyTick));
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
                  "  backlight engages and releases %9d\n",
                  run.scenario.c_str(), s.duration, s.onBatteryGateOpen, pct(s.onBatteryGateOpen),
                  s.boosted, pct(s.boosted), s.backlightEngaged, pct(s.backlightEngaged),
                  s.profileSwitches, s.backlightWrites);
    out << buf;
    if (!s.boostDelays.empty()) {
        double sum = 0, most = 0;
        for (double d : s.boostDelays) {
            sum += d;
            most = std::max(most, d);
        }
        std::snprintf(buf, sizeof buf,
                      "  boost delay after the demand   %9.1f s  (mean of %zu, longest %.1f s)\n",
                      sum / static_cast<double>(s.boostDelays.size()), s.boostDelays.size(), most);
        out << buf;
    }
    if (!s.loadHolders.empty()) {
        out << "  processes that held the load longest:\n";
        for (size_t i = 0; i < s.loadHolders.size() && i < 5; ++i) {
            std::snprintf(buf, sizeof buf, "    %-32s %9.1f s\n",
                          LoadHolderText(s.loadHolders[i].pid, s.loadHolders[i].name).c_str(),
                          s.loadHolders[i].seconds);
            out << buf;
        }
    }
    std::snprintf(buf, sizeof buf, "  agent ended with status %d%s\n", s.exitCode,
                  s.ended ? "" : " (did not end by itself)");
    out << buf;
}

void WriteCsv(std::ostream& out, const Run& run) {
    Replay(run, *CsvWriter(out));
}

void WriteJsonLines(std::ostream& out, const Run& run) {
    Replay(run, *JsonLinesWriter(out));
}

void WriteActuators(std::ostream& out, const Run& run) {
    Replay(run, *ActuatorsWriter(out));
}

void WriteSvg(std::ostream& out, const Run& run) {
    Replay(run, *SvgWriter(out));
}

namespace {

void DrawSvg(std::ostream& out, const Run& run, const PlotSeries& plot) {
    const std::vector<TickRecord> ticks = plot.Ticks();
    // The actuators' changes, numbered on the plot and explained below it.
    const size_t listed = plot.Changes().size();
    // One colour per process that set the load, the longest holder first.
    const char* palette[] = {"#8e44ad", "#16a085", "#d35400", "#2c3e50",
                             "#c0392b", "#27ae60", "#2980b9", "#7f8c8d"};
    std::map<uint32_t, const char*> holderColor;
    for (const LoadHolder& h : run.summary.loadHolders) {
        holderColor.emplace(h.pid, palette[holderColor.size() % 8]);
    }
    const double width = 1000;
    const double left = 80, right = 20, top = 30, plotHeight = 260;
    const double bandTop = top + plotHeight + 30, bandHeight = 18;
    const double legendTop = bandTop + 3 * (bandHeight + 8) + 14;
    const double listTop = legendTop + 40;
    const double height = listTop + 16.0 * static_cast<double>(listed + 1) + 10;
    const double span = std::max(run.summary.duration, 1e-9);
    const Thresholds& th = run.thresholds;
    const float maxLoad =
        std::max({th.promote, th.demote, th.backlight, Thresholds::kFloor, 1.0f, plot.MaxLoad()});
    const double yMax = maxLoad * 1.1;
    auto x = [&](double t) { return left + (width - left - right) * t / span; };
    auto y = [&](double load) { return top + plotHeight * (1 - std::min(load, yMax) / yMax); };
    auto until = [&](size_t i) {
        return i + 1 < ticks.size() ? ticks[i + 1].time : run.summary.duration;
    };
    // Runs of ticks that look the same are drawn as one rectangle, without seams.
    auto spans = [&](auto key, auto draw) {
        for (size_t i = 0; i < ticks.size();) {
            size_t j = i;
            while (j + 1 < ticks.size() && key(ticks[j + 1]) == key(ticks[i])) {
                ++j;
            }
            double x0 = x(ticks[i].time);
            draw(ticks[i], x0, std::max(0.5, x(until(j)) - x0));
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
    out << "<text x=\"" << left + 120 << "\" y=\"14\" font-size=\"14\" font-weight=\"bold\">"
        << Escaped(run.scenario) << ": GPU load over time</text>\n";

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
    if (!ticks.empty()) {
        out << "<polyline fill=\"none\" stroke=\"#2c3e50\" stroke-width=\"1.5\" points=\"";
        for (size_t i = 0; i < ticks.size(); ++i) {
            double v = std::isfinite(ticks[i].load) ? ticks[i].load : 0;
            out << x(ticks[i].time) << "," << y(v) << " " << x(until(i)) << "," << y(v) << " ";
        }
        out << "\"/>\n";
    }
    // Bands: the level, the backlight saving and the process that set the load.
    const char* levelColors[] = {"#d5dbdb", "#f7dc6f", "#e74c3c"};
    for (int band = 0; band < 3; ++band) {
        double by = bandTop + band * (bandHeight + 8);
        text(left - 6, by + 13, "end", "black",
             band == 0   ? "level"
             : band == 1 ? "backlight"
                         : "load set by");
        auto color = [&](const TickRecord& t) -> const char* {
            if (band == 0) {
                return levelColors[std::clamp(t.level, 0, 2)];
            }
            if (band == 1) {
                return t.backlightSaving ? "#2980b9" : "#ecf0f1";
            }
            auto c = holderColor.find(t.loadPid);
            return t.gate && c != holderColor.end() ? c->second : "#ecf0f1";
        };
        spans(color, [&](const TickRecord& t, double x0, double w) {
            out << "<rect x=\"" << x0 << "\" y=\"" << by << "\" width=\"" << w << "\" height=\""
                << bandHeight << "\" fill=\"" << color(t) << "\">";
            if (band == 2 && t.gate && t.loadPid) {
                out << "<title>" << Escaped(LoadHolderText(t.loadPid, t.loadProcess)) << "</title>";
            }
            out << "</rect>\n";
        });
    }
    text(left, legendTop, "start", "black",
         "green: gate open · level: grey low, yellow medium, red high · backlight: blue = "
         "saving engaged");
    double lx = left;
    for (size_t i = 0; i < run.summary.loadHolders.size() && i < 6; ++i) {
        const LoadHolder& h = run.summary.loadHolders[i];
        char label[160];
        std::snprintf(label, sizeof label, "%s (%.0f s)", LoadHolderText(h.pid, h.name).c_str(),
                      h.seconds);
        out << "<rect x=\"" << lx << "\" y=\"" << legendTop + 10 << "\" width=\"12\" height=\"12\" "
            << "fill=\"" << holderColor[h.pid] << "\"/>\n";
        text(lx + 16, legendTop + 21, "start", "black", Escaped(label));
        lx += 24 + 7.0 * static_cast<double>(std::string(label).size());
    }
    // Numbered markers over the plot at each change of an actuator.
    for (size_t i = 0; i < listed; ++i) {
        // Changes at the same moment stand side by side.
        size_t same = 0;
        while (same < i && plot.Changes()[i - same - 1].first == plot.Changes()[i].first) {
            ++same;
        }
        double cx = x(plot.Changes()[i].first) + 13.0 * static_cast<double>(same);
        out << "<line x1=\"" << cx << "\" x2=\"" << cx << "\" y1=\"" << top << "\" y2=\""
            << top + plotHeight << "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
        out << "<circle cx=\"" << cx << "\" cy=\"" << top - 6 << "\" r=\"6\" fill=\"#34495e\">"
            << "<title>" << Escaped(plot.Changes()[i].second) << "</title></circle>\n";
        out << "<text x=\"" << cx << "\" y=\"" << top - 3
            << "\" text-anchor=\"middle\" font-size=\"8\" fill=\"white\">" << i + 1 << "</text>\n";
    }
    text(left, listTop, "start", "black",
         "<tspan font-weight=\"bold\">why the actuators changed</tspan>");
    for (size_t i = 0; i < listed; ++i) {
        text(left, listTop + 16.0 * static_cast<double>(i + 1), "start", "black",
             std::to_string(i + 1) + ".  " + Escaped(plot.Changes()[i].second));
    }
    if (plot.ChangeCount() > listed) {
        text(
            left + 400, listTop, "start", "#555",
            "(" + std::to_string(plot.ChangeCount() - listed) + " more in the CSV and JSON lines)");
    }
    out << "</svg>\n";
}

}  // namespace

}  // namespace korvasim
