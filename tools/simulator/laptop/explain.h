// Why the actuators changed, and why the gate was shut, in a person's words: from what the
// machine's journal shows was written and what the agent saw (its load figure against the
// thresholds, or the gate shutting). Nothing is said where nothing was written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/app.h"
#include "model/tick.h"
#include "model/tuning.h"
#include "sim/machine.h"

namespace korvasim {

class Explainer {
public:
    // `held` is what the agent's scheme holds before the agent starts.
    Explainer(const Thresholds& thresholds, float need, Profile held)
        : th_(thresholds), need_(need), heldProfile_(held) {}

    // A journal entry as it is made: the writes of the actuators are taken from it.
    void Heard(const sim::JournalEntry& e, sim::Machine& m);

    // Why the gate was shut at this tick.
    static std::string GateReason(const CKORVAApp& app, const TickRecord& t, DWORD console);

    // Fills the tick's causes and counts from the writes heard since the tick before;
    // `now` is the tick's moment, and `ticked` says a tick came before (the writes before
    // the first tick are the start-up's).
    void Explain(const CKORVAApp& app, TickRecord& t, uint64_t now, bool ticked);

private:
    void ExplainProfile(const CKORVAApp& app, TickRecord& t, uint64_t now, bool ticked);
    void ExplainBacklight(TickRecord& t, uint64_t now, bool ticked);
    void ExplainWait(TickRecord& t);

    Thresholds th_;
    float need_;
    // What the machine's journal showed since the tick before: the profile the agent's
    // scheme holds after each moment's writes, and each write of the backlight record
    // with whether it put the saving in.
    Profile heldProfile_;
    std::vector<std::pair<uint64_t, Profile>> profileWrites_;
    std::vector<std::pair<uint64_t, bool>> backlightWrites_;
    bool lastWaiting_ = false;
};

}  // namespace korvasim
