// The ticks, the events and the summary as JSON lines.
#include <nlohmann/json.hpp>

#include "report/outputs.h"
#include "model/text.h"

namespace korvasim {

namespace {

// Bytes that are not UTF-8 (a name read from another system) become U+FFFD rather than
// stopping the output.
std::string Dump(const nlohmann::json& j) {
    // The -1 turns indentation off, which keeps each object on one line as the format needs; line
    // breaks inside strings are escaped. The false leaves non-ASCII characters as they are.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Events and ticks are written in the order they arrive, with nothing held back; the summary comes
// from the finished run and is therefore the last line. Each object's "type" tells a reader which
// kind it is.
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
        // A braced pair of plain values becomes a JSON array, so "backlight" and "saved" are
        // two-element lists, while pairs that start with a key build objects. "saved" and
        // "load_set_by" are always present, and are null when nothing is saved or the load pid is
        // 0.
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
        // The causes are left out when empty, so a reader must not expect these keys on every
        // tick. The gate's reason goes by the gate instead: it is there whenever the gate is
        // false, even if its text is empty.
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
        // Started as an array so that a run without load holders gives [] and not null.
        json holders = json::array();
        for (const LoadHolder& h : s.loadHolders) {
            holders.push_back({{"pid", h.pid}, {"name", h.name}, {"seconds", h.seconds}});
        }
        json summary = {{"type", "summary"},
                        {"duration", s.duration},
                        {"on_battery_gate_open", s.onBatteryGateOpen},
                        {"boosted", s.boosted},
                        {"backlight_engaged", s.backlightEngaged},
                        {"profile_switches", s.profileSwitches},
                        {"backlight_writes", s.backlightWrites},
                        {"boost_delays", s.boostDelays},
                        {"load_holders", holders},
                        {"exit_code", s.exitCode}};
        // Present only when the run recorded such a time; its absence is the sign that it did not.
        if (s.batteryFlatAt) {
            summary["battery_flat_at"] = *s.batteryFlatAt;
        }
        out_ << Dump(summary) << "\n";
    }

private:
    std::ostream& out_;
};

}  // namespace

std::unique_ptr<RunWriter> JsonLinesWriter(std::ostream& out) {
    return std::make_unique<JsonLines>(out);
}

void WriteJsonLines(std::ostream& out, const Run& run) {
    Replay(run, *JsonLinesWriter(out));
}

}  // namespace korvasim
