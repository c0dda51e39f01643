// Failure on demand, kill points and the record of platform calls.
//
// Every simulated Win32 function starts with SIM_ENTER("Name", detail). That counts
// the call, remembers its call site (the return address into the caller), ends the
// process at a kill point, and answers whether this call is to fail; the function then
// fails as Windows fails it. The detail (a value name, a path) is built only when a
// rule or the record looks at it, so that a run without faults pays little per call and
// a rule that picks its call by site or count pays no formatting either.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

// What a call is about, as text made the first time it is read. A deferred detail reads
// the simulated function's own variables, so it lives only during the call; a copy holds
// the text itself.
class CallDetail {
public:
    CallDetail() : made_(true) {}
    CallDetail(std::wstring text) : text_(std::move(text)), made_(true) {}
    template <class Make>
    static CallDetail Deferred(const Make& make) {
        // A prvalue, so that no copy makes the text on the way.
        return CallDetail(
            &make, [](const void* context) { return (*static_cast<const Make*>(context))(); });
    }
    CallDetail(const CallDetail& other) : text_(other.Text()), made_(true) {}
    CallDetail& operator=(const CallDetail& other) {
        text_ = other.Text();
        made_ = true;
        return *this;
    }

    const std::wstring& Text() const {
        if (!made_) {
            text_ = make_(context_);
            made_ = true;
        }
        return text_;
    }
    operator const std::wstring&() const { return Text(); }
    friend bool operator==(const CallDetail& a, const std::wstring& b) { return a.Text() == b; }
    friend bool operator==(const CallDetail& a, const wchar_t* b) { return a.Text() == b; }
    friend bool operator!=(const CallDetail& a, const std::wstring& b) { return !(a == b); }
    friend bool operator!=(const CallDetail& a, const wchar_t* b) { return !(a == b); }

private:
    CallDetail(const void* context, std::wstring (*make)(const void*))
        : made_(false), context_(context), make_(make) {}

    mutable std::wstring text_;
    mutable bool made_;
    const void* context_ = nullptr;
    std::wstring (*make_)(const void*) = nullptr;
};

struct CallInfo {
    std::string name;
    const void* site;    // return address in the caller
    uint64_t nthOfName;  // 1 for the first call of this name
    uint64_t nthOfSite;  // 1 for the first call from this site
    uint64_t global;     // 1 for the first call on this machine
    CallDetail detail;   // a value name, a path, a GUID: what the call is about
};

// A platform function's name, interned once per call site of SIM_ENTER.
using CallId = uint32_t;

struct SiteCount {
    CallId id;
    uint64_t count;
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
    // Distinct call sites reached, with the name called there and how often.
    std::map<std::pair<std::string, const void*>, uint64_t> Sites() const;

    static CallId Intern(const char* name);
    static const std::string& NameOf(CallId id);

    // Used by the simulated functions; true when this call is to fail. Inlined into each
    // of them: what a call with nothing armed pays is this much and no more.
    template <class Detail>
    __attribute__((always_inline)) bool Enter(CallId id, const void* site, const Detail& detail) {
        ++global_;
        if (__builtin_expect(id >= counts_.size(), 0)) {
            counts_.resize(id + 1, 0);
        }
        ++counts_[id];
        // A small direct-mapped cache in front of the site table: a tick reaches the
        // same few dozen sites thousands of times. Table entries never move.
        SiteSlot& slot =
            siteCache_[(reinterpret_cast<uintptr_t>(site) >> 2) & (kSiteCacheSize - 1)];
        if (__builtin_expect(slot.site != site, 0)) {
            Refill(slot, id, site);
        }
        ++slot.count->count;
        // Nearly every call of a run meets no rule, no kill point and no record: one test.
        if (__builtin_expect(!record && !armed_, 1)) {
            return false;
        }
        return EnterArmed(id, site, slot.count->count, detail);
    }

private:
    template <class Detail>
    __attribute__((noinline)) bool EnterArmed(CallId id, const void* site, uint64_t nthOfSite,
                                              const Detail& detail) {
        return Decide(CallInfo{NameOf(id), site, counts_[id], nthOfSite, global_,
                               CallDetail::Deferred(detail)});
    }
    bool Decide(const CallInfo& info);
    struct SiteSlot;
    void Refill(SiteSlot& slot, CallId id, const void* site);
    void Rearm() { armed_ = !rules_.empty() || !killsByName_.empty() || !killsByGlobal_.empty(); }

    struct Rule {
        std::string name;  // empty with a predicate
        uint64_t nth;      // 0: every call
        std::function<bool(const CallInfo&)> predicate;
    };
    std::vector<Rule> rules_;
    std::vector<std::pair<std::string, uint64_t>> killsByName_;
    std::vector<uint64_t> killsByGlobal_;
    std::vector<uint64_t> counts_;  // by CallId
    std::unordered_map<const void*, SiteCount> sites_;
    struct SiteSlot {
        const void* site = nullptr;
        SiteCount* count = nullptr;
    };
    static constexpr size_t kSiteCacheSize = 256;  // a power of two
    SiteSlot siteCache_[kSiteCacheSize];
    uint64_t global_ = 0;
    bool armed_ = false;  // a rule or a kill point is set
};

}  // namespace sim

// The name is interned once per call site; the detail is an expression evaluated only
// when it is looked at.
#define SIM_ENTER(name, detail)                                                           \
    __extension__({                                                                       \
        static const ::sim::CallId sim_call_id_ = ::sim::Faults::Intern(name);            \
        ::sim::Machine::Current().faults.Enter(sim_call_id_, __builtin_return_address(0), \
                                               [&]() -> std::wstring { return detail; }); \
    })

// For a name known only at run time (one helper behind several functions).
#define SIM_ENTER_NAMED(name, detail)                                   \
    ::sim::Machine::Current().faults.Enter(::sim::Faults::Intern(name), \
                                           __builtin_return_address(0), \
                                           [&]() -> std::wstring { return detail; })

// The same from a helper that the simulated function calls: the site is the one that
// function saw (its own return address, passed down), so that a call site in the program
// stays one site whether the compiler inlines the helper, calls it or jumps to it.
#define SIM_ENTER_NAMED_AT(name, site, detail)                                  \
    ::sim::Machine::Current().faults.Enter(::sim::Faults::Intern(name), (site), \
                                           [&]() -> std::wstring { return detail; })
