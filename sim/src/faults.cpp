#include "sim/faults.h"

#include <algorithm>

#include "sim/machine.h"

namespace sim {

void Faults::Fail(const std::string& name) {
    rules_.push_back({name, 0, nullptr});
}

void Faults::FailNth(const std::string& name, uint64_t nth) {
    rules_.push_back({name, nth, nullptr});
}

void Faults::FailWhen(std::function<bool(const CallInfo&)> predicate) {
    rules_.push_back({"", 0, std::move(predicate)});
}

void Faults::KillBeforeCall(uint64_t global) {
    killsByGlobal_.push_back(global);
}

void Faults::KillBefore(const std::string& name, uint64_t nth) {
    killsByName_.emplace_back(name, nth);
}

void Faults::Clear() {
    rules_.clear();
    killsByName_.clear();
    killsByGlobal_.clear();
}

uint64_t Faults::Count(const std::string& name) const {
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

bool Faults::Enter(const char* name, const void* site, const std::wstring& detail) {
    CallInfo info{name, site, ++counts_[name], ++sites_[{name, site}], ++global_, detail};
    if (record) {
        calls.push_back(info);
    }
    Machine& m = Machine::Current();
    if (m.HasSelf()) {
        bool kill = std::find(killsByGlobal_.begin(), killsByGlobal_.end(), info.global) !=
                    killsByGlobal_.end();
        for (auto& k : killsByName_) {
            kill = kill || (k.first == info.name && k.second == info.nthOfName);
        }
        if (kill) {
            throw ProcessStop{ProcessStop::Killed};
        }
    }
    for (auto& r : rules_) {
        if (r.predicate ? r.predicate(info)
                        : r.name == info.name && (r.nth == 0 || r.nth == info.nthOfName)) {
            return true;
        }
    }
    return false;
}

}  // namespace sim
