// Device files and the performance counter under their Win32 names.
#include <cstring>
#include <memory>
#include <string>

#include "sim/device_model.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "win32/device.h"
#include "win32/kernel.h"

using sim::KorvaDevice;
using sim::Machine;

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
    Machine& m = Machine::Current();
    std::wstring name = lpFileName ? lpFileName : L"";
    if (SIM_ENTER("CreateFileW", name)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // This machine has no file system: only the driver's device can be opened.
    KorvaDevice& device = m.Model<KorvaDevice>();
    if (!sim::EqualNoCase(name, KorvaDevice::kPath) || !device.present) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    device.lastOpen = {dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes};
    ++device.opens;
    if (device.refuseOpen) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return m.handles.Add(std::make_shared<sim::DeviceObject>(), m.Self().pid);
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID, DWORD,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("DeviceIoControl", std::to_wstring(dwIoControlCode))) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (!m.handles.GetAs<sim::DeviceObject>(hDevice, m.Self().pid)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    KorvaDevice& device = m.Model<KorvaDevice>();
    if (!device.present) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    if (device.failControl) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (dwIoControlCode != KorvaDevice::kScaleControlCode) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!lpOutBuffer || nOutBufferSize < sizeof(DWORD)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpOutBuffer, &device.scale, sizeof(DWORD));
    if (lpBytesReturned) {
        *lpBytesReturned = sizeof(DWORD);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("QueryPerformanceCounter", L"")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = m.Model<sim::PerformanceCounter>().Read(m.Now());
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("QueryPerformanceFrequency", L"")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    const sim::PerformanceCounter& counter = m.Model<sim::PerformanceCounter>();
    // Without a high-resolution counter the platform answers 0 and fails.
    lpFrequency->QuadPart = counter.zeroFrequency ? 0 : counter.frequency;
    return counter.zeroFrequency ? FALSE : TRUE;
}
