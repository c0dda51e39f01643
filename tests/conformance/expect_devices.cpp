// The device installation functions as the adapter inventory uses them: the interfaces
// of the display adapter class, their paths and their devices' descriptions, each read
// with the two-call size protocol.
#include <cstring>
#include <vector>

#include "conformance/expectations.h"

namespace conformance {

namespace {

// {1CA05180-A699-450A-9A0C-DE4FBE3DDD89}
const GUID kDisplayAdapterInterface = {
    0x1CA05180, 0xA699, 0x450A, {0x9A, 0x0C, 0xDE, 0x4F, 0xBE, 0x3D, 0xDD, 0x89}};

void ExpectMember(Checks& c, HDEVINFO set, SP_DEVICE_INTERFACE_DATA& iface) {
    // First call: no buffer, the size the record needs.
    DWORD size = 0;
    CHECK(c, !SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr));
    CHECK_EQ(c, GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    if (!CHECK(c, size > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))) {
        return;
    }
    DWORD needed = size;
    // No buffer but a size: refused.
    CHECK(c, !SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, needed, &size, nullptr));
    CHECK_EQ(c, GetLastError(), ERROR_INVALID_USER_BUFFER);

    std::vector<BYTE> buffer(needed + 16, 0xCC);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The record's size field must hold the size of its fixed head.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) + 4;
    CHECK(c, !SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, &size, nullptr));
    CHECK_EQ(c, GetLastError(), ERROR_INVALID_USER_BUFFER);
    // One byte short: still too small, with the same size reported.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    size = 0;
    CHECK(c, !SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed - 1, &size, nullptr));
    CHECK_EQ(c, GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    CHECK_EQ(c, size, needed);
    // Second call with the size asked for: the path, ending in a null at the end of
    // the size given, and the device of the interface.
    SP_DEVINFO_DATA device;
    std::memset(&device, 0, sizeof device);
    device.cbSize = sizeof device;
    size = 0;
    if (!CHECK(c, SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, needed, &size, &device))) {
        return;
    }
    size_t chars =
        (needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    CHECK(c, chars > 1);
    CHECK_EQ(c, detail->DevicePath[chars - 1], 0);
    CHECK(c, detail->DevicePath[0] != 0);
    CHECK_EQ(c, buffer[needed], 0xCC);

    // The device description, read the same way.
    DWORD type = 0;
    size = 0;
    CHECK(c, !SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type, nullptr, 0,
                                                &size));
    CHECK_EQ(c, GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    if (!CHECK(c, size >= sizeof(WCHAR))) {
        return;
    }
    std::vector<BYTE> text(size + 8, 0xCC);
    DWORD second = 0;
    CHECK(c, SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type, text.data(),
                                               size, &second));
    CHECK_EQ(c, type, REG_SZ);
    CHECK_EQ(c, second, size);
    CHECK_EQ(c, text[size], 0xCC);
    // A device record whose size field is wrong is refused (with an error that is not
    // documented: Wine answers ERROR_INVALID_PARAMETER, older implementations
    // ERROR_INVALID_USER_BUFFER).
    SP_DEVINFO_DATA wrong = device;
    wrong.cbSize = sizeof wrong + 4;
    CHECK(c, !SetupDiGetDeviceRegistryPropertyW(set, &wrong, SPDRP_DEVICEDESC, &type, text.data(),
                                                size, nullptr));
}

}  // namespace

void ExpectDeviceInterfaces(Checks& c) {
    c.Area("device interfaces");
    HDEVINFO set = SetupDiGetClassDevsW(&kDisplayAdapterInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (!CHECK(c, set != INVALID_HANDLE_VALUE)) {
        return;
    }
    SP_DEVICE_INTERFACE_DATA iface;
    std::memset(&iface, 0, sizeof iface);
    // The record's size field must be set (the error is not documented; see above).
    CHECK(c, !SetupDiEnumDeviceInterfaces(set, nullptr, &kDisplayAdapterInterface, 0, &iface));
    iface.cbSize = sizeof iface;
    DWORD index = 0;
    for (; SetupDiEnumDeviceInterfaces(set, nullptr, &kDisplayAdapterInterface, index, &iface);
         ++index) {
        CHECK(c,
              std::memcmp(&iface.InterfaceClassGuid, &kDisplayAdapterInterface, sizeof(GUID)) == 0);
        ExpectMember(c, set, iface);
    }
    // The list ends with ERROR_NO_MORE_ITEMS; this machine has an adapter at least.
    CHECK_EQ(c, GetLastError(), ERROR_NO_MORE_ITEMS);
    CHECK(c, index >= 1);
    CHECK(c, SetupDiDestroyDeviceInfoList(set));
}

}  // namespace conformance
