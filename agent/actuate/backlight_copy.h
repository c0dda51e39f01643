// The per-user copy of the user's backlight values, read as the agent reads it: by the
// agent's release, and by korva-record, which must tell a usable copy as the agent does.
#pragma once

#include "platform/win.h"

enum class StoredValue { Usable, Missing, Unreadable };

// One of the user's values from the stored copy. Absent, longer than four bytes or all
// bits set: missing. Any other failure (access refused, the system short of resources)
// tells nothing about the copy, which may still hold the only record of the value.
StoredValue QueryStoredValue(HKEY key, const WCHAR* name, DWORD* value);

// The same judgement of a read that answered `status` and, on success, `value`.
StoredValue ClassifyStoredValue(LSTATUS status, DWORD value);
