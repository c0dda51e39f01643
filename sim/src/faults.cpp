#include "sim/faults.h"

#include <algorithm>
#include <stdexcept>

#include "sim/machine.h"

namespace sim {

namespace {
// By CallId; 0 is no name.
std::vector<std::string>& Names() {
    static std::vector<std::string> names = {"", "Process32NextW", "D3DKMTQueryStatistics"};
    return names;
}
}  // namespace

CallId Faults::Intern(const char* name) {
    auto& names = Names();
    auto it = std::find(names.begin() + 1, names.end(), name);
    if (it != names.end()) {
        return static_cast<CallId>(it - names.begin());
    }
    if (names.size() == kMaxNames) {
        throw std::logic_error("more platform function names than Faults::kMaxNames");
    }
    names.emplace_back(name);
    return static_cast<CallId>(names.size() - 1);
}

const std::string& Faults::NameOf(CallId id) {
    return Names().at(id);
}

void Faults::Fail(const std::string& name) {
    rules_.push_back({name, 0, nullptr});
    Rearm();
}

void Faults::FailNth(const std::string& name, uint64_t nth) {
    rules_.push_back({name, nth, nullptr});
    Rearm();
}

void Faults::FailWhen(std::function<bool(const CallInfo&)> predicate) {
    rules_.push_back({"", 0, std::move(predicate)});
    Rearm();
}

void Faults::KillBeforeCall(uint64_t global) {
    killsByGlobal_.push_back(global);
    Rearm();
}

void Faults::KillBefore(const std::string& name, uint64_t nth) {
    killsByName_.emplace_back(name, nth);
    Rearm();
}

void Faults::Clear() {
    rules_.clear();
    killsByName_.clear();
    killsByGlobal_.clear();
    Rearm();
}

void Faults::WatchChanged() {
    Machine::CallerChanged();
}

bool Faults::CountInBulk(Bulk& bulk, CallId id) {
    if (record.watch_ != 0) {
        return false;
    }
    EndBulk();
    bulk_ = &bulk;
    bulkId_ = id;
    bulkSite_ = byName_[id].lastSiteCount;
    return true;
}

void Faults::EndBulk() {
    Settle();
    bulk_ = nullptr;
}

void Faults::SettleBulk() const {
    const uint64_t n = bulk_->Collect();
    global_ += n;
    byName_[bulkId_].calls += n;
    bulkSite_->count += n;
}

void Faults::SwitchSite(ByName& name, CallId id, const void* site) {
    SiteSlot& slot = siteCache_[(reinterpret_cast<uintptr_t>(site) >> 2) & (kSiteCacheSize - 1)];
    if (slot.site != site) {
        slot = {site, &sites_.try_emplace(site, SiteCount{id, 0}).first->second};
    }
    name.lastSite = site;
    name.lastSiteCount = slot.count;
}

uint64_t Faults::Count(const std::string& name) const {
    Settle();
    auto& names = Names();
    auto it = std::find(names.begin() + 1, names.end(), name);
    return it == names.end() ? 0 : byName_[it - names.begin()].calls;
}

std::map<std::pair<std::string, const void*>, uint64_t> Faults::Sites() const {
    Settle();
    std::map<std::pair<std::string, const void*>, uint64_t> out;
    for (auto& [site, s] : sites_) {
        out[{NameOf(s.id), site}] = s.count;
    }
    return out;
}

bool Faults::Apply(const CallInfo& info) {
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
