#include "sim/faults.h"

#include <algorithm>
#include <stdexcept>

#include "sim/machine.h"

namespace sim {

namespace {
// By CallId; 0 is no name.
const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {""};
        for (const CallEntry& e : kCallTable) {
            n.emplace_back(e.name);
        }
        return n;
    }();
    return names;
}
}  // namespace

const std::vector<std::string>& CallNames() {
    static const std::vector<std::string> names(Names().begin() + 1, Names().end());
    return names;
}

CallId Faults::Intern(const char* name) {
    const CallId id = CallIdOf(name);
    if (id == 0) {
        throw std::logic_error(std::string("\"") + name +
                               "\" is no call of the machine's call table");
    }
    return id;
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
    bulkCounting_ = counting_;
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
    bulkCounting_[bulkId_] += n;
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
    return byName_[CallIdOf(name.c_str())].calls;  // 0 for a name that is no call
}

std::map<std::pair<std::string, const void*>, uint64_t> Faults::Sites() const {
    Settle();
    std::map<std::pair<std::string, const void*>, uint64_t> out;
    for (auto& [site, s] : sites_) {
        out[{NameOf(s.id), site}] = s.count;
    }
    return out;
}

CallCounts Faults::CountsOf(DWORD pid) const {
    Settle();
    CallCounts out;
    if (const Counters* made = pid ? CountersOf(pid) : &outside_) {
        for (CallId id = 1; id <= kCallCount; ++id) {
            out.byKind[static_cast<size_t>(KindOf(id))] += (*made)[id];
        }
    }
    return out;
}

const Faults::Counters* Faults::CountersOf(DWORD pid) const {
    Settle();
    auto it = byProcess_.find(pid);
    return it == byProcess_.end() ? nullptr : &it->second;
}

void Faults::Restart(DWORD pid) {
    // A walk still counted in bulk belongs to the process that had the id before.
    Settle();
    auto it = byProcess_.find(pid);
    if (it != byProcess_.end()) {
        it->second.fill(0);
    }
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
