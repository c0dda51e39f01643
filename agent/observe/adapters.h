// The graphics adapters the agent measures, listed once at start-up.
#pragma once

#include <vector>

#include "platform/win.h"

struct AdapterInfo {
    LUID AdapterLuid;
    UINT NodeCount;
};

// True when the display kernel's three entry points are bound.
BOOL BindKernelThunks();

// Rebuilds the list of hardware adapters; true when it holds at least one.
BOOL EnumerateAdapters(std::vector<AdapterInfo>& adapters);
