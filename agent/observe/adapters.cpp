#include "agent/observe/adapters.h"

#include <cstring>

#include "platform/layouts.h"

PFN_KMT_OPEN_ADAPTER_FROM_DEVICE_NAME g_pfnOpenAdapterFromDeviceName = nullptr;
PFN_KMT_CLOSE_ADAPTER g_pfnCloseAdapter = nullptr;
PFN_KMT_QUERY_STATISTICS g_pfnQueryStatistics = nullptr;

namespace {

// {1CA05180-A699-450A-9A0C-DE4FBE3DDD89}
const GUID kDisplayAdapterInterface = {
    0x1CA05180, 0xA699, 0x450A, {0x9A, 0x0C, 0xDE, 0x4F, 0xBE, 0x3D, 0xDD, 0x89}};

// The platform's software render adapter: it draws on the processor and has no
// engines of its own to measure.
const WCHAR kSoftwareRenderAdapter[] = L"Microsoft Basic Render Driver";

template <class Fn>
Fn Bind(HMODULE module, const char* name) {
    // Through the one function type that converts to any other without a warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void Tell(const AdapterWatch* watch, AdapterEvent event, const BYTE* description = nullptr,
          DWORD bytes = 0) {
    if (watch) {
        watch->seen(watch->context, event, description, bytes);
    }
}

// Opens the adapter behind a device path, reads its node count and closes it again.
// Appends the adapter when both the open and the query succeed.
void ListAdapter(PCWSTR devicePath, std::vector<AdapterInfo>& adapters, const AdapterWatch* watch) {
    KmtOpenAdapterFromDeviceName open;
    std::memset(&open, 0, sizeof open);
    open.pDeviceName = devicePath;
    if (g_pfnOpenAdapterFromDeviceName(&open) < 0) {
        Tell(watch, AdapterEvent::OpenFailed);
        return;
    }
    KmtQueryStatistics query;
    std::memset(&query, 0, sizeof query);
    query.Type = kKmtQueryAdapter;
    query.AdapterLuid = open.AdapterLuid;
    if (g_pfnQueryStatistics(&query) >= 0) {
        AdapterInfo info;
        info.AdapterLuid = open.AdapterLuid;
        info.NodeCount = query.QueryResult.AdapterInformation.NodeCount;
        adapters.push_back(info);
        Tell(watch, AdapterEvent::Listed);
    } else {
        Tell(watch, AdapterEvent::QueryFailed);
    }
    // Whatever the query gave, no adapter handle outlives the listing.
    KmtCloseAdapter close;
    close.hAdapter = open.hAdapter;
    g_pfnCloseAdapter(&close);
}

enum class Description { Unread, SoftwareRender, Other };

// Reads the member's device description. A description that cannot be read cannot
// clear the adapter either, and the software render adapter must never be listed, so
// the caller drops such a member. An empty description is read, and is not that one.
Description ReadDescription(HDEVINFO set, SP_DEVINFO_DATA& device, const AdapterWatch* watch) {
    // Reset before every query: a query that fails for another reason than a short
    // buffer reports no size, and an earlier member's size must not stand in for it.
    DWORD size = 0;
    BOOL fits = SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr, nullptr,
                                                  0, &size);
    if (size == 0) {
        // Success with no bytes to read is an empty description; a failure without a
        // size leaves it unread.
        if (!fits) {
            return Description::Unread;
        }
        Tell(watch, AdapterEvent::Described);
        return Description::Other;
    }
    // A size call that succeeds and still reports bytes has copied none of them into no
    // buffer: the description is read like any other.
    BYTE* text = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
    if (!text) {
        return Description::Unread;
    }
    Description result = Description::Unread;
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, nullptr, text, size,
                                          nullptr)) {
        result =
            IsSoftwareRenderAdapter(text, size) ? Description::SoftwareRender : Description::Other;
        Tell(watch, AdapterEvent::Described, text, size);
    }
    LocalFree(text);
    return result;
}

// One member of the device set: its device path, its description and, unless it is the
// software render adapter, the adapter itself. Every failure drops only this member.
void ListMember(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface, std::vector<AdapterInfo>& adapters,
                const AdapterWatch* watch) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
    // An interface that vanished reports no size; a buffer that cannot hold the
    // record's fixed head must never be written to.
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return;
    }
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(LocalAlloc(LMEM_FIXED, size));
    if (!detail) {
        return;
    }
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device;
    std::memset(&device, 0, sizeof device);
    device.cbSize = sizeof device;
    if (SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, &size, &device)) {
        if (ReadDescription(set, device, watch) == Description::Other) {
            ListAdapter(detail->DevicePath, adapters, watch);
        }
    }
    LocalFree(detail);
}

}  // namespace

bool IsSoftwareRenderAdapter(const BYTE* description, DWORD bytes) {
    const DWORD length = sizeof kSoftwareRenderAdapter / sizeof(WCHAR) - 1;
    const DWORD chars = bytes / sizeof(WCHAR);
    DWORD i = 0;
    for (; i < chars; ++i) {
        WCHAR c;
        std::memcpy(&c, description + i * sizeof(WCHAR), sizeof c);
        if (c == 0) {
            break;
        }
        if (i >= length || c != kSoftwareRenderAdapter[i]) {
            return false;
        }
    }
    return i == length;
}

BOOL BindKernelThunks() {
    // gdi32 is a load-time library of the agent: it is looked up, never loaded here.
    HMODULE gdi32 = GetModuleHandleW(L"gdi32.dll");
    if (gdi32) {
        g_pfnOpenAdapterFromDeviceName =
            Bind<PFN_KMT_OPEN_ADAPTER_FROM_DEVICE_NAME>(gdi32, "D3DKMTOpenAdapterFromDeviceName");
        g_pfnCloseAdapter = Bind<PFN_KMT_CLOSE_ADAPTER>(gdi32, "D3DKMTCloseAdapter");
        g_pfnQueryStatistics = Bind<PFN_KMT_QUERY_STATISTICS>(gdi32, "D3DKMTQueryStatistics");
    }
    return g_pfnOpenAdapterFromDeviceName && g_pfnCloseAdapter && g_pfnQueryStatistics ? TRUE
                                                                                       : FALSE;
}

BOOL EnumerateAdapters(std::vector<AdapterInfo>& adapters, const AdapterWatch* watch) {
    if (!g_pfnOpenAdapterFromDeviceName || !g_pfnCloseAdapter || !g_pfnQueryStatistics) {
        return FALSE;
    }
    adapters.clear();
    HDEVINFO set = SetupDiGetClassDevsW(&kDisplayAdapterInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVICE_INTERFACE_DATA iface;
        std::memset(&iface, 0, sizeof iface);
        iface.cbSize = sizeof iface;
        for (DWORD index = 0;
             SetupDiEnumDeviceInterfaces(set, nullptr, &kDisplayAdapterInterface, index, &iface);
             ++index) {
            ListMember(set, iface, adapters, watch);
        }
        SetupDiDestroyDeviceInfoList(set);
    } else {
        Tell(watch, AdapterEvent::NoDeviceSet);
    }
    return adapters.empty() ? FALSE : TRUE;
}
