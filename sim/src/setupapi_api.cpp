// The device installation functions under their Win32 names, over the graphics model.
#include <cstddef>
#include <cstring>

#include "sim/gpu_model.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "win32/kernel.h"
#include "win32/registry.h"
#include "win32/setupapi.h"

using sim::Graphics;
using sim::Machine;

namespace {

Graphics& G() {
    return Machine::Current().Model<Graphics>();
}
DWORD SelfPid() {
    return Machine::Current().Self().pid;
}

// The adapter behind a set member (1-based, as the records carry it), or null.
sim::GraphicsAdapter* Member(HDEVINFO set, ULONG_PTR member) {
    const std::vector<size_t>* members = G().DeviceSetMembers(set, SelfPid());
    if (!members || member == 0 || member > members->size()) {
        return nullptr;
    }
    return &G().adapters[(*members)[member - 1]];
}

std::wstring PathOf(sim::GraphicsAdapter* a) {
    return a ? a->devicePath : L"";
}

constexpr size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);

}  // namespace

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags) {
    if (SIM_ENTER("SetupDiGetClassDevsW", (ClassGuid ? sim::GuidText(*ClassGuid) : L"") +
                                              L" flags=" + sim::HexText(Flags))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<size_t> members;
    if ((Flags & DIGCF_DEVICEINTERFACE) && ClassGuid &&
        sim::SameGuid(*ClassGuid, Graphics::kDisplayAdapterInterface)) {
        for (size_t i = 0; i < G().adapters.size(); ++i) {
            if (G().adapters[i].present || !(Flags & DIGCF_PRESENT)) {
                members.push_back(i);
            }
        }
    }
    SetLastError(ERROR_SUCCESS);
    return G().NewDeviceSet(SelfPid(), members);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    if (SIM_ENTER("SetupDiEnumDeviceInterfaces", std::to_wstring(MemberIndex))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const std::vector<size_t>* members = G().DeviceSetMembers(DeviceInfoSet, SelfPid());
    if (!members) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!InterfaceClassGuid ||
        !sim::SameGuid(*InterfaceClassGuid, Graphics::kDisplayAdapterInterface) ||
        MemberIndex >= members->size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    DeviceInterfaceData->Reserved = MemberIndex + 1;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData) {
    ULONG_PTR member = DeviceInterfaceData ? DeviceInterfaceData->Reserved : 0;
    sim::GraphicsAdapter* a = Member(DeviceInfoSet, member);
    // A failure on demand stands for an interface that vanished between two calls: no
    // size is reported.
    if (SIM_ENTER("SetupDiGetDeviceInterfaceDetailW", PathOf(a))) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    if (!G().DeviceSetMembers(DeviceInfoSet, SelfPid())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        !a) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!a->present) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    DWORD need = static_cast<DWORD>(kPathOffset + (a->devicePath.size() + 1) * sizeof(WCHAR));
    if (!DeviceInterfaceDetailData) {
        if (DeviceInterfaceDetailDataSize != 0) {
            SetLastError(ERROR_INVALID_USER_BUFFER);
            return FALSE;
        }
        if (RequiredSize) {
            *RequiredSize = need;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The size field is read only in a buffer that can hold the record's fixed head.
    if (DeviceInterfaceDetailDataSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
        DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (RequiredSize) {
        *RequiredSize = need;
    }
    if (DeviceInterfaceDetailDataSize < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(DeviceInterfaceDetailData->DevicePath, a->devicePath.c_str(),
                (a->devicePath.size() + 1) * sizeof(WCHAR));
    if (DeviceInfoData) {
        std::memset(&DeviceInfoData->ClassGuid, 0, sizeof DeviceInfoData->ClassGuid);
        DeviceInfoData->DevInst = static_cast<DWORD>(member);
        DeviceInfoData->Reserved = member;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize) {
    sim::GraphicsAdapter* a = Member(DeviceInfoSet, DeviceInfoData ? DeviceInfoData->Reserved : 0);
    if (SIM_ENTER("SetupDiGetDeviceRegistryPropertyW", PathOf(a))) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    if (!G().DeviceSetMembers(DeviceInfoSet, SelfPid())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!a || !a->present) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    if (Property != SPDRP_DEVICEDESC || !a->hasDescription) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    size_t chars = a->description.size() + (a->descriptionTerminated ? 1 : 0);
    DWORD bytes = static_cast<DWORD>(chars * sizeof(WCHAR));
    if (RequiredSize) {
        *RequiredSize = bytes;
    }
    if (PropertyRegDataType) {
        *PropertyRegDataType = REG_SZ;
    }
    if (!PropertyBuffer && PropertyBufferSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!PropertyBuffer && a->sizeQuerySucceeds) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (PropertyBufferSize < bytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (bytes != 0) {
        std::memcpy(PropertyBuffer, a->description.c_str(), bytes);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("SetupDiDestroyDeviceInfoList", L"")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!G().DestroyDeviceSet(DeviceInfoSet, SelfPid())) {
        m.misuse.push_back("SetupDiDestroyDeviceInfoList of a set that is not open");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
