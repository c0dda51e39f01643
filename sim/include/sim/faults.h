// Failure on demand, kill points and the record of platform calls.
//
// Every simulated Win32 function starts with SIM_ENTER("Name", detail). That counts
// the call, remembers its call site (the return address into the caller), ends the
// process at a kill point, and answers whether this call is to fail; the function then
// fails as Windows fails it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct CallInfo {
    std::string name;
    const void* site;     // return address in the caller
    uint64_t nthOfName;   // 1 for the first call of this name
    uint64_t nthOfSite;   // 1 for the first call from this site
    uint64_t global;      // 1 for the first call on this machine
    std::wstring detail;  // a value name, a path, a GUID: what the call is about
};

class Faults {
public:
    // Every call of this name fails.
    void Fail(const std::string& name);
    // The nth call (from 1) of this name fails.
    void FailNth(const std::string& name, uint64_t nth);
    // Calls for which the predicate answers true fail.
    void FailWhen(std::function<bool(const CallInfo&)> predicate);
    // The running process ends right before the given call (global number, from 1).
    void KillBeforeCall(uint64_t global);
    // The running process ends right before the nth call of this name.
    void KillBefore(const std::string& name, uint64_t nth);
    // Removes every failure rule and kill point (counters stay).
    void Clear();

    // Record of calls, kept while recording is on.
    bool record = false;
    std::vector<CallInfo> calls;
    uint64_t Count(const std::string& name) const;
    uint64_t GlobalCount() const { return global_; }
    // Distinct call sites reached, with how often.
    const std::map<std::pair<std::string, const void*>, uint64_t>& Sites() const { return sites_; }

    // Used by the simulated functions; true when this call is to fail.
    bool Enter(const char* name, const void* site, const std::wstring& detail);

private:
    struct Rule {
        std::string name;  // empty with a predicate
        uint64_t nth;      // 0: every call
        std::function<bool(const CallInfo&)> predicate;
    };
    std::vector<Rule> rules_;
    std::vector<std::pair<std::string, uint64_t>> killsByName_;
    std::vector<uint64_t> killsByGlobal_;
    std::map<std::string, uint64_t> counts_;
    std::map<std::pair<std::string, const void*>, uint64_t> sites_;
    uint64_t global_ = 0;
};

}  // namespace sim

#define SIM_ENTER(name, detail) \
    ::sim::Machine::Current().faults.Enter((name), __builtin_return_address(0), (detail))
