// What one sampling tick saw and decided, left for the tools that watch the agent run
// (korva-sim reads it after every tick, instead of the agent's fields and instead of
// working the decisions out again). The agent never reads it back. Plain data written in
// place: a tick allocates nothing for it.
#pragma once

#include "agent/core/policy.h"
#include "platform/win.h"

struct TickTrace {
    DWORD tick;     // the tick's number, counted from 1 at start-up
    DWORD gate;     // GateReason bits; GateOpen when the tick sampled and evaluated
    DWORD console;  // the console session that the tick's end found
    BOOL closing;   // that session is not the agent's: the tick closed the agent's window
    float load;     // the load figure; 0 with the gate shut
    DWORD holder;   // the process id of the record that gave the figure; 0 when none did
    // The tick whose refresh added that record (ProcessRecord::FirstTick): a record stays
    // its process's while the id stays tracked, even after the id is given to another.
    DWORD holderSince;
    // The highest node-0 usage of the first adapter times the driver's scale, over the
    // records whose process the sampling could open: the demand the averages follow.
    float demand;
    DWORD tracked;  // records in the table after the tick
    TickDecision decision;
    BOOL boosted;          // m_Boosted after the tick
    BOOL backlightSaving;  // m_BacklightSaving after the tick
};
