#include "agent/actuate/backlight.h"

#include <cstring>

#include "agent/actuate/backlight_copy.h"
#include "agent/actuate/backlight_plan.h"
#include "agent/core/app.h"
#include "platform/display_control.h"

namespace {

// One get, or a get and a set of Enabled and Level, through a component object and a
// session of its own; neither outlives the call. 1 when every step succeeded.
BOOL TransferBacklightRecord(BacklightRecord& record, bool write, DWORD enabled, DWORD level) {
    IDisplayControl* control = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DisplayControlServer, nullptr, CLSCTX_SERVER,
                                IID_IDisplayControl, reinterpret_cast<void**>(&control)))) {
        return FALSE;
    }
    DWORD session = 0;
    DWORD detail = 0;
    if (FAILED(control->OpenSession(&session, &detail))) {
        control->Release();
        return FALSE;
    }
    BOOL done = FALSE;
    // A set always starts from the record as the component holds it, so the fields the
    // agent does not know go back unchanged; never after a get that failed.
    if (SUCCEEDED(control->GetDataBlock(session, kBacklightDataKind, &kBacklightDataId,
                                        kBacklightRecordSize, &record, &detail))) {
        if (!write) {
            done = TRUE;
        } else {
            record.Enabled = enabled;
            record.Level = level;
            done = SUCCEEDED(control->SetDataBlock(session, kBacklightDataKind, &kBacklightDataId,
                                                   kBacklightRecordSize, &record, &detail))
                       ? TRUE
                       : FALSE;
        }
    }
    control->CloseSession(session, &detail);
    control->Release();
    return done;
}

// Leaves no usable copy of the user's values behind: the key goes, or, when it cannot
// (another program keeps a subkey under it), both values become the missing-value
// sentinel. A copy that stayed would be put back by every later release, over whatever
// the user has chosen since. Two separate writes, so that one failing write cannot leave
// both old values in place.
void DiscardCopy(HKEY key) {
    if (RegDeleteKeyW(HKEY_CURRENT_USER, kBacklightKey) == ERROR_SUCCESS) {
        return;
    }
    DWORD missing = kMissingBacklightValue;
    RegSetValueExW(key, kBacklightValue1, 0, REG_DWORD, reinterpret_cast<BYTE*>(&missing),
                   sizeof missing);
    RegSetValueExW(key, kBacklightValue2, 0, REG_DWORD, reinterpret_cast<BYTE*>(&missing),
                   sizeof missing);
}

// Whether the record reads as holding exactly these values; false when it cannot be read.
bool RecordHolds(DWORD enabled, DWORD level) {
    DWORD nowEnabled = 0;
    DWORD nowLevel = 0;
    return ReadBacklightSetting(&nowEnabled, &nowLevel) && nowEnabled == enabled &&
           nowLevel == level;
}

// Carries out a plan of the saving; answers m_BacklightSaving afterwards (`before` is its
// value now), the plan's when every step succeeded.
BOOL CarryOut(HKEY key, const BacklightPlan& plan, BOOL before) {
    if (plan.steps & BacklightStoreCopy) {
        // The user's values reach the registry before the saving is engaged, so a run
        // that ends while engaged leaves them for the next start to put back. Without
        // both on disk the saving is not engaged at all, and what did get written goes
        // again: beside an older value still in the key it would make a copy of two
        // different moments, which the next start would put back.
        DWORD enabled = plan.copyEnabled;
        DWORD level = plan.copyLevel;
        bool stored =
            RegSetValueExW(key, kBacklightValue1, 0, REG_DWORD, reinterpret_cast<BYTE*>(&enabled),
                           sizeof enabled) == ERROR_SUCCESS;
        stored = stored &&
                 RegSetValueExW(key, kBacklightValue2, 0, REG_DWORD,
                                reinterpret_cast<BYTE*>(&level), sizeof level) == ERROR_SUCCESS;
        if (!stored) {
            DiscardCopy(key);
            return before;
        }
    }
    if ((plan.steps & BacklightWriteRecord) &&
        !WriteBacklightSetting(plan.writeEnabled, plan.writeLevel)) {
        if (!(plan.steps & BacklightStoreCopy)) {
            // A release: the copy goes only once the user's values are back in the
            // record, so a restore that fails, or a process that ends before it, leaves
            // the copy for the next try. Still counted as engaged, so no engage stores
            // the saving values over the user's, and the callers try the release again.
            return TRUE;
        }
        if (RecordHolds(plan.copyEnabled, plan.copyLevel)) {
            // The write did not take effect. A copy kept now would be put back by the
            // next start over whatever the user picks meanwhile.
            DiscardCopy(key);
            return FALSE;
        }
        // The write may have taken effect: the record no longer shows the user's values
        // (the saving's, most likely) or cannot be read to tell. The copy stays and the
        // saving counts as engaged, so that no engage reads the saving's values and
        // stores them over the copy, and a release puts the user's values back.
        return TRUE;
    }
    if (plan.steps & BacklightDiscardCopy) {
        // Restored, or of no use: a copy left would be put back by a later release.
        DiscardCopy(key);
    }
    return plan.saving;
}

}  // namespace

BOOL ReadBacklightSetting(DWORD* enabled, DWORD* level) {
    BacklightRecord record;
    std::memset(&record, 0, sizeof record);
    if (!TransferBacklightRecord(record, false, 0, 0)) {
        return FALSE;
    }
    *enabled = record.Enabled;
    *level = record.Level;
    return TRUE;
}

BOOL WriteBacklightSetting(DWORD enabled, DWORD level) {
    BacklightRecord record;
    std::memset(&record, 0, sizeof record);
    return TransferBacklightRecord(record, true, enabled, level);
}

void CKORVAApp::SetBacklightSaving(BOOL release) {
    // Without the key there is nowhere to keep or find the user's values: skip it all,
    // so an engage cannot lose them and a release is tried again later.
    HKEY key = nullptr;
    if (RegCreateKeyW(HKEY_CURRENT_USER, kBacklightKey, &key) != ERROR_SUCCESS) {
        return;
    }
    BacklightFound found = {FALSE, 0, 0, StoredValue::Missing, StoredValue::Missing, 0, 0};
    if (!release) {
        found.recordRead = ReadBacklightSetting(&found.enabled, &found.level);
    } else {
        found.stored1 = QueryStoredValue(key, kBacklightValue1, &found.value1);
        found.stored2 = QueryStoredValue(key, kBacklightValue2, &found.value2);
    }
    // A plan without steps (an engage over a record it cannot keep, or a release that
    // cannot read the copy) leaves the flag as the plan says; the next evaluation or
    // closed tick tries again.
    m_BacklightSaving =
        CarryOut(key, PlanBacklightSaving(release, m_BacklightSaving, found), m_BacklightSaving);
    RegCloseKey(key);
}
