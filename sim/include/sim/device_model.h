// The KORVA driver's device "\\.\KORVA" and the performance counter.
#pragma once

#include "sim/handles.h"
#include "sim/machine.h"

namespace sim {

class DeviceObject : public KernelObject {
public:
    const char* Kind() const override { return "Device"; }
};

// The device of the KORVA kernel driver. It answers control code 0x222804 with `scale`.
class KorvaDevice : public Model {
public:
    static constexpr const wchar_t* kPath = L"\\\\.\\KORVA";
    static constexpr DWORD kScaleControlCode = 0x222804;

    bool present = false;      // the driver is installed and running
    DWORD scale = 0;           // the value the control code answers
    bool refuseOpen = false;   // CreateFileW is denied (ERROR_ACCESS_DENIED)
    bool failControl = false;  // DeviceIoControl fails (ERROR_GEN_FAILURE)

    // The arguments of the last CreateFileW on the device, and how many were made.
    struct OpenArgs {
        DWORD access = 0;
        DWORD share = 0;
        DWORD disposition = 0;
        DWORD flags = 0;
    } lastOpen;
    uint64_t opens = 0;
};

// The performance counter: it runs with the virtual clock at `frequency` counts per
// second from a value it had when the machine started (a machine is never at 0).
class PerformanceCounter : public Model {
public:
    LONGLONG frequency = 10'000'000;
    LONGLONG atStart = 3'000'000'000LL;  // five minutes of uptime
    // QueryPerformanceFrequency answers 0 (the counter keeps running).
    bool zeroFrequency = false;
    LONGLONG Read(uint64_t nowMs) const {
        return atStart + static_cast<LONGLONG>(nowMs) * frequency / 1000;
    }
};

}  // namespace sim
