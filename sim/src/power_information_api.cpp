// CallNtPowerInformation under its Win32 name: the battery's state and the processors'.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/processor_power.h"
#include "sim/battery_model.h"
#include "sim/kernel_objects.h"
#include "sim/processor_model.h"
#include "win32/power.h"

namespace {

NTSTATUS BatteryState(sim::Machine& m, PVOID OutputBuffer, ULONG OutputBufferLength) {
    if (!OutputBuffer || OutputBufferLength < sizeof(SYSTEM_BATTERY_STATE)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const sim::Battery::Answer a = m.Model<sim::Battery>().Read();
    SYSTEM_BATTERY_STATE s;
    std::memset(&s, 0, sizeof s);
    s.AcOnLine = m.Model<sim::PowerSupply>().acLineStatus == 1;
    s.BatteryPresent = a.present;
    s.Charging = a.charging;
    s.Discharging = a.discharging;
    s.MaxCapacity = a.fullMWh;
    s.RemainingCapacity = a.remainingMWh;
    s.Rate = !a.present ? 0 : a.rateMw ? static_cast<DWORD>(*a.rateMw) : BATTERY_UNKNOWN_RATE;
    s.EstimatedTime = 0xFFFFFFFFu;  // unknown
    if (a.discharging && a.rateMw && *a.rateMw < 0) {
        s.EstimatedTime = static_cast<DWORD>(std::min(
            4e9, static_cast<double>(a.remainingMWh) * 3600.0 / -static_cast<double>(*a.rateMw)));
    }
    if (a.present) {
        // The laptop's own alarm levels: 5 % and 10 % of a full charge.
        s.DefaultAlert1 = a.fullMWh / 20;
        s.DefaultAlert2 = a.fullMWh / 10;
    }
    std::memcpy(OutputBuffer, &s, sizeof s);
    return STATUS_SUCCESS;
}

// One record for each processor, or nothing: Windows since 7 (and Wine) refuse a buffer
// short of a record for every processor, and one that is missing.
NTSTATUS ProcessorState(sim::Machine& m, PVOID InputBuffer, PVOID OutputBuffer,
                        ULONG OutputBufferLength) {
    if (InputBuffer || !OutputBuffer || OutputBufferLength == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    sim::Processors& p = m.Model<sim::Processors>();
    if (OutputBufferLength / sizeof(PROCESSOR_POWER_INFORMATION) < p.count) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const ULONG mhz = p.CurrentMhz();
    // The processors the work keeps busy are the first ones, in no idle state; the others
    // sleep in the deepest there is.
    const auto busy = static_cast<unsigned>(std::ceil(p.BusyCores()));
    constexpr ULONG kDeepestIdleState = 2;
    auto* records = static_cast<PROCESSOR_POWER_INFORMATION*>(OutputBuffer);
    for (unsigned i = 0; i < p.count; ++i) {
        PROCESSOR_POWER_INFORMATION r;
        r.Number = i;
        r.MaxMhz = p.maxMhz;
        r.CurrentMhz = mhz;
        r.MhzLimit = p.maxMhz;  // no thermal throttling
        r.MaxIdleState = kDeepestIdleState;
        r.CurrentIdleState = i < busy ? 0 : kDeepestIdleState;
        std::memcpy(&records[i], &r, sizeof r);
    }
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                       ULONG, PVOID OutputBuffer, ULONG OutputBufferLength) {
    sim::Machine& m = sim::Machine::Current();
    if (SIM_ENTER("CallNtPowerInformation", std::to_wstring(InformationLevel))) {
        return STATUS_ACCESS_DENIED;
    }
    switch (InformationLevel) {
        case SystemBatteryState:
            return BatteryState(m, OutputBuffer, OutputBufferLength);
        case ProcessorInformation:
            return ProcessorState(m, InputBuffer, OutputBuffer, OutputBufferLength);
    }
    m.misuse.push_back("CallNtPowerInformation with a level the machine does not model");
    return STATUS_INVALID_PARAMETER;
}
