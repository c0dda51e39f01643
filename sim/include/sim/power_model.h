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

class PowerNotifyObject;

class Power : public Model {
public:
    // Schemes in enumeration order.
    std::vector<PowerScheme> schemes;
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
    PowerScheme& AddScheme(const GUID& scheme, const std::wstring& name = L"");
    // Activation by anyone (the product through PowerSetActiveScheme, or another
    // program): windows registered for a setting whose effective value changes hear
    // of it through PBT_POWERSETTINGCHANGE, delivered from their message loop.
    void Activate(const GUID& scheme);
    // The value in force for a setting of a scheme, for the present power source.
    std::optional<DWORD> SettingValue(const GUID& scheme, const GUID& setting) const;
    // Sends PBT_POWERSETTINGCHANGE for the setting with the value to every window
    // registered for it, as the system does, at the next wait of their message loop.
    void Notify(const GUID& setting, DWORD value);
    void NotifyOne(HPOWERNOTIFY registration, DWORD value);

    void OnProcessExit(Machine& m, DWORD pid) override;
};

}  // namespace sim
