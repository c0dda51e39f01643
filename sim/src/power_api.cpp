// Power management under its Win32 names, and the power scheme model.
#include <cstring>
#include <vector>

#include "sim/kernel_objects.h"
#include "sim/power_model.h"
#include "sim/text.h"
#include "sim/user_model.h"
#include "win32/kernel.h"
#include "win32/power.h"
#include "win32/user.h"

using sim::Machine;
using sim::Power;

namespace sim {

namespace {
int CompareGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID));
}
}  // namespace

bool SettingKey::operator<(const SettingKey& o) const {
    int c = CompareGuid(subgroup, o.subgroup);
    return c != 0 ? c < 0 : CompareGuid(setting, o.setting) < 0;
}

bool Power::DefaultKey::operator<(const DefaultKey& o) const {
    int c = CompareGuid(personality, o.personality);
    return c != 0 ? c < 0 : key < o.key;
}

PowerScheme* Power::Find(const GUID& scheme) {
    for (auto& s : schemes) {
        if (SameGuid(s.guid, scheme)) {
            return &s;
        }
    }
    return nullptr;
}

PowerScheme& Power::AddScheme(const GUID& scheme, const std::wstring& name) {
    if (PowerScheme* s = Find(scheme)) {
        return *s;
    }
    schemes.push_back({scheme, name, {}, {}});
    return schemes.back();
}

std::optional<DWORD> Power::SettingValue(const GUID& scheme, const GUID& setting) const {
    for (auto& s : schemes) {
        if (!SameGuid(s.guid, scheme)) {
            continue;
        }
        bool onBattery = Machine::Current().Model<PowerSupply>().acLineStatus == 0;
        for (auto& [k, v] : onBattery ? s.dc : s.ac) {
            if (SameGuid(k.setting, setting)) {
                return v;
            }
        }
    }
    return std::nullopt;
}

void Power::Activate(const GUID& scheme) {
    Machine& m = Machine::Current();
    std::optional<GUID> before = active;
    active = scheme;
    m.journal.Add(m.Now(), "power.activate", Narrow(GuidText(scheme)));
    std::vector<GUID> changed;
    for (auto& [h, reg] : registrations) {
        (void)h;
        std::optional<DWORD> now = SettingValue(scheme, reg.setting);
        std::optional<DWORD> was = before ? SettingValue(*before, reg.setting) : std::nullopt;
        if (now && now != was) {
            changed.push_back(reg.setting);
        }
    }
    for (size_t i = 0; i < changed.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i; ++j) {
            seen = seen || SameGuid(changed[j], changed[i]);
        }
        if (!seen) {
            Notify(changed[i], *SettingValue(scheme, changed[i]));
        }
    }
}

void Power::Notify(const GUID& setting, DWORD value) {
    for (auto& [h, reg] : registrations) {
        if (SameGuid(reg.setting, setting)) {
            NotifyOne(h, value);
        }
    }
}

void Power::NotifyOne(HPOWERNOTIFY registration, DWORD value) {
    Machine& m = Machine::Current();
    auto it = registrations.find(registration);
    if (it == registrations.end()) {
        return;
    }
    HWND target = static_cast<HWND>(it->second.recipient);
    GUID setting = it->second.setting;
    m.At(m.Now(), [target, setting, value] {
        std::vector<unsigned char> record(sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD));
        auto* s = reinterpret_cast<POWERBROADCAST_SETTING*>(record.data());
        s->PowerSetting = setting;
        s->DataLength = sizeof(DWORD);
        std::memcpy(s->Data, &value, sizeof(DWORD));
        Machine::Current().Model<Windows>().Send(target, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                                                 reinterpret_cast<LPARAM>(s));
    });
}

void Power::OnProcessExit(Machine&, DWORD pid) {
    for (auto it = registrations.begin(); it != registrations.end();) {
        it = it->second.pid == pid ? registrations.erase(it) : std::next(it);
    }
}

}  // namespace sim

DWORD WINAPI PowerGetActiveScheme(HKEY, GUID** ActivePolicyGuid) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("PowerGetActiveScheme", L"")) {
        return ERROR_ACCESS_DENIED;
    }
    if (!ActivePolicyGuid) {
        return ERROR_INVALID_PARAMETER;
    }
    Power& p = m.Model<Power>();
    if (!p.active) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto* g = static_cast<GUID*>(m.LocalAllocate(sizeof(GUID), false));
    *g = *p.active;
    *ActivePolicyGuid = g;
    return ERROR_SUCCESS;
}

HPOWERNOTIFY WINAPI RegisterPowerSettingNotification(HANDLE hRecipient, LPCGUID PowerSettingGuid,
                                                     DWORD Flags) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("RegisterPowerSettingNotification",
                  PowerSettingGuid ? sim::GuidText(*PowerSettingGuid) : L"")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (!PowerSettingGuid || Flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
        !m.Model<sim::Windows>().Find(static_cast<HWND>(hRecipient))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    class Registration : public sim::KernelObject {
    public:
        const char* Kind() const override { return "PowerNotify"; }
    };
    // A handle-table entry, so that a registration never undone shows up at exit.
    HPOWERNOTIFY h = m.handles.Add(std::make_shared<Registration>(), m.Self().pid);
    Power& power = m.Model<Power>();
    power.registrations[h] = {hRecipient, *PowerSettingGuid, m.Self().pid};
    // Windows answers a registration at once with the setting's current value.
    if (power.active) {
        if (auto value = power.SettingValue(*power.active, *PowerSettingGuid)) {
            power.NotifyOne(h, *value);
        }
    }
    return h;
}

BOOL WINAPI UnregisterPowerSettingNotification(HPOWERNOTIFY Handle) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("UnregisterPowerSettingNotification", L"")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto& regs = m.Model<Power>().registrations;
    auto it = regs.find(Handle);
    if (it == regs.end() || it->second.pid != m.Self().pid) {
        m.misuse.push_back("UnregisterPowerSettingNotification of an unknown handle");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    regs.erase(it);
    m.handles.Close(Handle, m.Self().pid);
    return TRUE;
}
