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
    std::snprintf(buf, sizeof buf, "%s %g", name, static_cast<double>(value));
    return std::string(buf);
}

void Join(std::string& to, const std::string& part) {
    to += (to.empty() ? "" : "; then ") + part;
}

std::string Earlier(uint64_t at, bool ticked) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "at %.3f s, between ticks,", static_cast<double>(at) / 1000);
    return ticked ? std::string(buf) : std::string("start-up");
}

}  // namespace

void Explainer::Heard(const sim::JournalEntry& e, sim::Machine& m) {
    if (e.kind == "power.write.dc") {
        // After the last write of a moment the scheme holds what that moment wrote.
        const Profile profile = SchemeProfile(m);
        if (!profileWrites_.empty() && profileWrites_.back().first == e.time) {
            profileWrites_.back().second = profile;
        } else {
            profileWrites_.emplace_back(e.time, profile);
        }
    } else if (e.kind == "backlight.write") {
        const BacklightRecord& r = m.Model<sim::DisplayControlServer>().record;
        backlightWrites_.emplace_back(e.time, r.Enabled == 1 && r.Level == 5);
    }
}

std::string Explainer::GateReason(const CKORVAApp& app, const TickRecord& t, DWORD console) {
    std::string why;
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    if (!app.m_OnBattery) {
        add(t.onMains ? "on mains" : "the agent has not yet heard that the mains went");
    }
    if (!app.m_OwnSchemeActive) {
        add(t.active == Scheme::kNone ? std::string("no scheme is active")
            : t.active == Scheme::kAgent
                ? std::string("the agent has not yet heard that its scheme is active")
                : std::string("the ") + SchemeName(t.active) +
                      " scheme is active, not the agent's");
    }
    if (console != app.m_SessionId) {
        add(console == 0xFFFFFFFF
                ? std::string("the session left the console (no session at the console)")
                : "the session left the console (session " + std::to_string(console) +
                      " is at the console)");
    }
    return why;
}

void Explainer::Explain(const CKORVAApp& app, TickRecord& t, uint64_t now, bool ticked) {
    ExplainProfile(app, t, now, ticked);
    ExplainBacklight(t, now, ticked);
    ExplainWait(t);
}

void Explainer::ExplainProfile(const CKORVAApp& app, TickRecord& t, uint64_t now, bool ticked) {
    const std::string load = LoadText(t), by = ByText(t);
    for (const auto& [at, profile] : profileWrites_) {
        if (profile == heldProfile_) {
            continue;  // written again as it was: no change
        }
        heldProfile_ = profile;
        ++t.profileSwitches;
        std::string cause;
        if (at < now) {
            cause = Earlier(at, ticked) +
                    (profile == Profile::kPowerSaver
                         ? std::string(" puts Power saver's profile in the agent's scheme")
                         : std::string(" leaves ") + ProfileName(profile) +
                               " values in the agent's scheme");
        } else if (profile == Profile::kBalanced && t.gate) {
            cause = load + " reached " + ThresholdText("promote", th_.promote) + by;
        } else if (profile == Profile::kPowerSaver && !t.gate) {
            cause = "gate shut: " + t.gateReason;
        } else if (profile == Profile::kPowerSaver && t.gate) {
            cause = load + " fell below " +
                    (t.load < kLoadFloor ? ThresholdText("the floor", kLoadFloor)
                                         : ThresholdText("demote", th_.demote)) +
                    by;
        } else {
            cause = std::string("the agent asked for ") +
                    (app.m_Boosted ? "Balanced's" : "Power saver's") +
                    " profile; the scheme holds " + ProfileName(profile) + " values";
        }
        Join(t.profileCause, cause);
    }
    profileWrites_.clear();
}

void Explainer::ExplainBacklight(TickRecord& t, uint64_t now, bool ticked) {
    const std::string load = LoadText(t), by = ByText(t);
    for (const auto& [at, saving] : backlightWrites_) {
        ++t.backlightWrites;
        std::string cause;
        if (at < now) {
            cause = Earlier(at, ticked) +
                    (saving ? " writes the saving values"
                            : " puts back the user's values an earlier run saved");
        } else if (saving) {
            cause = load + " below " + ThresholdText("backlight", th_.backlight) + by;
        } else if (!t.gate) {
            cause = "gate shut: " + t.gateReason;
        } else if (t.load < th_.backlight) {
            // Released although the policy asked for the saving: the engage failed, or the
            // record held a value that cannot be kept.
            cause = load + " below " + ThresholdText("backlight", th_.backlight) + by +
                    ", but the engage did not take";
        } else {
            cause = load + " reached " + ThresholdText("backlight", th_.backlight) + by;
        }
        Join(t.backlightCause, cause);
    }
    backlightWrites_.clear();
}

// Demand at the need with no boost: said once, when it starts.
void Explainer::ExplainWait(TickRecord& t) {
    const bool waiting = t.gate && t.demand >= need_ && t.profile != Profile::kBalanced;
    if (waiting && !lastWaiting_) {
        char buf[256];
        if (t.level == 2) {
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
                          static_cast<double>(t.load), static_cast<double>(th_.promote));
        }
        t.noBoostCause = buf;
    }
    lastWaiting_ = waiting;
}

}  // namespace korvasim
