// Power schemes, their settings, the active scheme and setting notifications.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "win32/power.h"

namespace sim {

struct SettingKey {
    GUID subgroup;
    GUID setting;
    bool operator<(const SettingKey& o) const;
};

struct PowerScheme {
    GUID guid;
    std::wstring name;
    std::map<SettingKey, DWORD> ac;  // mains value indexes
    std::map<SettingKey, DWORD> dc;  // battery value indexes
};

class Power : public Model {
public:
    // Schemes in enumeration order (PowerEnumerate's and EnumPwrSchemes' indexes).
    std::vector<PowerScheme> schemes;
    // The active scheme. Assigning it directly stands for a machine that started with it,
    // its stored values in force; Boot says the same more plainly.
    std::optional<GUID> active;
    // Battery defaults that Windows defines for each personality (Balanced, Power
    // saver, ...); a setting may have none on a given machine.
    struct DefaultKey {
        GUID personality;
        SettingKey key;
        bool operator<(const DefaultKey& o) const;
    };
    std::map<DefaultKey, DWORD> dcDefaults;

    struct Registration {
        HANDLE recipient;
        GUID setting;
        DWORD pid;
    };
    std::map<HPOWERNOTIFY, Registration> registrations;

    PowerScheme* Find(const GUID& scheme);
    const PowerScheme* Find(const GUID& scheme) const;
    PowerScheme& AddScheme(const GUID& scheme, const std::wstring& name = L"");
    // A stored value of a scheme, or nothing when the scheme or the value is missing.
    std::optional<DWORD> DcValue(const GUID& scheme, const GUID& subgroup,
                                 const GUID& setting) const;
    std::optional<DWORD> AcValue(const GUID& scheme, const GUID& subgroup,
                                 const GUID& setting) const;
    void SetDcDefault(const GUID& personality, const GUID& subgroup, const GUID& setting,
                      DWORD value);

    // The scheme the machine started with: active, its values in force, nobody told and
    // nothing journaled.
    void Boot(const GUID& scheme);
    // Activation by anyone (the product through PowerSetActiveScheme, or another
    // program): the scheme's values as stored now come into force, and every window
    // registered for a setting whose value in force changes hears of it through
    // PBT_POWERSETTINGCHANGE, delivered from its message loop.
    void Activate(const GUID& scheme);
    // The value in force for a setting, for the present power source: what the active
    // scheme held when it was last activated. Values written since wait for the next
    // activation, as on Windows.
    std::optional<DWORD> EffectiveValue(const GUID& setting) const;
    // A scheme's stored value for a setting, for the present power source.
    std::optional<DWORD> SettingValue(const GUID& scheme, const GUID& setting) const;
    // Sends PBT_POWERSETTINGCHANGE for the setting with the value to every window
    // registered for it, as the system does, at the next wait of their message loop.
    void Notify(const GUID& setting, DWORD value);
    void NotifyOne(HPOWERNOTIFY registration, DWORD value);

    void OnProcessExit(Machine& m, DWORD pid) override;

private:
    static std::optional<DWORD> ValueIn(const PowerScheme& scheme, const GUID& setting);
    // The active scheme's values as they were when it was activated.
    std::optional<PowerScheme> applied_;
};

}  // namespace sim
