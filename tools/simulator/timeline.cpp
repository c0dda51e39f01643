#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent/core/policy.h"
#include "energy/power_model.h"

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

// Bytes that are not UTF-8 (a name read from another system) become U+FFFD rather than
// stopping the output.
std::string Dump(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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
        out_ << "    time s  power  gate     load   demand  level   profile      active       "
                "backlight  saved   tracked  load set by\n";
    }
    void OnEvent(const Event& e) override {
        out_ << Seconds(e.time) << "  * " << Printable(e.kind) << ": " << Printable(e.text) << "\n";
    }
    void OnTick(const TickRecord& t) override {
        const bool gateNews = !t.gate && t.gateReason != lastGate_;
        lastGate_ = t.gate ? "" : t.gateReason;
        std::string shown = Shown(t) + LoadHolderText(t.loadPid, t.loadProcess);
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

class Csv : public RunWriter {
public:
    Csv(std::ostream& out, const PowerModel* model) : out_(out), model_(model) {}
    void Start(const Run&) override {
        out_ << "time_s,on_mains,gate,load,level,profile,active_scheme,backlight_enabled,"
                "backlight_level,saved_enabled,saved_level,tracked,load_pid,load_process,demand,"
                "profile_cause,backlight_cause,gate_reason,no_boost_cause,battery_rate_w,"
                "modelled_draw_w\n";
    }
    void OnTick(const TickRecord& t) override {
        out_ << std::fixed << std::setprecision(3) << t.time << "," << t.onMains << "," << t.gate
             << "," << std::setprecision(4) << t.load << "," << t.level << "," << t.profile << ","
             << t.active << "," << t.backlightEnabled << "," << t.backlightLevel << ","
             << (t.saved ? std::to_string(t.saved->first) : "") << ","
             << (t.saved ? std::to_string(t.saved->second) : "") << "," << t.tracked << ","
             << (t.loadPid ? std::to_string(t.loadPid) : "") << "," << CsvField(t.loadProcess)
             << "," << t.demand << "," << CsvField(t.profileCause) << ","
             << CsvField(t.backlightCause) << "," << CsvField(t.gateReason) << ","
             << CsvField(t.noBoostCause) << "," << std::setprecision(3);
        if (t.batteryRateW) {
            out_ << *t.batteryRateW;
        }
        out_ << ",";
        if (std::optional<double> w =
                model_ && OnBattery(t) ? DrawW(*model_, StateOf(t)) : std::nullopt) {
            out_ << *w;
        }
        out_ << "\n";
    }

private:
    std::ostream& out_;
    const PowerModel* model_;
};

class JsonLines : public RunWriter {
public:
    explicit JsonLines(std::ostream& out) : out_(out) {}
    void OnEvent(const Event& e) override {
        out_ << Dump(nlohmann::json{
                    {"type", "event"}, {"time", e.time}, {"kind", e.kind}, {"text", e.text}})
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
               {"profile", ProfileName(t.profile)},
               {"active_scheme", SchemeName(t.active)},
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
        if (!t.noBoostCause.empty()) {
            j["no_boost_cause"] = t.noBoostCause;
        }
        out_ << Dump(j) << "\n";
    }
    void Finish(const Run& run) override {
        using nlohmann::json;
        const Summary& s = run.summary;
        json holders = json::array();
        for (const LoadHolder& h : s.loadHolders) {
            holders.push_back({{"pid", h.pid}, {"name", h.name}, {"seconds", h.seconds}});
        }
        out_ << Dump(json{{"type", "summary"},
                          {"duration", s.duration},
                          {"on_battery_gate_open", s.onBatteryGateOpen},
                          {"boosted", s.boosted},
                          {"backlight_engaged", s.backlightEngaged},
                          {"profile_switches", s.profileSwitches},
                          {"backlight_writes", s.backlightWrites},
                          {"boost_delays", s.boostDelays},
                          {"load_holders", holders},
                          {"exit_code", s.exitCode}})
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
            std::snprintf(buf, sizeof buf, "%.3f profile %s\n", t.time, ProfileName(t.profile));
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
    Profile profile_ = Profile::kOther;
    bool saving_ = false;
};

void DrawSvg(std::ostream& out, const Run& run, const PlotSeries& plot, const DrawPanel& panel);

class Svg : public RunWriter {
public:
    Svg(std::ostream& out, DrawPanelSource draw) : out_(out), draw_(std::move(draw)) {}
    void Start(const Run& run) override { plot_.emplace(run.summary.duration); }
    void OnTick(const TickRecord& t) override { plot_->Add(t); }
    void Finish(const Run& run) override {
        DrawSvg(out_, run, *plot_, draw_ ? draw_(run) : DrawPanel{});
    }

private:
    std::ostream& out_;
    DrawPanelSource draw_;
    std::optional<PlotSeries> plot_;
};

}  // namespace

std::unique_ptr<RunWriter> TimelineWriter(std::ostream& out, bool everyTick) {
    return std::make_unique<Timeline>(out, everyTick);
}
std::unique_ptr<RunWriter> CsvWriter(std::ostream& out, const PowerModel* model) {
    return std::make_unique<Csv>(out, model);
}
std::unique_ptr<RunWriter> JsonLinesWriter(std::ostream& out) {
    return std::make_unique<JsonLines>(out);
}
std::unique_ptr<RunWriter> SvgWriter(std::ostream& out, DrawPanelSource draw) {
    return std::make_unique<Svg>(out, std::move(draw));
}
std::unique_ptr<RunWriter> ActuatorsWriter(std::ostream& out) {
    return std::make_unique<Actuators>(out);
}

void PlotSeries::Add(const TickRecord& t) {
    for (int which = 0; which < 2; ++which) {
        const std::string& cause = which == 0 ? t.profileCause : t.backlightCause;
        if (cause.empty()) {
            continue;
        }
        if (changes_.size() < kListed) {
            changes_.emplace_back(
                t.time, which == 0 ? std::string("profile ") + ProfileName(t.profile) + ": " + cause
                                   : std::string("backlight ") +
                                         (t.backlightSaving ? "saving: " : "user: ") + cause);
        }
        ++changeCount_;
    }
    const float load = std::isfinite(t.load) ? t.load : 0.0f;
    maxLoad_ = std::max(maxLoad_, load);
    if (std::isfinite(t.demand)) {
        maxDemand_ = std::max(maxDemand_, t.demand);
    }
    if (OnBattery(t)) {
        if (t.batteryRateW && std::isfinite(*t.batteryRateW)) {
            maxReportedW_ = std::max(maxReportedW_, *t.batteryRateW);
        }
        const DrawState state = StateOf(t);
        auto& reach = gpuReach_[(state.balanced ? 2 : 0) + (state.saving ? 1 : 0)];
        if (!reach) {
            reach.emplace(state.gpuBusy, state.gpuBusy);
        }
        reach->first = std::min(reach->first, state.gpuBusy);
        reach->second = std::max(reach->second, state.gpuBusy);
    }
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

double PlotSeries::MaxModelledW(const PowerModel& m) const {
    double most = 0;
    for (size_t k = 0; k < gpuReach_.size(); ++k) {
        if (!gpuReach_[k]) {
            continue;
        }
        for (double gpu : {gpuReach_[k]->first, gpuReach_[k]->second}) {
            if (std::optional<double> w = DrawW(m, {gpu, k >= 2, k % 2 == 1})) {
                most = std::max(most, *w);
            }
        }
    }
    return most;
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
    // A run of a few seconds needs its milliseconds to say anything.
    const int digits = s.duration < 10 ? 3 : 1;
    std::snprintf(buf, sizeof buf,
                  " (%.*f s simulated)\n"
                  "  on battery with the gate open  %9.*f s  (%5.1f %%)\n"
                  "  boosted (Balanced profile)     %9.*f s  (%5.1f %%)\n"
                  "  backlight saving engaged       %9.*f s  (%5.1f %%)\n"
                  "  processor profile switches     %9d\n"
                  "  backlight engages and releases %9d\n",
                  s.duration < 10 ? 3 : 0, s.duration, digits, s.onBatteryGateOpen,
                  pct(s.onBatteryGateOpen), digits, s.boosted, pct(s.boosted), digits,
                  s.backlightEngaged, pct(s.backlightEngaged), s.profileSwitches,
                  s.backlightWrites);
    out << "summary of " << Printable(run.scenario) << buf;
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
            std::string who =
                Printable(LoadHolderText(s.loadHolders[i].pid, s.loadHolders[i].name));
            who.resize(std::max<size_t>(who.size(), 32), ' ');
            std::snprintf(buf, sizeof buf, " %9.1f s\n", s.loadHolders[i].seconds);
            out << "    " << who << buf;
        }
    }
    std::snprintf(buf, sizeof buf, "  agent ended with status %d%s\n", s.exitCode,
                  s.ended ? "" : " (did not end by itself)");
    out << buf;
}

void WriteCsv(std::ostream& out, const Run& run, const PowerModel* model) {
    Replay(run, *CsvWriter(out, model));
}

void WriteJsonLines(std::ostream& out, const Run& run) {
    Replay(run, *JsonLinesWriter(out));
}

void WriteActuators(std::ostream& out, const Run& run) {
    Replay(run, *ActuatorsWriter(out));
}

void WriteSvg(std::ostream& out, const Run& run, DrawPanelSource draw) {
    Replay(run, *SvgWriter(out, std::move(draw)));
}

namespace {

// A step of 1, 2 or 5 times a power of ten that cuts `range` into at most about `parts`.
double NiceStep(double range, int parts) {
    if (!(range > 0) || !std::isfinite(range)) {
        return 1;
    }
    const double rough = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= rough) {
            return m * power;
        }
    }
    return 10 * power;
}

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", std::abs(v) < 1e-9 ? 0.0 : v);
    return buf;
}

size_t Characters(const std::string& t) {
    return static_cast<size_t>(
        std::count_if(t.begin(), t.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Lines of at most `width` characters of printable text, broken at spaces where there
// are any.
std::vector<std::string> Wrapped(const std::string& text, size_t width) {
    auto length = Characters;
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(Printable(text));
    std::string word;
    while (words >> word) {
        // A word longer than a line is cut.
        while (length(word) > width) {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
            size_t cut = 0;
            for (size_t n = 0; cut < word.size() && n < width; ++n) {
                ++cut;
                while (cut < word.size() && (word[cut] & 0xC0) == 0x80) {
                    ++cut;
                }
            }
            lines.push_back(word.substr(0, cut));
            word.erase(0, cut);
        }
        if (!line.empty() && length(line) + 1 + length(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty() || lines.empty()) {
        lines.push_back(line);
    }
    return lines;
}

void DrawSvg(std::ostream& svg, const Run& run, const PlotSeries& plot, const DrawPanel& panel) {
    const std::vector<TickRecord> ticks = plot.Ticks();
    const double width = 1000, left = 100, right = 30, plotHeight = 260;
    const double inner = width - left - right;
    const double charWidth = 7;  // wide enough for the font's average character
    const size_t lineChars = static_cast<size_t>(inner / charWidth);
    const double span = std::max(run.summary.duration, 1e-9);
    // The time axis in milliseconds for a run shorter than a second, in hours for a
    // long one.
    const double unitScale = span < 1 ? 1000 : span >= 3 * 3600 ? 1.0 / 3600 : 1;
    const char* unit = span < 1 ? "ms" : span >= 3 * 3600 ? "h" : "s";
    auto timeText = [&](double t) {
        char buf[48];
        if (span < 1) {
            std::snprintf(buf, sizeof buf, "%.0f ms", t * 1000);
        } else {
            std::snprintf(buf, sizeof buf, "%.3f", t);
            std::string v = buf;
            v.erase(v.find_last_not_of('0') + 1);
            if (v.back() == '.') {
                v.pop_back();
            }
            return v + " s";
        }
        return std::string(buf);
    };

    // The actuators' changes, numbered on the plot and explained below it.
    const std::vector<std::pair<double, std::string>>& changes = plot.Changes();
    const size_t listed = changes.size();

    // Markers that would overlap (those of one moment above all) go in rows, in order.
    auto x = [&](double t) { return left + inner * t / span; };
    const double markerGap = 14;
    std::vector<size_t> row(listed);
    std::vector<double> rowEnd;
    for (size_t i = 0; i < listed; ++i) {
        const double cx = x(changes[i].first);
        size_t r = 0;
        while (r < rowEnd.size() && rowEnd[r] > cx - markerGap) {
            ++r;
        }
        if (r == rowEnd.size()) {
            rowEnd.push_back(cx);
        }
        rowEnd[r] = cx;
        row[i] = r;
    }
    const double markersTop = 30;
    const double top = markersTop + markerGap * static_cast<double>(rowEnd.size()) + 4;
    const double plotBottom = top + plotHeight;

    // The vertical scale: round gridlines over everything drawn.
    const Thresholds& th = run.thresholds;
    double highest = std::max({th.promote, th.demote, th.backlight, kLoadFloor, 1.0f});
    highest = std::max(
        {highest, static_cast<double>(plot.MaxLoad()), static_cast<double>(plot.MaxDemand())});
    const double yStep = NiceStep(highest * 1.05, 5);
    const double yMax = std::ceil(highest * 1.05 / yStep) * yStep;
    auto y = [&](double v) { return top + plotHeight * (1 - std::clamp(v, 0.0, yMax) / yMax); };
    auto until = [&](size_t i) {
        return i + 1 < ticks.size() ? ticks[i + 1].time : run.summary.duration;
    };

    std::ostringstream out;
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

    out << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    {
        const std::vector<std::string> title =
            Wrapped(run.scenario + ": GPU load over time", static_cast<size_t>(width / 8.5));
        out << "<text x=\"" << left << "\" y=\"18\" font-size=\"14\" font-weight=\"bold\">"
            << Escaped(title.front()) << (title.size() > 1 ? "…" : "") << "</text>\n";
    }

    // Gate-open periods behind the plot.
    spans([](const TickRecord& t) { return t.gate; },
          [&](const TickRecord& t, double x0, double w) {
              if (t.gate) {
                  out << "<rect x=\"" << x0 << "\" y=\"" << top << "\" width=\"" << w
                      << "\" height=\"" << plotHeight << "\" fill=\"#e8f4e8\"/>\n";
              }
          });
    for (int k = 0; k * yStep <= yMax + yStep / 2; ++k) {
        const double v = k * yStep;
        out << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << y(v)
            << "\" y2=\"" << y(v) << "\" stroke=\"#ddd\"/>\n";
        text(left - 6, y(v) + 4, "end", "black", Number(v));
    }
    const double tStep = NiceStep(span * unitScale, 8);
    for (int k = 0; k * tStep <= span * unitScale * (1 + 1e-9); ++k) {
        const double v = k * tStep;
        const double tx = x(v / unitScale);
        out << "<line x1=\"" << tx << "\" x2=\"" << tx << "\" y1=\"" << plotBottom << "\" y2=\""
            << plotBottom + 4 << "\" stroke=\"#888\"/>\n";
        text(tx, plotBottom + 16, "middle", "black", Number(v) + " " + unit);
    }
    out << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << inner << "\" height=\""
        << plotHeight << "\" fill=\"none\" stroke=\"#888\"/>\n";

    // Thresholds; those of one value share a label, and labels that would touch are
    // moved apart, in the order of their lines.
    struct Line {
        float value;
        std::string label;
        const char* color;
        const char* dash;
    };
    std::vector<Line> lines = {{th.promote, "promote", "#c0392b", "6,3"},
                               {th.demote, "demote", "#e67e22", "6,3"},
                               {th.backlight, "backlight", "#2980b9", "2,3"},
                               {kLoadFloor, "floor", "#7f8c8d", "1,3"}};
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.value > b.value; });
    struct Label {
        double y;
        std::string text;
        const char* color;
    };
    std::vector<Label> labels;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        out << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << y(l.value)
            << "\" y2=\"" << y(l.value) << "\" stroke=\"" << l.color << "\" stroke-dasharray=\""
            << l.dash << "\"/>\n";
        if (i > 0 && lines[i - 1].value == l.value) {
            labels.back().text.insert(labels.back().text.rfind(' '), " and " + l.label);
            continue;
        }
        labels.push_back({y(l.value) - 3, l.label + " " + Number(l.value), l.color});
    }
    for (size_t i = 1; i < labels.size(); ++i) {
        labels[i].y = std::max(labels[i].y, labels[i - 1].y + 13);
    }
    if (!labels.empty() && labels.back().y > plotBottom - 3) {
        const double up = labels.back().y - (plotBottom - 3);
        for (Label& l : labels) {
            l.y -= up;
        }
    }
    for (const Label& l : labels) {
        out << "<text x=\"" << width - right - 4 << "\" y=\"" << l.y
            << "\" text-anchor=\"end\" fill=\"" << l.color
            << "\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">" << l.text
            << "</text>\n";
    }

    // The demand and the load as steps: each tick's figure holds until the next tick.
    auto steps = [&](float TickRecord::*field, const char* color, double strokeWidth,
                     const char* dash) {
        if (ticks.empty()) {
            return;
        }
        out << "<polyline fill=\"none\" stroke=\"" << color << "\" stroke-width=\"" << strokeWidth
            << "\"" << (dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "")
            << " points=\"";
        for (size_t i = 0; i < ticks.size(); ++i) {
            const float f = ticks[i].*field;
            double v = std::isfinite(f) ? f : 0;
            out << x(ticks[i].time) << "," << y(v) << " " << x(until(i)) << "," << y(v) << " ";
        }
        out << "\"/>\n";
    };
    steps(&TickRecord::demand, "#95a5a6", 1, "3,2");
    steps(&TickRecord::load, "#2c3e50", 1.5, nullptr);

    // Bands: the mains, the active scheme, the level, the backlight saving and the
    // process start that set the load.
    const char* palette[] = {"#8e44ad", "#16a085", "#d35400", "#2c3e50",
                             "#c0392b", "#27ae60", "#2980b9", "#7f8c8d"};
    std::map<std::pair<uint64_t, uint32_t>, const char*> holderColor;
    for (const LoadHolder& h : run.summary.loadHolders) {
        holderColor.emplace(std::make_pair(h.instance, h.pid), palette[holderColor.size() % 8]);
    }
    const std::pair<const char*, const char*> schemeColors[] = {{"agent", "#27ae60"},
                                                                {"balanced", "#e67e22"},
                                                                {"power_saver", "#1abc9c"},
                                                                {"other", "#8e44ad"},
                                                                {"none", "#bdc3c7"}};
    const char* levelColors[] = {"#d5dbdb", "#f7dc6f", "#e74c3c"};
    const double bandTop = plotBottom + 30, bandHeight = 18;
    const char* bandNames[] = {"mains", "active scheme", "level", "backlight", "load set by"};
    for (int band = 0; band < 5; ++band) {
        double by = bandTop + band * (bandHeight + 8);
        text(left - 6, by + 13, "end", "black", bandNames[band]);
        auto color = [&](const TickRecord& t) -> const char* {
            switch (band) {
                case 0:
                    return t.onMains ? "#f39c12" : "#ecf0f1";
                case 1:
                    for (const auto& [name, c] : schemeColors) {
                        if (SchemeName(t.active) == std::string(name)) {
                            return c;
                        }
                    }
                    return "#34495e";
                case 2:
                    return levelColors[std::clamp(t.level, 0, 2)];
                case 3:
                    return t.backlightSaving ? "#2980b9" : "#ecf0f1";
                default: {
                    auto c = holderColor.find({t.loadInstance, t.loadPid});
                    return t.gate && t.loadPid && c != holderColor.end() ? c->second : "#ecf0f1";
                }
            }
        };
        spans(color, [&](const TickRecord& t, double x0, double w) {
            out << "<rect x=\"" << x0 << "\" y=\"" << by << "\" width=\"" << w << "\" height=\""
                << bandHeight << "\" fill=\"" << color(t) << "\">";
            if (band == 1) {
                out << "<title>" << Escaped(SchemeName(t.active)) << "</title>";
            } else if (band == 4 && t.gate && t.loadPid) {
                out << "<title>" << Escaped(LoadHolderText(t.loadPid, t.loadProcess)) << "</title>";
            }
            out << "</rect>\n";
        });
    }

    // The draw from the battery: what the battery reported where it reported a rate, the
    // power model's draw elsewhere on battery, and where neither is known, a shaded span.
    enum DrawKind { kOffBattery, kReported, kModelled, kDrawUnknown };
    auto drawOf = [&](const TickRecord& t) -> std::pair<DrawKind, double> {
        if (!OnBattery(t)) {
            return {kOffBattery, 0};
        }
        if (t.batteryRateW && std::isfinite(*t.batteryRateW)) {
            return {kReported, *t.batteryRateW};
        }
        if (panel.model) {
            if (std::optional<double> w = DrawW(*panel.model, StateOf(t))) {
                return {kModelled, *w};
            }
        }
        return {kDrawUnknown, 0};
    };
    const double drawTop = bandTop + 5 * (bandHeight + 8) + 22, drawHeight = 90;
    const double drawBottom = drawTop + drawHeight;
    double drawMost =
        std::max(plot.MaxReportedW(), panel.model ? plot.MaxModelledW(*panel.model) : 0);
    const double wStep = NiceStep(std::max(drawMost, 1.0) * 1.05, 3);
    const double wMax = std::ceil(std::max(drawMost, 1.0) * 1.05 / wStep) * wStep;
    auto yw = [&](double w) {
        return drawTop + drawHeight * (1 - std::clamp(w, 0.0, wMax) / wMax);
    };
    text(left, drawTop - 6, "start", "black",
         "<tspan font-weight=\"bold\">draw from the battery</tspan>");
    for (int k = 0; k * wStep <= wMax + wStep / 2; ++k) {
        const double v = k * wStep;
        out << "<line x1=\"" << left << "\" x2=\"" << width - right << "\" y1=\"" << yw(v)
            << "\" y2=\"" << yw(v) << "\" stroke=\"#eee\"/>\n";
        if (k > 0) {
            text(left - 6, yw(v) + 4, "end", "black", Number(v) + " W");
        }
    }
    // Where the draw is unknown, the model lacks a term one of those ticks needs.
    DrawState unknownNeeds;
    spans([&](const TickRecord& t) { return drawOf(t).first == kDrawUnknown; },
          [&](const TickRecord& t, double x0, double w) {
              if (drawOf(t).first == kDrawUnknown) {
                  out << "<rect x=\"" << x0 << "\" y=\"" << drawTop << "\" width=\"" << w
                      << "\" height=\"" << drawHeight << "\" fill=\"#f2d7d5\"/>\n";
              }
          });
    for (const TickRecord& t : ticks) {
        if (drawOf(t).first == kDrawUnknown) {
            const DrawState s = StateOf(t);
            unknownNeeds.gpuBusy = std::max(unknownNeeds.gpuBusy, s.gpuBusy);
            unknownNeeds.balanced = unknownNeeds.balanced || s.balanced;
            unknownNeeds.saving = unknownNeeds.saving || s.saving;
        }
    }
    bool drawn[4] = {false, false, false, false};
    for (DrawKind kind : {kModelled, kReported}) {
        std::string path;
        for (size_t i = 0; i < ticks.size(); ++i) {
            const auto [k, w] = drawOf(ticks[i]);
            if (k != kind) {
                continue;
            }
            const bool joined = i > 0 && drawOf(ticks[i - 1]).first == kind;
            path += (joined ? "L" : "M") + Number(x(ticks[i].time)) + "," + Number(yw(w)) + "H" +
                    Number(x(until(i)));
            drawn[kind] = true;
        }
        if (!path.empty()) {
            out << "<path fill=\"none\" stroke=\"" << (kind == kReported ? "#17202a" : "#e91e63")
                << "\" stroke-width=\"1.5\""
                << (kind == kModelled ? " stroke-dasharray=\"4,2\"" : "") << " d=\"" << path
                << "\"/>\n";
        }
    }
    for (const TickRecord& t : ticks) {
        drawn[drawOf(t).first] = true;
    }
    out << "<rect x=\"" << left << "\" y=\"" << drawTop << "\" width=\"" << inner << "\" height=\""
        << drawHeight << "\" fill=\"none\" stroke=\"#888\"/>\n";
    double figureY = drawBottom + 4;
    if (!drawn[kReported] && !drawn[kModelled] && !drawn[kDrawUnknown]) {
        text(left + inner / 2, drawTop + drawHeight / 2 + 4, "middle", "#555",
             "never on battery: nothing drawn from it");
    }
    if (drawn[kDrawUnknown]) {
        const std::string why =
            panel.model ? DrawUnknown(*panel.model, unknownNeeds) : "no power model";
        for (const std::string& part :
             Wrapped("draw unknown where shaded (no reported rate, and the power model lacks a "
                     "term): " +
                         why,
                     lineChars)) {
            figureY += 15;
            text(left, figureY, "start", "#922b21", Escaped(part));
        }
    }
    for (const std::string& line : panel.figures) {
        for (const std::string& part : Wrapped(line, lineChars)) {
            figureY += 15;
            text(left, figureY, "start", "black", Escaped(part));
        }
    }

    // The key, wrapped inside the canvas.
    struct Key {
        const char* color;
        std::string label;
    };
    std::vector<Key> keys = {{"#e8f4e8", "gate open"},
                             {"#2c3e50", "load (smoothed)"},
                             {"#95a5a6", "demand (unsmoothed)"},
                             {"#f39c12", "on mains"},
                             {"#d5dbdb", "level low"},
                             {"#f7dc6f", "medium"},
                             {"#e74c3c", "high"},
                             {"#2980b9", "backlight saving engaged"}};
    for (const auto& [name, c] : schemeColors) {
        bool used = false;
        for (const TickRecord& t : ticks) {
            used = used || SchemeName(t.active) == std::string(name);
        }
        if (used) {
            keys.push_back({c, std::string("scheme ") + name});
        }
    }
    for (const LoadHolder& h : run.summary.loadHolders) {
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, " (%.1f s)", h.seconds);
        keys.push_back({holderColor[{h.instance, h.pid}], LoadHolderText(h.pid, h.name) + seconds});
        if (keys.size() >= 8 + 5 + 8) {
            break;
        }
    }
    if (drawn[kReported]) {
        keys.push_back({"#17202a", "draw the battery reported"});
    }
    if (drawn[kModelled]) {
        keys.push_back({"#e91e63", "draw by the power model (no reported rate)"});
    }
    if (drawn[kDrawUnknown]) {
        keys.push_back({"#f2d7d5", "draw unknown"});
    }
    double keyY = figureY + 12;
    double kx = left;
    for (const Key& k : keys) {
        std::vector<std::string> parts = Wrapped(k.label, lineChars - 3);
        const std::string shown = parts.front() + (parts.size() > 1 ? "…" : "");
        const double w = 16 + charWidth * static_cast<double>(Characters(shown));
        if (kx > left && kx + w > width - right) {
            kx = left;
            keyY += 18;
        }
        out << "<rect x=\"" << kx << "\" y=\"" << keyY << "\" width=\"12\" height=\"12\" fill=\""
            << k.color << "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
        text(kx + 16, keyY + 11, "start", "black", Escaped(shown));
        kx += w + 12;
    }

    // Numbered markers over the plot at each change of an actuator.
    for (size_t i = 0; i < listed; ++i) {
        const double cx = x(changes[i].first);
        const double cy = markersTop + markerGap * static_cast<double>(row[i]) + 6;
        out << "<line x1=\"" << cx << "\" x2=\"" << cx << "\" y1=\"" << cy + 6 << "\" y2=\""
            << plotBottom << "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";
        out << "<circle cx=\"" << cx << "\" cy=\"" << cy << "\" r=\"6\" fill=\"#34495e\">"
            << "<title>" << Escaped("at " + timeText(changes[i].first) + ", " + changes[i].second)
            << "</title></circle>\n";
        out << "<text x=\"" << cx << "\" y=\"" << cy + 3
            << "\" text-anchor=\"middle\" font-size=\"8\" fill=\"white\">" << i + 1 << "</text>\n";
    }
    double ly = keyY + 40;
    text(left, ly, "start", "black",
         "<tspan font-weight=\"bold\">why the actuators changed</tspan>");
    if (plot.ChangeCount() > listed) {
        text(
            width - right, ly, "end", "#555",
            "(" + std::to_string(plot.ChangeCount() - listed) + " more in the CSV and JSON lines)");
    }
    for (size_t i = 0; i < listed; ++i) {
        const std::string head =
            std::to_string(i + 1) + ". at " + timeText(changes[i].first) + ", ";
        // Lines after the first are indented by about three characters.
        std::vector<std::string> parts = Wrapped(head + changes[i].second, lineChars - 4);
        for (size_t k = 0; k < parts.size(); ++k) {
            ly += 16;
            text(left + (k ? 24 : 0), ly, "start", "black", Escaped(parts[k]));
        }
    }
    const double height = ly + 16;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << out.str() << "</svg>\n";
}

}  // namespace

}  // namespace korvasim
