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

// What the listing meets, for a caller that tells what it could not list (korva-record);
// the agent watches nothing. For each member whose description was read, Described comes
// first with the description as the platform returned it (`bytes` long, its first null
// or its end ending the text); then, for a member that is not the software render
// adapter, one of the three outcomes of opening and querying it.
enum class AdapterEvent {
    NoDeviceSet,  // the device set could not be obtained (its error is the last error)
    Described,
    Listed,       // appended: the list's last entry
    OpenFailed,   // the display kernel did not open the adapter
    QueryFailed,  // its statistics could not be read
};
struct AdapterWatch {
    void (*seen)(void* context, AdapterEvent event, const BYTE* description, DWORD bytes);
    void* context;
};

// Rebuilds the list of hardware adapters; true when it holds at least one.
BOOL EnumerateAdapters(std::vector<AdapterInfo>& adapters, const AdapterWatch* watch = nullptr);

// True when a device description, as the platform returned it in a buffer of `bytes`
// bytes, reads exactly "Microsoft Basic Render Driver". The text ends at its first null
// or at the end of the buffer, whichever comes first; nothing past the buffer is read.
bool IsSoftwareRenderAdapter(const BYTE* description, DWORD bytes);
