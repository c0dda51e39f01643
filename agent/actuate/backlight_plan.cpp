#include "agent/actuate/backlight_plan.h"

#include "agent/actuate/backlight.h"

BacklightPlan PlanBacklightSaving(BOOL release, BOOL saving, const BacklightFound& found) {
    BacklightPlan plan = {0, 0, 0, 0, 0, saving};
    if (!release) {
        // A value that reads as the missing-value marker cannot be kept apart from a
        // missing one once stored: the release would put nothing back and the saving's
        // values would stay.
        if (!found.recordRead || found.enabled == kMissingBacklightValue ||
            found.level == kMissingBacklightValue) {
            return plan;
        }
        plan.steps = BacklightStoreCopy | BacklightWriteRecord;
        plan.copyEnabled = found.enabled;
        plan.copyLevel = found.level;
        plan.writeEnabled = kSavingEnabled;
        plan.writeLevel = kSavingLevel;
        plan.saving = TRUE;
        return plan;
    }
    if (found.stored1 == StoredValue::Missing || found.stored2 == StoredValue::Missing) {
        // Nothing usable to put back. A value left on its own is no copy now, but a
        // later engage that ended after its first write would pair it with a new one.
        plan.steps = BacklightDiscardCopy;
        plan.saving = FALSE;
    } else if (found.stored1 == StoredValue::Unreadable ||
               found.stored2 == StoredValue::Unreadable) {
        // The copy may still hold the only record of the user's values.
        plan.saving = TRUE;
    } else {
        plan.steps = BacklightWriteRecord | BacklightDiscardCopy;
        plan.writeEnabled = found.value1 ? 1 : 0;
        plan.writeLevel = found.value2;
        plan.saving = FALSE;
    }
    return plan;
}

BacklightFound FindBacklight(const BacklightState& state) {
    BacklightFound found;
    found.recordRead = TRUE;
    found.enabled = state.enabled;
    found.level = state.level;
    found.value1 = state.copied ? state.value1 : 0;
    found.value2 = state.copied ? state.value2 : 0;
    found.stored1 =
        ClassifyStoredValue(state.copied ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, found.value1);
    found.stored2 =
        ClassifyStoredValue(state.copied ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, found.value2);
    return found;
}

BacklightState AfterBacklightPlan(const BacklightState& state, const BacklightPlan& plan) {
    BacklightState after = state;
    if (plan.steps & BacklightStoreCopy) {
        after.copied = TRUE;
        after.value1 = plan.copyEnabled;
        after.value2 = plan.copyLevel;
    }
    if (plan.steps & BacklightWriteRecord) {
        after.enabled = plan.writeEnabled;
        after.level = plan.writeLevel;
    }
    if (plan.steps & BacklightDiscardCopy) {
        after.copied = FALSE;
        after.value1 = 0;
        after.value2 = 0;
    }
    after.saving = plan.saving;
    return after;
}
