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

bool OnBattery() {
    return Machine::Current().Model<PowerSupply>().acLineStatus == 0;
}

std::optional<DWORD> Lookup(const std::map<SettingKey, DWORD>& values, const GUID& subgroup,
                            const GUID& setting) {
    auto it = values.find({subgroup, setting});
    return it == values.end() ? std::nullopt : std::optional<DWORD>(it->second);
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

const PowerScheme* Power::Find(const GUID& scheme) const {
    return const_cast<Power*>(this)->Find(scheme);
}

PowerScheme& Power::AddScheme(const GUID& scheme, const std::wstring& name) {
    if (PowerScheme* s = Find(scheme)) {
        return *s;
    }
    schemes.push_back({scheme, name, {}, {}});
    return schemes.back();
}

std::optional<DWORD> Power::DcValue(const GUID& scheme, const GUID& subgroup,
                                    const GUID& setting) const {
    const PowerScheme* s = Find(scheme);
    return s ? Lookup(s->dc, subgroup, setting) : std::nullopt;
}

std::optional<DWORD> Power::AcValue(const GUID& scheme, const GUID& subgroup,
                                    const GUID& setting) const {
    const PowerScheme* s = Find(scheme);
    return s ? Lookup(s->ac, subgroup, setting) : std::nullopt;
}

void Power::SetDcDefault(const GUID& personality, const GUID& subgroup, const GUID& setting,
                         DWORD value) {
    dcDefaults[{personality, {subgroup, setting}}] = value;
}

std::optional<DWORD> Power::ValueIn(const PowerScheme& scheme, const GUID& setting) {
    for (auto& [k, v] : OnBattery() ? scheme.dc : scheme.ac) {
        if (SameGuid(k.setting, setting)) {
            return v;
        }
    }
    return std::nullopt;
}

std::optional<DWORD> Power::SettingValue(const GUID& scheme, const GUID& setting) const {
    const PowerScheme* s = Find(scheme);
    return s ? ValueIn(*s, setting) : std::nullopt;
}

std::optional<DWORD> Power::EffectiveValue(const GUID& setting) const {
    if (!active) {
        return std::nullopt;
    }
    if (applied_ && SameGuid(applied_->guid, *active)) {
        return ValueIn(*applied_, setting);
    }
    return SettingValue(*active, setting);
}

void Power::Boot(const GUID& scheme) {
    active = scheme;
    const PowerScheme* s = Find(scheme);
    applied_ = s ? std::optional<PowerScheme>(*s) : std::nullopt;
}

void Power::Activate(const GUID& scheme) {
    Machine& m = Machine::Current();
    std::vector<std::pair<HPOWERNOTIFY, std::optional<DWORD>>> before;
    for (auto& [h, reg] : registrations) {
        before.emplace_back(h, EffectiveValue(reg.setting));
    }
    Boot(scheme);
    m.journal.Add(m.Now(), "power.activate", Narrow(GuidText(scheme)));
    // Re-activating the active scheme applies what was written into it since, so its
    // values in force can change too.
    for (auto& [h, was] : before) {
        std::optional<DWORD> now = EffectiveValue(registrations[h].setting);
        if (now && now != was) {
            NotifyOne(h, *now);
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

namespace {

std::string SettingText(const GUID& scheme, const GUID& subgroup, const GUID& setting,
                        DWORD value) {
    return sim::Narrow(sim::GuidText(scheme) + L" " + sim::GuidText(subgroup) + L"\\" +
                       sim::GuidText(setting)) +
           " = " + std::to_string(value);
}

// Writes one value index into a stored scheme; Windows applies it at the next
// activation of that scheme.
// `site` is the return address of the function the program called.
DWORD WriteValueIndex(sim::CallId call, const void* site, bool battery, const GUID* scheme,
                      const GUID* subgroup, const GUID* setting, DWORD value) {
    Machine& m = Machine::Current();
    if (SIM_ENTER_AT(call, site, setting ? sim::GuidText(*setting) : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    if (!scheme || !subgroup || !setting) {
        return ERROR_INVALID_PARAMETER;
    }
    sim::PowerScheme* s = m.Model<Power>().Find(*scheme);
    if (!s) {
        return ERROR_FILE_NOT_FOUND;
    }
    (battery ? s->dc : s->ac)[{*subgroup, *setting}] = value;
    m.journal.Add(m.Now(), battery ? "power.write.dc" : "power.write.ac",
                  SettingText(*scheme, *subgroup, *setting, value));
    return ERROR_SUCCESS;
}

}  // namespace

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

DWORD WINAPI PowerSetActiveScheme(HKEY, const GUID* SchemeGuid) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("PowerSetActiveScheme", SchemeGuid ? sim::GuidText(*SchemeGuid) : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    if (!SchemeGuid) {
        return ERROR_INVALID_PARAMETER;
    }
    Power& p = m.Model<Power>();
    if (!p.Find(*SchemeGuid)) {
        return ERROR_FILE_NOT_FOUND;
    }
    p.Activate(*SchemeGuid);
    return ERROR_SUCCESS;
}

DWORD WINAPI PowerReadDCDefaultIndex(HKEY, const GUID* SchemePersonalityGuid,
                                     const GUID* SubGroupOfPowerSettingsGuid,
                                     const GUID* PowerSettingGuid, LPDWORD DcDefaultIndex) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("PowerReadDCDefaultIndex",
                  PowerSettingGuid ? sim::GuidText(*PowerSettingGuid) : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    if (!SchemePersonalityGuid || !SubGroupOfPowerSettingsGuid || !PowerSettingGuid ||
        !DcDefaultIndex) {
        return ERROR_INVALID_PARAMETER;
    }
    auto& defaults = m.Model<Power>().dcDefaults;
    auto it =
        defaults.find({*SchemePersonalityGuid, {*SubGroupOfPowerSettingsGuid, *PowerSettingGuid}});
    if (it == defaults.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    *DcDefaultIndex = it->second;
    return ERROR_SUCCESS;
}

DWORD WINAPI PowerReadDCValueIndex(HKEY, const GUID* SchemeGuid,
                                   const GUID* SubGroupOfPowerSettingsGuid,
                                   const GUID* PowerSettingGuid, LPDWORD DcValueIndex) {
    if (SIM_ENTER("PowerReadDCValueIndex",
                  PowerSettingGuid ? sim::GuidText(*PowerSettingGuid) : L"")) {
        return ERROR_ACCESS_DENIED;
    }
    if (!SchemeGuid || !SubGroupOfPowerSettingsGuid || !PowerSettingGuid || !DcValueIndex) {
        return ERROR_INVALID_PARAMETER;
    }
    std::optional<DWORD> v = Machine::Current().Model<Power>().DcValue(
        *SchemeGuid, *SubGroupOfPowerSettingsGuid, *PowerSettingGuid);
    if (!v) {
        return ERROR_FILE_NOT_FOUND;
    }
    *DcValueIndex = *v;
    return ERROR_SUCCESS;
}

DWORD WINAPI PowerWriteDCValueIndex(HKEY, const GUID* SchemeGuid,
                                    const GUID* SubGroupOfPowerSettingsGuid,
                                    const GUID* PowerSettingGuid, DWORD DcValueIndex) {
    return WriteValueIndex(SIM_CALL_ID("PowerWriteDCValueIndex"), __builtin_return_address(0), true,
                           SchemeGuid, SubGroupOfPowerSettingsGuid, PowerSettingGuid, DcValueIndex);
}

DWORD WINAPI PowerWriteACValueIndex(HKEY, const GUID* SchemeGuid,
                                    const GUID* SubGroupOfPowerSettingsGuid,
                                    const GUID* PowerSettingGuid, DWORD AcValueIndex) {
    return WriteValueIndex(SIM_CALL_ID("PowerWriteACValueIndex"), __builtin_return_address(0),
                           false, SchemeGuid, SubGroupOfPowerSettingsGuid, PowerSettingGuid,
                           AcValueIndex);
}

DWORD WINAPI PowerEnumerate(HKEY, const GUID*, const GUID*, POWER_DATA_ACCESSOR AccessFlags,
                            ULONG Index, UCHAR* Buffer, DWORD* BufferSize) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("PowerEnumerate", std::to_wstring(Index))) {
        return ERROR_ACCESS_DENIED;
    }
    // Only the listing of schemes is modelled; the scheme and subgroup arguments do not
    // matter to it.
    if (AccessFlags != ACCESS_SCHEME) {
        m.misuse.push_back("PowerEnumerate with an accessor the machine does not model");
        return ERROR_INVALID_PARAMETER;
    }
    if (!BufferSize) {
        return ERROR_INVALID_PARAMETER;
    }
    auto& schemes = m.Model<Power>().schemes;
    if (Index >= schemes.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    if (!Buffer || *BufferSize < sizeof(GUID)) {
        *BufferSize = sizeof(GUID);
        return ERROR_MORE_DATA;
    }
    std::memcpy(Buffer, &schemes[Index].guid, sizeof(GUID));
    *BufferSize = sizeof(GUID);
    return ERROR_SUCCESS;
}

BOOLEAN WINAPI EnumPwrSchemes(PWRSCHEMESENUMPROC lpfn, LPARAM lParam) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("EnumPwrSchemes", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!lpfn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Nothing here fills the legacy policy record; the callback gets an address that
    // stays valid for the call.
    alignas(8) unsigned char policy[512] = {};
    // On the caller's thread, before returning; a false answer ends the walk. The list
    // is looked at afresh each time, since the callback may change the schemes.
    for (UINT i = 0;; ++i) {
        auto& schemes = m.Model<Power>().schemes;
        if (i >= schemes.size()) {
            break;
        }
        std::wstring name = schemes[i].name;
        std::wstring description;
        DWORD nameBytes = static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR));
        DWORD descriptionBytes = static_cast<DWORD>((description.size() + 1) * sizeof(WCHAR));
        if (!lpfn(i, nameBytes, name.data(), descriptionBytes, description.data(),
                  reinterpret_cast<PPOWER_POLICY>(policy), lParam)) {
            break;
        }
    }
    return TRUE;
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
    // Windows answers a registration at once with the setting's value in force.
    if (auto value = power.EffectiveValue(*PowerSettingGuid)) {
        power.NotifyOne(h, *value);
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
