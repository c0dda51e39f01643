// Kernel services under their Win32 names.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/battery_model.h"
#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/text.h"
#include "sim/user_model.h"
#include "win32/kernel.h"
#include "win32/user.h"

using sim::Machine;

namespace sim {

bool ProcessObject::Signaled() const {
    Process* p = Machine::Current().FindProcess(pid);
    return !p || !p->alive;
}

std::shared_ptr<KernelObject> NamedObjects::Find(DWORD session, const std::wstring& name) {
    auto it = objects_.find({session, name});
    return it == objects_.end() ? nullptr : it->second.lock();
}

void NamedObjects::Add(DWORD session, const std::wstring& name,
                       std::shared_ptr<KernelObject> object) {
    objects_[{session, name}] = object;
}

HMODULE Modules::Load(const std::wstring& name) {
    std::wstring key = Lower(name);
    auto it = modules_.find(key);
    if (it != modules_.end()) {
        return it->second.handle;
    }
    HMODULE h = reinterpret_cast<HMODULE>(next_);
    next_ += 0x10000;
    modules_[key] = {h, {}};
    return h;
}

void Modules::Unload(const std::wstring& name) {
    modules_.erase(Lower(name));
}

void Modules::Export(const std::wstring& module, const std::string& name, FARPROC fn) {
    Load(module);
    modules_[Lower(module)].exports[name] = fn;
}

void Modules::RemoveExport(const std::wstring& module, const std::string& name) {
    auto it = modules_.find(Lower(module));
    if (it != modules_.end()) {
        it->second.exports.erase(name);
    }
}

HMODULE Modules::Find(const std::wstring& name) const {
    std::wstring key = Lower(name);
    // Without an extension the platform appends ".dll".
    if (key.find(L'.') == std::wstring::npos) {
        key += L".dll";
    }
    auto it = modules_.find(key);
    return it == modules_.end() ? nullptr : it->second.handle;
}

FARPROC Modules::Lookup(HMODULE module, const std::string& name) const {
    for (auto& m : modules_) {
        if (m.second.handle == module) {
            auto e = m.second.exports.find(name);  // export names are case-sensitive
            return e == m.second.exports.end() ? nullptr : e->second;
        }
    }
    return nullptr;
}

void PowerSupply::SetAcLine(BYTE status) {
    acLineStatus = status;
    Machine::Current().Model<Windows>().BroadcastTopLevel(WM_POWERBROADCAST,
                                                          PBT_APMPOWERSTATUSCHANGE, 0);
}

void PowerSupply::Resume() {
    Machine::Current().Model<Windows>().BroadcastTopLevel(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC,
                                                          0);
}

}  // namespace sim

DWORD WINAPI GetLastError() {
    return Machine::Current().Self().lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    Machine::Current().Self().lastError = dwErrCode;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("CloseHandle", L"")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!m.handles.Close(hObject, m.Self().pid)) {
        m.misuse.push_back("CloseHandle of a handle that is not open");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR lpName) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("CreateMutexW", lpName ? lpName : L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::shared_ptr<sim::KernelObject> object;
    bool existed = false;
    if (lpName && *lpName) {
        auto& named = m.Model<sim::NamedObjects>();
        object = named.Find(m.Self().sessionId, lpName);
        if (object && !std::dynamic_pointer_cast<sim::MutexObject>(object)) {
            SetLastError(ERROR_INVALID_HANDLE);  // the name belongs to another kind
            return nullptr;
        }
        existed = object != nullptr;
        if (!object) {
            object = std::make_shared<sim::MutexObject>();
            named.Add(m.Self().sessionId, lpName, object);
        }
    } else {
        object = std::make_shared<sim::MutexObject>();
    }
    HANDLE h = m.handles.Add(object, m.Self().pid);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

DWORD WINAPI GetCurrentProcessId() {
    SIM_ENTER("GetCurrentProcessId", L"");
    return Machine::Current().Self().pid;
}

HANDLE WINAPI GetCurrentProcess() {
    SIM_ENTER("GetCurrentProcess", L"");
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("ProcessIdToSessionId", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    sim::Process* p = m.FindLiveProcess(dwProcessId);
    if (!p || !pSessionId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pSessionId = p->sessionId;
    return TRUE;
}

DWORD WINAPI WTSGetActiveConsoleSessionId() {
    // The call has no error of its own: it answers 0xFFFFFFFF while no session is
    // attached to the console, as in the middle of a switch of users.
    if (SIM_ENTER("WTSGetActiveConsoleSessionId", L"")) {
        return 0xFFFFFFFF;
    }
    return Machine::Current().consoleSessionId;
}

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    Machine& m = Machine::Current();
    // The process, the rights asked for and whether child processes would inherit the
    // handle; only the first decides here, the detail shows the others.
    if (SIM_ENTER("OpenProcess", std::to_wstring(dwProcessId) + L" access=" +
                                     sim::HexText(dwDesiredAccess) + L" inherit=" +
                                     (bInheritHandle ? L"1" : L"0"))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    sim::Process* p = m.FindLiveProcess(dwProcessId);
    if (!p || dwProcessId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwDesiredAccess & p->deniedAccess) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return m.handles.Add(sim::MakeRecycled<sim::ProcessObject>(dwProcessId, dwDesiredAccess),
                         m.Self().pid);
}

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("GetSystemPowerStatus", L"")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::memset(lpSystemPowerStatus, 0, sizeof(SYSTEM_POWER_STATUS));
    lpSystemPowerStatus->ACLineStatus = m.Model<sim::PowerSupply>().acLineStatus;
    lpSystemPowerStatus->BatteryFlag = 255;
    lpSystemPowerStatus->BatteryLifePercent = 255;
    lpSystemPowerStatus->BatteryLifeTime = 0xFFFFFFFF;
    lpSystemPowerStatus->BatteryFullLifeTime = 0xFFFFFFFF;
    sim::Battery& battery = m.Model<sim::Battery>();
    if (!battery.Modelled()) {
        return TRUE;  // nothing is known of the battery
    }
    // The same state the battery query answers with.
    const sim::Battery::Answer a = battery.Read();
    if (!a.present) {
        lpSystemPowerStatus->BatteryFlag = 128;  // no system battery
        return TRUE;
    }
    if (a.fullMWh == 0) {
        return TRUE;
    }
    const double share = std::min(1.0, static_cast<double>(a.remainingMWh) / a.fullMWh);
    const auto percent = static_cast<BYTE>(std::lround(share * 100));
    BYTE flag = percent > 66 ? 1 : percent < 5 ? 4 : percent < 33 ? 2 : 0;
    if (a.charging) {
        flag |= 8;
    }
    lpSystemPowerStatus->BatteryFlag = flag;
    lpSystemPowerStatus->BatteryLifePercent = percent;
    if (a.discharging && a.rateMw && *a.rateMw < 0) {
        const double mw = -static_cast<double>(*a.rateMw);
        lpSystemPowerStatus->BatteryLifeTime =
            static_cast<DWORD>(std::min(4e9, a.remainingMWh * 3600.0 / mw));
        lpSystemPowerStatus->BatteryFullLifeTime =
            static_cast<DWORD>(std::min(4e9, a.fullMWh * 3600.0 / mw));
    }
    return TRUE;
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if (SIM_ENTER("LocalAlloc", L"")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Machine::Current().LocalAllocate(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    SIM_ENTER("LocalFree", L"");
    if (!hMem) {
        return nullptr;
    }
    if (!Machine::Current().LocalRelease(hMem)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    return nullptr;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    if (SIM_ENTER("GetModuleHandleW", lpModuleName ? lpModuleName : L"")) {
        SetLastError(126);  // ERROR_MOD_NOT_FOUND
        return nullptr;
    }
    HMODULE h = lpModuleName ? Machine::Current().Model<sim::Modules>().Find(lpModuleName)
                             : reinterpret_cast<HMODULE>(0x400000);
    if (!h) {
        SetLastError(126);
    }
    return h;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::string name = lpProcName ? lpProcName : "";
    if (SIM_ENTER("GetProcAddress", sim::Widen(name))) {
        SetLastError(127);  // ERROR_PROC_NOT_FOUND
        return nullptr;
    }
    FARPROC fn = Machine::Current().Model<sim::Modules>().Lookup(hModule, name);
    if (!fn) {
        SetLastError(127);
    }
    return fn;
}
