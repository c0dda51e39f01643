// The graphics adapters the agent measures, listed once at start-up.
#pragma once

#include <vector>

#include "platform/d3dkmt.h"
#include "platform/win.h"

struct AdapterInfo {
    LUID AdapterLuid;
    UINT NodeCount;
};

// The display kernel's entry points in gdi32, null until bound.
extern PFN_KMT_OPEN_ADAPTER_FROM_DEVICE_NAME g_pfnOpenAdapterFromDeviceName;
extern PFN_KMT_CLOSE_ADAPTER g_pfnCloseAdapter;
extern PFN_KMT_QUERY_STATISTICS g_pfnQueryStatistics;

// True when the display kernel's three entry points are bound.
BOOL BindKernelThunks();

// Rebuilds the list of hardware adapters; true when it holds at least one.
BOOL EnumerateAdapters(std::vector<AdapterInfo>& adapters);

// True when a device description, as the platform returned it in a buffer of `bytes`
// bytes, reads exactly "Microsoft Basic Render Driver". The text ends at its first null
// or at the end of the buffer, whichever comes first; nothing past the buffer is read.
bool IsSoftwareRenderAdapter(const BYTE* description, DWORD bytes);
