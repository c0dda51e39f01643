#include "agent/actuate/backlight_copy.h"

#include "agent/actuate/backlight.h"

StoredValue QueryStoredValue(HKEY key, const WCHAR* name, DWORD* value) {
    *value = 0;
    DWORD size = sizeof *value;
    LSTATUS status =
        RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    return ClassifyStoredValue(status, *value);
}

StoredValue ClassifyStoredValue(LSTATUS status, DWORD value) {
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA) {
        return StoredValue::Missing;
    }
    if (status != ERROR_SUCCESS) {
        return StoredValue::Unreadable;
    }
    return value == kMissingBacklightValue ? StoredValue::Missing : StoredValue::Usable;
}
