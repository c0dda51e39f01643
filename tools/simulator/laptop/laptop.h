// The simulated laptop of one run and what the simulator watches on it: built as the
// scenario describes it (install), its events put on the machine's clock (schedule), and
// at every sampling tick the agent and the machine read (observe), the changes explained
// (explain) and handed on with the journal's events (events).
#pragma once

#include <optional>
#include <string>

#include "laptop/battery_feed.h"
#include "laptop/events.h"
#include "laptop/explain.h"
#include "laptop/observe.h"
#include "laptop/run.h"
#include "model/summary.h"

namespace korvasim {

class Laptop {
public:
    Laptop(const Scenario& s, const Overrides& o, const Hooks& h);
    Run Execute();

private:
    // laptop/schedule.cpp
    void Schedule();
    void ScheduleMachine();
    void ScheduleGaps();
    void ScheduleProcesses();
    void ScheduleOtherWork();
    void ScheduleFaults();
    void Note(double t, const std::string& text);
    // A sampling tick of the agent's has run.
    void Observe();
    // Once the simulated battery has run flat, the journal says so.
    void TellFlat();

    const Scenario& s_;
    const Hooks& hooks_;
    sim::Machine m_;
    Run run_;
    Summarizer summary_;
    BatteryFeed battery_;
    ProcessStarts starts_;
    std::optional<Explainer> explainer_;
    std::optional<EventStream> events_;
    bool observed_ = false;              // a tick came before
    bool flatTold_ = false;              // the battery's running flat is in the journal
    std::optional<double> asleepUntil_;  // set while a gap in a recording is replayed
};

}  // namespace korvasim
