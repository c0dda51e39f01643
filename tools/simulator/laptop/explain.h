// Why the actuators changed, and why the gate was shut, in a person's words: from what the
// machine's journal shows was written and what the agent's trace says it saw and decided
// (the comparison that gave the level or the backlight request, or why the gate was
// shut). Nothing is said where nothing was written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/trace.h"
#include "model/tick.h"
#include "sim/machine.h"

namespace korvasim {

class Explainer {
public:
    // `promote` is the promotion threshold in force, `need` the demand at which a boost
    // is needed, `held` what the agent's scheme holds before the agent starts.
    Explainer(float promote, float need, Profile held)
        : promote_(promote), need_(need), heldProfile_(held) {}

    // A journal entry as it is made: the writes of the actuators are taken from it.
    void Heard(const sim::JournalEntry& e, sim::Machine& m);

    // Why the gate was shut at this tick: the trace's reasons, told against the machine.
    static std::string GateReason(const TickTrace& trace, const TickRecord& t);

    // Fills the tick's causes and counts from the writes heard since the tick before;
    // `now` is the tick's moment, and `ticked` says a tick came before (the writes before
    // the first tick are the start-up's).
    void Explain(const TickTrace& trace, TickRecord& t, uint64_t now, bool ticked);

private:
    void ExplainProfile(const TickTrace& trace, TickRecord& t, uint64_t now, bool ticked);
    void ExplainBacklight(const TickDecision& d, TickRecord& t, uint64_t now, bool ticked);
    void ExplainWait(TickRecord& t);

    float promote_;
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
