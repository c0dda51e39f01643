#include "agent/actuate/backlight.h"

#include <cstring>

#include "agent/actuate/backlight_copy.h"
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

    if (!release) {
        DWORD enabled = 0;
        DWORD level = 0;
        // A value of the record that reads as the missing-value marker cannot be kept
        // apart from a missing one once stored: the release would put nothing back and
        // the saving's values would stay. Such a record is not engaged over; the next
        // evaluation tries again, as after a failed read.
        if (!ReadBacklightSetting(&enabled, &level) || enabled == kMissingBacklightValue ||
            level == kMissingBacklightValue) {
            RegCloseKey(key);
            return;
        }
        // The user's values reach the registry before the saving is engaged, so a run
        // that ends while engaged leaves them for the next start to put back. Without
        // both on disk the saving is not engaged at all, and what did get written goes
        // again: beside an older value still in the key it would make a copy of two
        // different moments, which the next start would put back.
        bool stored =
            RegSetValueExW(key, kBacklightValue1, 0, REG_DWORD, reinterpret_cast<BYTE*>(&enabled),
                           sizeof enabled) == ERROR_SUCCESS;
        stored = stored &&
                 RegSetValueExW(key, kBacklightValue2, 0, REG_DWORD,
                                reinterpret_cast<BYTE*>(&level), sizeof level) == ERROR_SUCCESS;
        if (!stored) {
            DiscardCopy(key);
        } else if (WriteBacklightSetting(kSavingEnabled, kSavingLevel)) {
            m_BacklightSaving = TRUE;
        } else if (RecordHolds(enabled, level)) {
            // The write did not take effect. A copy kept now would be put back by the
            // next start over whatever the user picks meanwhile.
            DiscardCopy(key);
            m_BacklightSaving = FALSE;
        } else {
            // The write may have taken effect: the record no longer shows the user's
            // values (the saving's, most likely) or cannot be read to tell. The copy
            // stays and the saving counts as engaged, so that no engage reads the
            // saving's values and stores them over the copy, and a release puts the
            // user's values back.
            m_BacklightSaving = TRUE;
        }
        RegCloseKey(key);
        return;
    }

    DWORD enabled = 0;
    DWORD level = 0;
    StoredValue stored1 = QueryStoredValue(key, kBacklightValue1, &enabled);
    StoredValue stored2 = QueryStoredValue(key, kBacklightValue2, &level);
    if (stored1 == StoredValue::Missing || stored2 == StoredValue::Missing) {
        // Nothing usable to put back. A value left on its own is no copy now, but a
        // later engage that ended after its first write would pair it with a new one.
        DiscardCopy(key);
        m_BacklightSaving = FALSE;
    } else if (stored1 == StoredValue::Unreadable || stored2 == StoredValue::Unreadable) {
        // The copy stays, and the saving counts as engaged, as after a failed restore.
        m_BacklightSaving = TRUE;
    } else if (WriteBacklightSetting(enabled ? 1 : 0, level)) {
        // The copy goes only once the user's values are back in the record: a restore
        // that fails, or a process that ends before it, leaves the copy for the next try.
        // Once restored it must never be put back again.
        DiscardCopy(key);
        m_BacklightSaving = FALSE;
    } else {
        // Still counted as engaged, so no engage stores the saving values over the
        // user's, and the callers try the release again.
        m_BacklightSaving = TRUE;
    }
    RegCloseKey(key);
}
