// Failure on demand, kill points and the record of platform calls.
//
// Every simulated Win32 function starts with SIM_ENTER("Name", detail). That counts
// the call, remembers its call site (the return address into the caller), ends the
// process at a kill point, and answers whether this call is to fail; the function then
// fails as Windows fails it. The detail (a value name, a path) is built only when a
// rule or the record looks at it, so that a run without faults pays little per call and
// a rule that picks its call by site or count pays no formatting either.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/calls.h"
#include "win32/types.h"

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

// The calls made thousands of times a tick, whose everyday path reaches its counters at a
// constant place.
inline constexpr CallId kProcess32NextWId = CallIdOf("Process32NextW");
inline constexpr CallId kQueryStatisticsId = CallIdOf("D3DKMTQueryStatistics");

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

    // Whether calls are recorded, set and read as a bool. It shares its byte with
    // whether a rule or a kill point is set, so that a call tests both at once.
    class RecordSwitch {
    public:
        RecordSwitch& operator=(bool on) {
            watch_ = static_cast<uint8_t>(on ? watch_ | kRecording : watch_ & ~kRecording);
            WatchChanged();
            return *this;
        }
        operator bool() const { return (watch_ & kRecording) != 0; }

    private:
        friend class Faults;
        static constexpr uint8_t kRecording = 1;
        static constexpr uint8_t kArmed = 2;
        uint8_t watch_ = 0;
    };
    RecordSwitch record;
    // Record of calls, kept while recording is on.
    std::vector<CallInfo> calls;
    uint64_t Count(const std::string& name) const;
    uint64_t GlobalCount() const {
        Settle();
        return global_;
    }
    // Distinct call sites reached, with the name called there and how often.
    std::map<std::pair<std::string, const void*>, uint64_t> Sites() const;

    // Calls of one process, by call id; kept from its first call until another process is
    // given its id, so that they can be read after it ended.
    using Counters = std::array<uint64_t, kCallCount + 1>;
    // The process's calls by kind so far (0: the calls made by no process).
    CallCounts CountsOf(DWORD pid) const;
    // Its calls by id, or null when it has made none.
    const Counters* CountersOf(DWORD pid) const;
    // Every process that made a call, with its counters.
    const std::unordered_map<DWORD, Counters>& CountersByProcess() const {
        Settle();
        return byProcess_;
    }
    // Set by the machine: calls from now on are this process's (0: no process's).
    void CountFor(DWORD pid) { counting_ = pid ? byProcess_[pid].data() : outside_.data(); }
    // Set by the machine: a new process was given this id; its calls start from none.
    void Restart(DWORD pid);

    // The id of a name known only at run time; a name that is no call of the table is a
    // fault of the machine (std::logic_error).
    static CallId Intern(const char* name);
    static const std::string& NameOf(CallId id);
    // By CallId, 0 unused.
    static constexpr size_t kMaxNames = kCallCount + 1;

    // Used by the simulated functions; true when this call is to fail. Inlined into each
    // of them: what a call with nothing armed pays is Tally and no more.
    template <class Detail>
    __attribute__((always_inline)) bool Enter(CallId id, const void* site, const Detail& detail) {
        return __builtin_expect(Tally(id, site), 0) && Decide(id, site, detail);
    }
    // Enter in two steps, for a function that keeps its everyday path apart from the one
    // a rule, a kill point or the record looks at. Tally counts the call and answers
    // whether one of them may look; if so Decide, given the same id and site, answers
    // whether the call is to fail.
    __attribute__((always_inline)) bool Tally(CallId id, const void* site) {
        ++global_;
        ++counting_[id];
        ByName& name = byName_[id];
        ++name.calls;
        // A name is called from one site far more often than from several in turn: its
        // last site is kept beside its count.
        if (__builtin_expect(name.lastSite != site, 0)) {
            SwitchSite(name, id, site);
        }
        ++name.lastSiteCount->count;
        return record.watch_ != 0;
    }
    // For the few functions called thousands of times a tick: when nothing may look at
    // the call (no rule, kill point or record) and its site is the name's last one,
    // counts it and answers true; otherwise counts nothing, for the function to take its
    // general path through Enter.
    __attribute__((always_inline)) bool TallyQuiet(CallId id, const void* site) {
        ByName& name = byName_[id];
        if (__builtin_expect(name.lastSite != site || record.watch_ != 0, 0)) {
            return false;
        }
        ++global_;
        ++counting_[id];
        ++name.calls;
        ++name.lastSiteCount->count;
        return true;
    }
    template <class Detail>
    __attribute__((noinline)) bool Decide(CallId id, const void* site, const Detail& detail) {
        Settle();
        const ByName& name = byName_[id];
        return Apply(CallInfo{NameOf(id), site, name.calls, name.lastSiteCount->count, global_,
                              CallDetail::Deferred(detail)});
    }

    // Calls that a simulated function counts by its own progress instead of one by one,
    // such as the steps of a snapshot's walk, one entry each. Every such call is one that
    // nothing watches, so none needs to be seen as it is made; they are added to the
    // counters before any counter is read.
    class Bulk {
    public:
        // The calls made since the last time it was asked.
        virtual uint64_t Collect() = 0;

    protected:
        ~Bulk() = default;
    };
    // From now on `bulk` counts calls of this name from the site it was last called from,
    // in place of any earlier bulk. Refused (false) while a rule, a kill point or the
    // record watches calls: each of those calls must be seen.
    bool CountInBulk(Bulk& bulk, CallId id);
    // Adds the calls the bulk counting now has made, and asks it no more.
    void EndBulk();
    // The same, only if `bulk` is the one counting.
    void EndBulk(const Bulk& bulk) {
        if (bulk_ == &bulk) {
            EndBulk();
        }
    }

private:
    bool Apply(const CallInfo& info);
    static void WatchChanged();
    void Settle() const {
        if (__builtin_expect(bulk_ != nullptr, 0)) {
            SettleBulk();
        }
    }
    void SettleBulk() const;
    struct ByName {
        uint64_t calls = 0;
        const void* lastSite = nullptr;  // a return address is never null
        SiteCount* lastSiteCount = nullptr;
    };
    struct SiteSlot;
    void SwitchSite(ByName& name, CallId id, const void* site);
    void Rearm() {
        const bool armed = !rules_.empty() || !killsByName_.empty() || !killsByGlobal_.empty();
        record.watch_ = static_cast<uint8_t>(armed ? record.watch_ | RecordSwitch::kArmed
                                                   : record.watch_ & ~RecordSwitch::kArmed);
        WatchChanged();
    }

    struct Rule {
        std::string name;  // empty with a predicate
        uint64_t nth;      // 0: every call
        std::function<bool(const CallInfo&)> predicate;
    };
    std::vector<Rule> rules_;
    std::vector<std::pair<std::string, uint64_t>> killsByName_;
    std::vector<uint64_t> killsByGlobal_;
    // Mutable: the calls counted in bulk are added when a count is read.
    mutable ByName byName_[kMaxNames];  // by CallId
    std::unordered_map<const void*, SiteCount> sites_;
    // A small direct-mapped cache in front of the site table, for names called from
    // several sites in turn. Table entries never move.
    struct SiteSlot {
        const void* site = nullptr;
        SiteCount* count = nullptr;
    };
    static constexpr size_t kSiteCacheSize = 256;  // a power of two
    SiteSlot siteCache_[kSiteCacheSize];
    mutable uint64_t global_ = 0;
    mutable Bulk* bulk_ = nullptr;
    CallId bulkId_ = 0;
    SiteCount* bulkSite_ = nullptr;
    // By process; entries never move, so that counting_ stays valid.
    std::unordered_map<DWORD, Counters> byProcess_;
    Counters outside_{};
    uint64_t* counting_ = outside_.data();
    // The counters the walk being counted in bulk adds its steps to: those of the program
    // that walked, whichever program runs when the steps are settled.
    uint64_t* bulkCounting_ = nullptr;
};

}  // namespace sim

// The name is found in the call table while compiling; the detail is an expression
// evaluated only when it is looked at.
#define SIM_ENTER(name, detail)                                                           \
    __extension__({                                                                       \
        constexpr ::sim::CallId sim_call_id_ = ::sim::CallIdOf(name);                     \
        static_assert(sim_call_id_ != 0, "a call missing from the table in sim/calls.h"); \
        ::sim::Machine::Current().faults.Enter(sim_call_id_, __builtin_return_address(0), \
                                               [&]() -> std::wstring { return detail; }); \
    })

// The id of a name, for a function that counts its calls and decides apart.
#define SIM_CALL_ID(name)                                                                 \
    __extension__({                                                                       \
        constexpr ::sim::CallId sim_call_id_ = ::sim::CallIdOf(name);                     \
        static_assert(sim_call_id_ != 0, "a call missing from the table in sim/calls.h"); \
        sim_call_id_;                                                                     \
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

// The same with the call's id, found while compiling by SIM_CALL_ID.
#define SIM_ENTER_AT(id, site, detail) \
    ::sim::Machine::Current().faults.Enter((id), (site), [&]() -> std::wstring { return detail; })
