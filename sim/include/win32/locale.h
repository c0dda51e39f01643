// The user's language settings on the simulated machine.
#pragma once

#include "win32/types.h"

// Exported by kernel32 on the systems that have it; programs for older ones look it up
// by name (see sim::UserLocale).
LANGID WINAPI GetUserDefaultUILanguage();
