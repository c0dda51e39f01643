// What an engage or a release of the backlight saving does, decided from what it read
// before acting: CKORVAApp::SetBacklightSaving carries the plan out, and the tuning
// sweep's replay takes from it what the saving leaves on a laptop where every call
// succeeds.
#pragma once

#include "agent/actuate/backlight_copy.h"
#include "platform/win.h"

// What the saving read before it acts: an engage reads the component's record, a release
// the per-user copy of the user's values. The other half is not looked at.
struct BacklightFound {
    BOOL recordRead;  // engage: the record could be read; then its Enabled and Level
    DWORD enabled, level;
    StoredValue stored1, stored2;  // release: the copy's two values, as QueryStoredValue tells
    DWORD value1, value2;
};

// The steps of a plan, as bits; when several are planned they are carried out in this
// order, each only once the one before it succeeded.
enum BacklightStep {
    BacklightStoreCopy = 1,    // the record's values as read into the per-user copy
    BacklightWriteRecord = 2,  // writeEnabled and writeLevel into the record
    BacklightDiscardCopy = 4,  // the copy goes, so that no later release puts it back
};

struct BacklightPlan {
    DWORD steps;                     // BacklightStep bits; none: nothing is touched
    DWORD copyEnabled, copyLevel;    // what BacklightStoreCopy stores
    DWORD writeEnabled, writeLevel;  // what BacklightWriteRecord writes
    BOOL saving;                     // m_BacklightSaving once every step has succeeded
};

// `saving` is m_BacklightSaving before the call. An engage stores the record's values and
// then writes the saving's; over a record one of whose values reads as the missing-value
// marker, or one that could not be read, it does nothing. A release puts back a usable
// copy (Enabled as 1 when the stored value is not 0) and then drops it; a copy with a
// missing value is dropped and nothing is written; a copy that could not be read stays,
// and the saving stays engaged.
BacklightPlan PlanBacklightSaving(BOOL release, BOOL saving, const BacklightFound& found);

// The record, the per-user copy and the flag, as far as the saving touches them.
struct BacklightState {
    DWORD enabled, level;  // the component's record
    BOOL copied;           // the per-user key holds both values of a copy
    DWORD value1, value2;
    BOOL saving;  // m_BacklightSaving
};

// What an engage's or a release's reads find in that state when every read succeeds.
BacklightFound FindBacklight(const BacklightState& state);

// The state a plan leaves when every step succeeds.
BacklightState AfterBacklightPlan(const BacklightState& state, const BacklightPlan& plan);
