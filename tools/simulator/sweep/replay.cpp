#include "sweep/replay.h"

#include <cstdio>
#include <cstring>

#include "agent/actuate/backlight_plan.h"
#include "agent/actuate/power_guids.h"
#include "agent/actuate/profile.h"
#include "agent/core/policy.h"

namespace korvasim {

namespace {

// What the agent's scheme holds once a profile's writes all succeeded: the label the
// simulator gives the personality's battery defaults.
Profile ProfileLabel(const GUID& personality) {
    return SameGuid(personality, kBalancedScheme)     ? Profile::kBalanced
           : SameGuid(personality, kPowerSaverScheme) ? Profile::kPowerSaver
                                                      : Profile::kOther;
}

// The agent and what its actuators left on the laptop, as far as a tick shows them.
class Agent {
public:
    Agent(const Scenario& s, const Thresholds& th) : th_(th) {
        backlight_.enabled = s.backlightEnabled;
        backlight_.level = s.backlightLevel;
        backlight_.copied = s.savedBacklight ? TRUE : FALSE;
        backlight_.value1 = s.savedBacklight ? s.savedBacklight->first : 0;
        backlight_.value2 = s.savedBacklight ? s.savedBacklight->second : 0;
        // The start-up: the Power saver profile, then a release of whatever an earlier
        // run may have left engaged.
        Profile(FALSE);
        backlight_.saving = TRUE;
        Backlight(TRUE);
        switches_ = 0;  // the recorded run tells the start-up's (the installation's values)
    }

    // One sampling tick with the gate as the agent found it, the load figure its
    // evaluation made when open.
    void Tick(bool gate, float load) {
        const TickDecision d = gate ? DecideLoad(load, level_, backlight_.saving, th_.promote,
                                                 th_.demote, th_.backlight)
                                    : DecideRest(boosted_, backlight_.saving);
        if (d.profile != ProfileKeep) {
            Profile(d.profile == ProfileBoost ? TRUE : FALSE);
        }
        level_ = d.level;
        if (d.backlight != BacklightKeep) {
            Backlight(d.backlight == BacklightRelease ? TRUE : FALSE);
        }
    }

    // Fills the tick's agent-made fields, and takes the changes since the last one.
    void Show(TickRecord& t) {
        t.level = level_;
        t.profile = *profile_;
        t.backlightEnabled = backlight_.enabled;
        t.backlightLevel = backlight_.level;
        t.saved.reset();
        if (backlight_.copied) {
            t.saved = std::make_pair(backlight_.value1, backlight_.value2);
        }
        t.backlightSaving = t.saved && HoldsSavingValues(t.backlightEnabled, t.backlightLevel);
        t.profileSwitches = switches_;
        t.backlightWrites = writes_;
        switches_ = 0;
        writes_ = 0;
    }

private:
    // CKORVAApp::ApplyProcessorProfile's plan with every read and write succeeding: the
    // personality's defaults in the scheme; a change counts when the scheme then holds
    // other values than before (the simulator compares what it holds, moment by moment).
    void Profile(BOOL boost) {
        const ProfilePlan plan = PlanProcessorProfile(boost);
        const korvasim::Profile label = ProfileLabel(*plan.personality);
        if (profile_ != label) {
            ++switches_;
            profile_ = label;
        }
        boosted_ = plan.boosted;
    }

    // CKORVAApp::SetBacklightSaving's plan over what its reads find, every step of it
    // succeeding; each write of the record counts, as the machine's journal shows it.
    void Backlight(BOOL release) {
        const BacklightPlan plan =
            PlanBacklightSaving(release, backlight_.saving, FindBacklight(backlight_));
        if (plan.steps & BacklightWriteRecord) {
            ++writes_;
        }
        backlight_ = AfterBacklightPlan(backlight_, plan);
    }

    Thresholds th_;
    LoadLevel level_ = LoadLevelLow;
    BOOL boosted_ = FALSE;
    std::optional<korvasim::Profile> profile_;
    BacklightState backlight_{};
    int switches_ = 0, writes_ = 0;
};

// The tick as the recording shows it, with no agent-made field filled.
void Observed(const Recording& r, size_t i, TickRecord& t) {
    const Observation& o = r.observations[i];
    t.time = o.time;
    t.onMains = (o.flags & Observation::kOnMains) != 0;
    t.gate = (o.flags & Observation::kGate) != 0;
    t.asleep = (o.flags & Observation::kAsleep) != 0;
    t.load = o.load;
    t.demand = o.demand;
    t.gpuBusy = o.gpuBusy;
    t.active = static_cast<Scheme>(o.active);
    if (!r.battery.empty()) {
        t.batteryRateW = r.battery[i].rateW;
        t.batteryRemainingWh = r.battery[i].remainingWh;
        t.batteryFullWh = r.battery[i].fullWh;
    }
}

std::string At(double time) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f s", time);
    return buf;
}

}  // namespace

size_t Recording::Bytes() const {
    return sizeof *this + observations.capacity() * sizeof(Observation) +
           battery.capacity() * sizeof(BatteryObserved);
}

std::string FullPathReason(const Scenario& s) {
    if (!s.faults.empty()) {
        return "injected faults";
    }
    if (!s.agentSchemeInstalled) {
        return "no agent scheme";
    }
    if (!s.componentInstalled) {
        return "no backlight component";
    }
    return "";
}

std::string DifferingField(const TickRecord& a, const TickRecord& b) {
    // Bitwise for the figures: a NaN load must match a NaN load.
    auto same = [](auto x, auto y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    const std::pair<bool, const char*> fields[] = {
        {a.time == b.time, "time"},
        {a.onMains == b.onMains, "onMains"},
        {a.gate == b.gate, "gate"},
        {same(a.load, b.load), "load"},
        {a.level == b.level, "level"},
        {a.profile == b.profile, "profile"},
        {a.active == b.active, "active"},
        {a.backlightSaving == b.backlightSaving, "backlightSaving"},
        {a.backlightEnabled == b.backlightEnabled, "backlightEnabled"},
        {a.backlightLevel == b.backlightLevel, "backlightLevel"},
        {a.saved == b.saved, "saved"},
        {same(a.demand, b.demand), "demand"},
        {a.profileSwitches == b.profileSwitches, "profileSwitches"},
        {a.backlightWrites == b.backlightWrites, "backlightWrites"},
        {a.asleep == b.asleep, "asleep"},
        {same(a.gpuBusy, b.gpuBusy), "gpuBusy"},
        {a.batteryRateW == b.batteryRateW, "batteryRateW"},
        {a.batteryRemainingWh == b.batteryRemainingWh, "batteryRemainingWh"},
        {a.batteryFullWh == b.batteryFullWh, "batteryFullWh"},
    };
    for (const auto& [equal, name] : fields) {
        if (!equal) {
            return name;
        }
    }
    return "";
}

namespace {

// A run's recording as its ticks come, replayed alongside under the run's own thresholds:
// a replay that does not give exactly the ticks the run made stands in for no run.
class RunRecorder {
public:
    RunRecorder(const Scenario& scenario, const Overrides& overrides)
        : scenario_(scenario), agent_(scenario, TuningInForce(scenario, overrides).Held()) {
        r_.fullBecause = FullPathReason(scenario);
    }

    void Tick(const TickRecord& t) {
        if (!r_.fullBecause.empty() || !Recordable(t)) {
            return;  // nothing more to record
        }
        const bool first = r_.observations.empty();
        Keep(t);
        if (!t.asleep) {
            agent_.Tick(t.gate, t.load);
        }
        Observed(r_, r_.observations.size() - 1, replayed_);
        agent_.Show(replayed_);
        if (first) {
            r_.startupSwitches = t.profileSwitches - replayed_.profileSwitches;
            replayed_.profileSwitches = t.profileSwitches;
        }
        const std::string field = DifferingField(t, replayed_);
        if (!field.empty() || r_.startupSwitches < 0) {
            Mismatch("its replay differs from the run at " + At(t.time) + " in " +
                     (field.empty() ? std::string("profileSwitches") : field));
        }
    }

    Recording Finish() {
        if (!r_.fullBecause.empty()) {
            r_.observations = {};  // no replay will read them
            r_.battery = {};
        }
        r_.observations.shrink_to_fit();
        r_.battery.shrink_to_fit();  // kept for the sweep's length: no slack from growing
        return std::move(r_);
    }

private:
    void Mismatch(const std::string& why) {
        if (r_.fullBecause.empty()) {
            r_.fullBecause = why;
        }
    }

    // Whether a replay can stand in for the tick; if not, why goes to the recording.
    bool Recordable(const TickRecord& t) {
        const double last = r_.observations.empty() ? 0.0 : r_.observations.back().time;
        if (!(t.time > last)) {
            // Writes of one moment count as one change: the start-up's and a tick's, or
            // two ticks', cannot be told apart.
            Mismatch("a tick at " + At(t.time) + " shares its moment with the start-up or a tick");
            return false;
        }
        const bool reads = t.batteryRateW || t.batteryRemainingWh || t.batteryFullWh;
        if (reads && scenario_.battery) {
            // The draw a simulated battery reports follows the agent's state.
            Mismatch("the simulated battery's readings at " + At(t.time) +
                     ", which follow the agent's state");
            return false;
        }
        if (reads && !readings_) {
            readings_ = true;  // the ticks before had none
            r_.battery.resize(r_.observations.size());
        }
        return true;
    }

    // What the tick showed that no threshold changes.
    void Keep(const TickRecord& t) {
        Observation o{t.time,
                      t.gpuBusy,
                      t.load,
                      t.demand,
                      static_cast<uint8_t>((t.onMains ? Observation::kOnMains : 0) |
                                           (t.gate ? Observation::kGate : 0) |
                                           (t.asleep ? Observation::kAsleep : 0)),
                      static_cast<uint8_t>(t.active)};
        r_.observations.push_back(o);
        if (readings_) {
            r_.battery.push_back({t.batteryRateW, t.batteryRemainingWh, t.batteryFullWh});
        }
    }

    const Scenario& scenario_;
    Recording r_;
    Agent agent_;
    TickRecord replayed_;
    bool readings_ = false;  // some tick so far had a battery reading
};

}  // namespace

Recording RecordRun(const Scenario& scenario, const Overrides& overrides, const TickSink& tick) {
    RunRecorder recorder(scenario, overrides);
    Hooks hooks;
    hooks.ticks = TickMemory::kStreamed;
    hooks.journal = JournalMemory::kEmptied;
    hooks.summary = SummaryMemory::kSkipped;
    hooks.tick = [&](const TickRecord& t) {
        tick(t);
        recorder.Tick(t);
    };
    RunScenario(scenario, overrides, hooks);
    return recorder.Finish();
}

void Replay(const Recording& r, const Scenario& scenario, const Overrides& overrides,
            const TickSink& tick) {
    Agent agent(scenario, TuningInForce(scenario, overrides).Held());
    TickRecord t;
    bool first = true;
    for (size_t i = 0; i < r.observations.size(); ++i) {
        const Observation& o = r.observations[i];
        if (!(o.flags & Observation::kAsleep)) {
            agent.Tick((o.flags & Observation::kGate) != 0, o.load);
        }
        Observed(r, i, t);
        agent.Show(t);
        if (first) {
            t.profileSwitches += r.startupSwitches;
            first = false;
        }
        tick(t);
    }
}

namespace {

// A run in full whose ticks go only to `tick`: nothing of it is kept.
void RunInFull(const Scenario& scenario, const Overrides& overrides, const TickSink& tick) {
    Hooks hooks;
    hooks.ticks = TickMemory::kStreamed;
    hooks.journal = JournalMemory::kEmptied;
    hooks.summary = SummaryMemory::kSkipped;
    hooks.tick = tick;
    RunScenario(scenario, overrides, hooks);
}

}  // namespace

std::string FastRuns::FromRecording(const Recording& recording, const Scenario& scenario,
                                    const Overrides& overrides, const TickSink& tick) {
    if (!recording.fullBecause.empty()) {
        RunInFull(scenario, overrides, tick);
        return kFullPrefix + recording.fullBecause;
    }
    Replay(recording, scenario, overrides, tick);
    return kReplayed;
}

std::string FastRuns::Run(const Scenario& scenario, const Overrides& overrides,
                          const TickSink& tick) {
    if (!enabled_) {
        RunInFull(scenario, overrides, tick);
        return std::string(kFullPrefix) + "replays turned off";
    }
    for (const Held& held : adopted_) {
        if (held.scenario == &scenario && held.sampling == SamplingOf(overrides)) {
            return FromRecording(held.recording, scenario, overrides, tick);
        }
    }
    if (recording_ && scenario_ == &scenario && sampling_ == SamplingOf(overrides)) {
        return FromRecording(*recording_, scenario, overrides, tick);
    }
    recording_.reset();  // one at a time: the memory of a week's recording, not of a sweep's
    recording_ = RecordRun(scenario, overrides, tick);
    scenario_ = &scenario;
    sampling_ = SamplingOf(overrides);
    return recording_->fullBecause.empty() ? kRecorded : kFullPrefix + recording_->fullBecause;
}

void FastRuns::Adopt(const Scenario& scenario, const Overrides& overrides, Recording recording) {
    adopted_.push_back({&scenario, SamplingOf(overrides), std::move(recording)});
}

}  // namespace korvasim
