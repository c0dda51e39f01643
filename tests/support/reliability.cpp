#include "support/reliability.h"

#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "agent/core/app.h"
#include "sim/display_control_model.h"
#include "sim/installation.h"
#include "sim/kernel_objects.h"
#include "sim/registry_model.h"
#include "sim/text.h"
#include "sim/user_model.h"

namespace reliability {

namespace {

const wchar_t* const kTarnis = sim::kAgentKey;
const wchar_t* const kKeptSubkey = L"SOFTWARE\\Velmar\\Tarnis\\Display";
constexpr DWORD kMissing = 0xFFFFFFFF;
constexpr DWORD kOldLevel = 2;

using sim::guids::kMarker;
using sim::guids::kNoSubgroup;

bool SameValues(const std::map<sim::SettingKey, DWORD>& a,
                const std::map<sim::SettingKey, DWORD>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (!sim::SameGuid(i->first.subgroup, j->first.subgroup) ||
            !sim::SameGuid(i->first.setting, j->first.setting) || i->second != j->second) {
            return false;
        }
    }
    return true;
}

}  // namespace

UserValues UsersValues(const korvasim::Scenario& scenario) {
    if (scenario.savedBacklight) {
        return {scenario.savedBacklight->first, scenario.savedBacklight->second};
    }
    return {scenario.backlightEnabled, scenario.backlightLevel};
}

std::optional<std::pair<DWORD, DWORD>> SavedCopy(sim::Machine& machine) {
    auto& registry = machine.Model<sim::Registry>();
    auto v1 = registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1");
    auto v2 = registry.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2");
    if (!v1 || !v2) {
        return std::nullopt;
    }
    return std::make_pair(*v1, *v2);
}

bool RecordHoldsUsersValues(sim::Machine& machine, UserValues user) {
    const BacklightRecord& r = machine.Model<sim::DisplayControlServer>().record;
    DWORD restored = user.enabled ? 1 : 0;
    return (r.Enabled == user.enabled || r.Enabled == restored) && r.Level == user.level;
}

bool UsersValuesRecoverable(sim::Machine& machine, UserValues user) {
    auto copy = SavedCopy(machine);
    return RecordHoldsUsersValues(machine, user) ||
           (UsableCopy(machine) && copy->first == user.enabled && copy->second == user.level);
}

bool UsableCopy(sim::Machine& machine) {
    auto copy = SavedCopy(machine);
    return copy && copy->first != kMissing && copy->second != kMissing;
}

UserValues UserPicksOtherValues(sim::Machine& machine, UserValues user) {
    if (!RecordHoldsUsersValues(machine, user)) {
        return user;
    }
    // Neither the old values nor the saving's, nor anything an earlier run left.
    UserValues later{user.enabled ? 0u : 1u, user.level == 42 ? 43u : 42u};
    BacklightRecord& r = machine.Model<sim::DisplayControlServer>().record;
    r.Enabled = later.enabled;
    r.Level = later.level;
    return later;
}

void KeepKeyWithAnOldLevel(sim::Machine& machine) {
    auto& registry = machine.Model<sim::Registry>();
    registry.SetDword(HKEY_CURRENT_USER, kKeptSubkey, L"Brightness", 1);
    registry.SetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2", kOldLevel);
}

Untouched Untouched::Take(sim::Machine& machine) {
    Untouched u;
    for (const sim::PowerScheme& s : machine.Model<sim::Power>().schemes) {
        std::wstring id = sim::GuidText(s.guid);
        u.mainsValues.emplace_back(id, s.ac);
        auto marker = s.dc.find({kNoSubgroup, kMarker});
        u.markers.emplace_back(id, marker == s.dc.end() ? 0xDEADu : marker->second);
    }
    auto& registry = machine.Model<sim::Registry>();
    for (const wchar_t* name : {L"SamplingInterval", L"RefSamplingCount", L"PromoteThreshold",
                                L"DemoteThreshold", L"BacklightThreshold"}) {
        auto v = registry.GetValue(HKEY_LOCAL_MACHINE, kTarnis, name);
        u.tuning.emplace_back(name, v ? v->data : std::vector<BYTE>{});
    }
    return u;
}

bool Untouched::operator==(const Untouched& other) const {
    if (mainsValues.size() != other.mainsValues.size() || markers != other.markers ||
        tuning != other.tuning) {
        return false;
    }
    for (size_t i = 0; i < mainsValues.size(); ++i) {
        if (mainsValues[i].first != other.mainsValues[i].first ||
            !SameValues(mainsValues[i].second, other.mainsValues[i].second)) {
            return false;
        }
    }
    return true;
}

sim::ProgramResult RestartWithGateShut(sim::Machine& machine) {
    machine.faults.Clear();
    // Read by the new agent's construction; no broadcast is needed.
    machine.Model<sim::PowerSupply>().acLineStatus = 1;
    machine.timeLimit = machine.Now() + 60'000;
    // The clock stands still during a start-up, so this comes before the first tick.
    machine.At(machine.Now() + 1, [&machine] {
        auto& windows = machine.Model<sim::Windows>();
        if (HWND agent = windows.FindByClass(kAgentWindowClass)) {
            windows.Post(agent, WM_CLOSE, 0, 0);
        }
    });
    return korvasim::StartAgent(machine);
}

std::string CheckStartedState(sim::Machine& machine, UserValues user) {
    std::string wrong;
    std::string profile = korvasim::ProfileName(korvasim::SchemeProfile(machine));
    if (profile != "power_saver") {
        wrong += "the agent's scheme holds the " + profile + " profile; ";
    }
    if (!RecordHoldsUsersValues(machine, user)) {
        const BacklightRecord& r = machine.Model<sim::DisplayControlServer>().record;
        wrong += "the record holds " + std::to_string(r.Enabled) + "/" + std::to_string(r.Level) +
                 " instead of the user's " + std::to_string(user.enabled) + "/" +
                 std::to_string(user.level) + "; ";
    }
    auto& registry = machine.Model<sim::Registry>();
    if (UsableCopy(machine)) {
        wrong += "a usable copy is still there; ";
    } else if (registry.KeyExists(HKEY_CURRENT_USER, kTarnis) &&
               !registry.KeyExists(HKEY_CURRENT_USER, kKeptSubkey)) {
        wrong += "the per-user key is still there; ";
    }
    return wrong;
}

std::map<const void*, SiteLabel> LabelSites(const std::vector<const void*>& sites) {
    std::map<const void*, SiteLabel> out;
    for (const void* site : sites) {
        std::ostringstream s;
        s << site;
        out[site] = {s.str(), false, true};
    }
    // The program is position independent: the debugging information knows addresses
    // relative to where it was loaded.
    uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = info->dlpi_addr;
            return 1;  // the first entry is the program itself
        },
        &base);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || sites.empty()) {
        return out;
    }
    exe[n] = 0;
    std::ostringstream command;
    command << "addr2line -C -f -e '" << exe << "'";
    for (const void* site : sites) {
        // A return address points behind the call; one byte back lies inside it.
        command << " 0x" << std::hex << (reinterpret_cast<uintptr_t>(site) - base - 1);
    }
    command << " 2>/dev/null";
    FILE* pipe = popen(command.str().c_str(), "r");
    if (!pipe) {
        return out;
    }
    auto line = [pipe](std::string& text) {
        char buffer[8192];
        if (!std::fgets(buffer, sizeof buffer, pipe)) {
            return false;
        }
        text = buffer;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return true;
    };
    for (const void* site : sites) {
        std::string function, place;
        if (!line(function) || !line(place)) {
            break;
        }
        if (place.rfind("??", 0) == 0) {
            continue;
        }
        // Relative to the source tree, and without the discriminator addr2line may add.
        for (const char* root : {"/agent/", "/framework/", "/sim/", "/tests/", "/tools/"}) {
            size_t at = place.rfind(root);
            if (at != std::string::npos) {
                place = place.substr(at + 1);
                break;
            }
        }
        size_t paren = place.find(" (");
        if (paren != std::string::npos) {
            place.erase(paren);
        }
        // Drop the parameter list, the last balanced parentheses.
        if (!function.empty() && function.back() == ')') {
            int depth = 0;
            for (size_t i = function.size(); i-- > 0;) {
                depth += function[i] == ')' ? 1 : function[i] == '(' ? -1 : 0;
                if (depth == 0) {
                    function.erase(i);
                    break;
                }
            }
        }
        SiteLabel& label = out[site];
        label.text = place + " in " + function;
        label.known = true;
        label.inProduct = place.rfind("agent/", 0) == 0 || place.rfind("framework/", 0) == 0;
    }
    pclose(pipe);
    return out;
}

}  // namespace reliability
