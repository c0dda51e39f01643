/*
 * Puts into words why the profile and the backlight changed, from the writes heard between ticks.
 * Heard notes what the machine holds at each actuator write, and Explain later sets these notes
 * against the tick's decision, fills in causes and counts, and empties both lists. Heard has to
 * run as the entry is made, because it reads the machine's state of that moment. The tick's
 * gateReason must be filled before Explain, which quotes it when the gate is shut.
 */
#include "laptop/explain.h"

#include <cstdio>

#include "agent/core/policy.h"
#include "laptop/schemes.h"
#include "model/text.h"
#include "sim/display_control_model.h"

namespace korvasim {

namespace {

std::string LoadText(const TickRecord& t) {
    char load[64];
    std::snprintf(load, sizeof load, "load %.1f", static_cast<double>(t.load));
    return load;
}

std::string ByText(const TickRecord& t) {
    return t.loadPid ? " (" + LoadHolderText(t.loadPid, t.loadProcess) + ")" : "";
}

std::string ThresholdText(const char* name, float value) {
    char buf[64];
    // %g drops trailing zeros, so a threshold of 20 reads "demote 20", while the load keeps one
    // decimal.
    std::snprintf(buf, sizeof buf, "%s %g", name, static_cast<double>(value));
    return std::string(buf);
}

void Join(std::string& to, const std::string& part) {
    // One tick can cover several writes; their causes are kept in the order of writing.
    to += (to.empty() ? "" : "; then ") + part;
}

std::string Earlier(uint64_t at, bool ticked) {
    char buf[96];
    // The moment is in milliseconds: 12500 gives "at 12.500 s, between ticks,". The callers add a
    // verb phrase that starts with a space, which also fits "start-up".
    std::snprintf(buf, sizeof buf, "at %.3f s, between ticks,", static_cast<double>(at) / 1000);
    return ticked ? std::string(buf) : std::string("start-up");
}

}  // namespace

void Explainer::Heard(const sim::JournalEntry& e, sim::Machine& m) {
    if (e.kind == "power.write.dc") {
        // After the last write of a moment the scheme holds what that moment wrote.
        const Profile profile = SchemeProfile(m);
        // Writes of one moment share an entry that each overwrites, so a scheme half way through a
        // profile's values is not taken for a change of its own.
        if (!profileWrites_.empty() && profileWrites_.back().first == e.time) {
            profileWrites_.back().second = profile;
        } else {
            profileWrites_.emplace_back(e.time, profile);
        }
    } else if (e.kind == "backlight.write") {
        // Read at once, since a later write would replace the record. Unlike the profile, every
        // write gets its own entry.
        const BacklightRecord& r = m.Model<sim::DisplayControlServer>().record;
        backlightWrites_.emplace_back(e.time, HoldsSavingValues(r.Enabled, r.Level));
    }
}

std::string Explainer::GateReason(const TickTrace& trace, const TickRecord& t) {
    std::string why;
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    // The two gates have opposite senses: a bit set in trace.gate is a reason for being shut,
    // while t.gate is true when the gate is open. Several reasons are joined with commas.
    if (trace.gate & GateNotOnBattery) {
        add(t.onMains ? "on mains" : "the agent has not yet heard that the mains went");
    }
    if (trace.gate & GateSchemeNotActive) {
        // The trace tells what the agent believed and the tick what the machine held. Where the
        // agent's scheme is in fact active, the agent's knowledge is merely behind.
        add(t.active == Scheme::kNone ? std::string("no scheme is active")
            : t.active == Scheme::kAgent
                ? std::string("the agent has not yet heard that its scheme is active")
                : std::string("the ") + SchemeName(t.active) +
                      " scheme is active, not the agent's");
    }
    // Closing is tested first, so that the session is given as a reason only once even if its gate
    // bit is set too.
    if (trace.closing) {
        add(trace.console == 0xFFFFFFFF
                ? std::string("the session left the console (no session at the console)")
                : "the session left the console (session " + std::to_string(trace.console) +
                      " is at the console)");
    } else if (trace.gate & GateSessionAway) {
        // The tick's first look at the console found another session or none, its last
        // the agent's: the two answers of one moment differ only when a call failed.
        add("the agent did not find its session at the console");
    }
    return why;
}

void Explainer::Explain(const TickTrace& trace, TickRecord& t, uint64_t now, bool ticked) {
    ExplainProfile(trace, t, now, ticked);
    ExplainBacklight(trace.decision, t, now, ticked);
    ExplainWait(t);
}

void Explainer::ExplainProfile(const TickTrace& trace, TickRecord& t, uint64_t now, bool ticked) {
    const LevelReason reason = trace.decision.levelReason;
    const float threshold = trace.decision.levelThreshold;
    const std::string load = LoadText(t), by = ByText(t);
    for (const auto& [at, profile] : profileWrites_) {
        // heldProfile_ carries over from tick to tick, so a switch is counted against the last
        // values held: from Power saver, writes giving Balanced and Balanced again count once.
        if (profile == heldProfile_) {
            continue;  // written again as it was: no change
        }
        heldProfile_ = profile;
        ++t.profileSwitches;
        std::string cause;
        // A write before the tick's moment cannot come from this tick's decision, so the decision
        // is not quoted for it.
        if (at < now) {
            cause = Earlier(at, ticked) +
                    (profile == Profile::kPowerSaver
                         ? std::string(" puts Power saver's profile in the agent's scheme")
                         : std::string(" leaves ") + ProfileName(profile) +
                               " values in the agent's scheme");
        } else if (profile == Profile::kBalanced && t.gate && reason == LevelReachedPromote) {
            // Reads like "load 62.0 reached promote 60", followed by the load's holder in brackets
            // if there is one.
            cause = load + " reached " + ThresholdText("promote", threshold) + by;
        } else if (profile == Profile::kPowerSaver && !t.gate) {
            cause = "gate shut: " + t.gateReason;
        } else if (profile == Profile::kPowerSaver && t.gate &&
                   (reason == LevelBelowFloor || reason == LevelFellBelowDemote)) {
            // Both reasons share levelThreshold, so the reason alone tells which name goes with
            // the number.
            cause = load + " fell below " +
                    ThresholdText(reason == LevelBelowFloor ? "the floor" : "demote", threshold) +
                    by;
        } else {
            // Values that the tick's decision does not account for, as failed writes
            // leave them: what was asked for and what the scheme holds.
            cause = std::string("the agent asked for ") +
                    (trace.boosted ? "Balanced's" : "Power saver's") +
                    " profile; the scheme holds " + ProfileName(profile) + " values";
        }
        Join(t.profileCause, cause);
    }
    // Without this the next tick would explain the same writes again, as earlier ones.
    profileWrites_.clear();
}

void Explainer::ExplainBacklight(const TickDecision& d, TickRecord& t, uint64_t now, bool ticked) {
    const std::string load = LoadText(t), by = ByText(t);
    for (const auto& [at, saving] : backlightWrites_) {
        // Counts every write, even one that repeats the values, whereas profileSwitches counts
        // only changes.
        ++t.backlightWrites;
        std::string cause;
        if (at < now) {
            cause = Earlier(at, ticked) +
                    (saving ? " writes the saving values"
                            : " puts back the user's values an earlier run saved");
        } else if (!t.gate) {
            // The shut gate comes before the load comparison, because the load does not explain a
            // write made while the gate is shut.
            cause = "gate shut: " + t.gateReason;
        } else if (d.backlightReason == BacklightBelowThreshold) {
            // An engage writes the saving's values: a record that holds others after it
            // did not take them.
            cause = load + " below " + ThresholdText("backlight", d.backlightThreshold) + by +
                    (saving ? "" : ", but the engage did not take");
        } else {
            cause = load + " reached " + ThresholdText("backlight", d.backlightThreshold) + by;
        }
        Join(t.backlightCause, cause);
    }
    backlightWrites_.clear();
}

// Demand at the need with no boost: said once, when it starts.
void Explainer::ExplainWait(TickRecord& t) {
    const bool waiting = t.gate && t.demand >= need_ && t.profile != Profile::kBalanced;
    // Only the first tick of a wait gets the text; the following ones leave noBoostCause as it
    // was.
    if (waiting && !lastWaiting_) {
        char buf[256];
        // At the high level the load has done its part and the scheme's values are what is
        // lacking; otherwise the smoothed load still trails the demand.
        if (t.level == LoadLevelHigh) {
            std::snprintf(buf, sizeof buf,
                          "demand %.1f at or above the need %g, and the level is high, but the "
                          "agent's scheme holds %s values",
                          static_cast<double>(t.demand), static_cast<double>(need_),
                          ProfileName(t.profile));
        } else {
            std::snprintf(buf, sizeof buf,
                          "demand %.1f at or above the need %g, but the smoothed load %.1f is "
                          "still below promote %g",
                          static_cast<double>(t.demand), static_cast<double>(need_),
                          static_cast<double>(t.load), static_cast<double>(promote_));
        }
        t.noBoostCause = buf;
    }
    // Stored on every tick, waiting or not, so that a wait that ends and starts again is told
    // anew. Skipping Explain for a tick could hide such a restart.
    lastWaiting_ = waiting;
}

}  // namespace korvasim
