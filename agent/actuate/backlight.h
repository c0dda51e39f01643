// The display backlight power saving through the outside component DisplayControlServer,
// and the per-user copy of the user's own values that guards it.
#pragma once

#include "platform/win.h"

// Under HKEY_CURRENT_USER; holds the copy of the user's values while one is kept, and
// is deleted when the copy goes. A key that cannot be deleted (another program keeps a
// subkey under it) stays, both its values then the missing-value marker.
constexpr const WCHAR* kBacklightKey = L"SOFTWARE\\Velmar\\Tarnis";
constexpr const WCHAR* kBacklightValue1 = L"BacklightValue1";  // Enabled as read
constexpr const WCHAR* kBacklightValue2 = L"BacklightValue2";  // Level as read
// What engaging writes into the record.
constexpr DWORD kSavingEnabled = 1;
constexpr DWORD kSavingLevel = 5;
// A stored value that reads as this counts as missing, as an absent value or one too
// long for four bytes does. A value that cannot be read for another reason (access
// refused, the system short of resources) is not missing: the copy is kept for a later
// release. A copy that must not be put back but cannot be deleted is made unusable by
// storing this in both values.
constexpr DWORD kMissingBacklightValue = 0xFFFFFFFF;

// Reads the record's Enabled and Level; 1 on success. The outputs are written only
// then. Creates and releases its own component object.
BOOL ReadBacklightSetting(DWORD* enabled, DWORD* level);

// Puts Enabled and Level into the record as the component holds it now, leaving its
// other fields alone; 1 when the component accepted the new record.
BOOL WriteBacklightSetting(DWORD enabled, DWORD level);
