// korva-soak: the agent for days on a simulated laptop at the default interval, with
// applications opening and closing their windows, processes ending and their ids given
// to new ones, AC plugged and unplugged, schemes switched, the display component and the
// driver's device coming and going. It checks that the agent's memory and handles stay
// flat after the first hour and that its decisions follow the load plan throughout.
//
//   korva-soak [--days N | --hours N] [--quiet]
//
// Exit status 0 when every check held, 1 otherwise. Memory is the heap in use by the whole
// program (the agent, the simulated machine and this driver): every allocation passes
// through the counting operators below. The simulation's own records that only grow (its
// journal, the component objects it keeps for the detection of stale pointers) are
// dropped before each measurement; they are not the agent's.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "laptop/run.h"
#include "sim/device_model.h"
#include "sim/display_control_model.h"
#include "sim/gpu_model.h"
#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/power_model.h"
#include "sim/session.h"
#include "sim/text.h"
#include "sim/user_model.h"

// --- Heap in use: every allocation of this program passes through here.

namespace {

std::atomic<long long> g_liveBlocks{0};
std::atomic<long long> g_liveBytes{0};

void* Allocate(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
    size_t align = std::max(static_cast<size_t>(alignment), sizeof(void*));
    void* p = std::aligned_alloc(align, (std::max<size_t>(size, 1) + align - 1) / align * align);
    if (!p) {
        throw std::bad_alloc();
    }
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void Release(void* p) {
    if (!p) {
        return;
    }
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    Release(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    Release(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    Release(p);
}

namespace {

// --- The load plan: five-minute slots, each with one activity on screen and the
// conditions around it. Every hour holds every activity and every condition (on mains,
// another scheme, the component gone, the device gone), in slots that move from hour to
// hour, so the first hour already meets everything the run will.

constexpr uint64_t kSlotMs = 300'000;
constexpr uint64_t kSlotsPerHour = 12;
constexpr uint64_t kHourMs = 3'600'000;
// The node averages need about 15 ticks to cross the promotion threshold from nothing;
// after this much of a slot the agent's state must be the slot's.
constexpr uint64_t kSettleMs = 90'000;
constexpr DWORD kScale = 200;
constexpr DWORD kUserEnabled = 1;
constexpr DWORD kUserLevel = 80;

enum class Activity { Game, Video, Browse, Idle };
const char* const kActivityNames[] = {"game", "video", "browse", "idle"};

struct Slot {
    Activity activity = Activity::Idle;
    bool mains = false;            // AC plugged in
    const char* scheme = nullptr;  // another scheme active ("balanced", "power_saver")
    bool componentGone = false;    // DisplayControlServer uninstalled
    bool deviceGone = false;       // the KORVA device absent
};

Slot PlanSlot(uint64_t k) {
    uint64_t h = k / kSlotsPerHour, j = k % kSlotsPerHour;
    Slot s;
    s.activity = static_cast<Activity>((j + h / 3) % 4);
    s.mains = j == h % kSlotsPerHour;
    s.deviceGone = j == (h + 3) % kSlotsPerHour;
    if (j == (h + 6) % kSlotsPerHour) {
        s.scheme = h % 2 ? "power_saver" : "balanced";
    }
    s.componentGone = j == (h + 9) % kSlotsPerHour;
    return s;
}

// Node 0's busy share of the activity's application: times the scale 200 its average
// settles at 190 (high), 60 (medium) and 8 (low).
double Busy(Activity a) {
    switch (a) {
        case Activity::Game:
            return 0.95;
        case Activity::Video:
            return 0.30;
        case Activity::Browse:
            return 0.04;
        case Activity::Idle:
            return 0.0;
    }
    return 0.0;
}

struct Expected {
    const char* profile;
    bool saving;
    bool backlightKnown;  // false while the component is gone: a release may be pending
};

Expected Expect(const Slot& s) {
    bool gateClosed = s.mains || s.scheme;
    if (gateClosed) {
        return {"power_saver", false, !s.componentGone};
    }
    if (s.deviceGone) {
        // Scale 0: every average decays while its node runs.
        return {"power_saver", true, !s.componentGone};
    }
    bool high = s.activity == Activity::Game;
    bool low = s.activity == Activity::Browse || s.activity == Activity::Idle;
    return {high ? "balanced" : "power_saver", low, !s.componentGone};
}

// --- The desktop that follows the plan.

class Soak {
public:
    Soak(uint64_t hours, bool quiet) : hours_(hours), quiet_(quiet) {}
    int Run();

private:
    struct Sample {
        uint64_t time;
        long long blocks, bytes;
        size_t handles;
    };

    void BeginSlot(sim::Machine& m, uint64_t k);
    void ScanJournal(sim::Machine& m, uint64_t k);
    void Measure(sim::Machine& m);
    void OnTick(const korvasim::TickRecord& t);
    DWORD NextPid(sim::Machine& m);
    DWORD StartProcess(sim::Machine& m, DWORD parent, const wchar_t* image);
    void Problem(const std::string& text);

    uint64_t hours_;
    bool quiet_;
    std::vector<Sample> samples_;
    std::vector<DWORD> running_;  // this slot's processes
    std::vector<DWORD> freePids_;
    uint64_t ticks_ = 0, checkedTicks_ = 0, problems_ = 0;
    uint64_t profileSwitches_ = 0, backlightWrites_ = 0;
    std::vector<std::string> firstProblems_;
    DWORD agentPid_ = 0;
};

void Soak::Problem(const std::string& text) {
    if (++problems_ <= 20) {
        firstProblems_.push_back(text);
    }
}

DWORD Soak::NextPid(sim::Machine& m) {
    // Ids come back once their process has ended: the pool is small on purpose.
    DWORD pid = freePids_.front();
    freePids_.erase(freePids_.begin());
    m.ForgetProcess(pid);
    return pid;
}

DWORD Soak::StartProcess(sim::Machine& m, DWORD parent, const wchar_t* image) {
    DWORD pid = NextPid(m);
    m.AddProcess(pid, parent, image, 1);
    running_.push_back(pid);
    return pid;
}

void Soak::Measure(sim::Machine& m) {
    // What the simulation keeps for its own records goes first: the journal (already
    // checked) and the component objects the agent released.
    m.journal = sim::Journal();
    m.Model<sim::DisplayControlServer>().ForgetReleased();
    samples_.push_back({m.Now(), g_liveBlocks.load(), g_liveBytes.load(),
                        agentPid_ ? m.handles.CountHeldBy(agentPid_) : 0});
}

void Soak::ScanJournal(sim::Machine& m, uint64_t k) {
    // The actuators change only while the agent settles into a slot: one profile
    // switch is 18 battery values of the agent's scheme written at one moment.
    const std::string agent = "{C3F25B27-4AC8-4DE1-9024-A61C763F5175}";
    const std::string processor = "{54533251-82BE-4824-96C1-47B60B740D00}";
    uint64_t slotStart = k * kSlotMs;
    uint64_t lastProfileWrite = UINT64_MAX;
    int switches = 0, writes = 0;
    for (const sim::JournalEntry& e : m.journal.Entries()) {
        bool profile = e.kind == "power.write.dc" && e.text.rfind(agent, 0) == 0 &&
                       e.text.find(processor) != std::string::npos;
        bool backlight = e.kind == "backlight.write";
        if (!profile && !backlight) {
            continue;
        }
        if (profile && e.time != lastProfileWrite) {
            ++switches;
            lastProfileWrite = e.time;
        }
        writes += backlight;
        if (e.time >= slotStart + kSettleMs) {
            Problem("slot " + std::to_string(k) + ": " + e.kind + " at " +
                    std::to_string(e.time / 1000) + " s, after the slot settled");
        }
    }
    profileSwitches_ += static_cast<uint64_t>(switches);
    backlightWrites_ += static_cast<uint64_t>(writes);
    // Into the slot's state, through at most one detour (a new application's average
    // starts from 0): two changes of each at most.
    if (switches > 2 || writes > 2) {
        Problem("slot " + std::to_string(k) + ": " + std::to_string(switches) +
                " profile switches and " + std::to_string(writes) + " backlight writes");
    }
}

void Soak::BeginSlot(sim::Machine& m, uint64_t k) {
    if (!agentPid_ && m.HasSelf()) {
        agentPid_ = m.Self().pid;
    }
    if (k > 0) {
        ScanJournal(m, k - 1);
    }
    Measure(m);
    if (k * kSlotMs >= hours_ * kHourMs) {
        return;
    }
    // The previous slot's applications end; their ids become free again.
    for (DWORD pid : running_) {
        m.EndProcess(pid);
        freePids_.push_back(pid);
    }
    running_.clear();

    const Slot slot = PlanSlot(k);
    const Slot previous = k ? PlanSlot(k - 1) : Slot{Activity::Idle};
    auto& supply = m.Model<sim::PowerSupply>();
    if (slot.mains != (supply.acLineStatus == 1)) {
        supply.SetAcLine(slot.mains ? 1 : 0);
    }
    auto& power = m.Model<sim::Power>();
    if (slot.scheme || previous.scheme) {
        GUID g{};
        sim::ParseGuid(!slot.scheme ? L"{C3F25B27-4AC8-4DE1-9024-A61C763F5175}"
                       : std::strcmp(slot.scheme, "balanced") == 0
                           ? L"{381B4222-F694-41F0-9685-FF5BB260DF2E}"
                           : L"{A1841308-3541-4FAB-BC81-F71556F20B4A}",
                       &g);
        power.Activate(g);
    }
    auto& display = m.Model<sim::DisplayControlServer>();
    if (slot.componentGone) {
        display.Uninstall();
    } else if (previous.componentGone) {
        display.Install();
    }
    m.Model<sim::KorvaDevice>().present = !slot.deviceGone;

    // The activity's application, with a window over most of the screen; a game keeps a
    // helper process of its own that ends and is started again every minute.
    auto& windows = m.Model<sim::Windows>();
    auto& gpu = m.Model<sim::Graphics>();
    uint64_t start = k * kSlotMs;
    if (slot.activity != Activity::Idle) {
        // Names of one length, so that which id holds which program moves no byte.
        static const wchar_t* const images[] = {L"game.exe", L"play.exe", L"surf.exe"};
        DWORD app = StartProcess(m, sim::kExplorerPid, images[static_cast<int>(slot.activity)]);
        RECT rect =
            slot.activity == Activity::Game ? RECT{0, 0, 1920, 1040} : RECT{200, 100, 1700, 950};
        windows.AddWindow(app, rect);
        gpu.SetBusy(0, app, 0, Busy(slot.activity));
        if (slot.activity == Activity::Game) {
            gpu.SetBusy(0, app, 2, 0.4);
            for (uint64_t t = start + 5'000; t < start + kSlotMs - 5'000; t += 60'000) {
                m.At(t, [this, &m, app, t] {
                    DWORD helper = StartProcess(m, app, L"help.exe");
                    m.Model<sim::Graphics>().SetBusy(0, helper, 1, 0.1);
                    m.At(t + 50'000, [this, &m, helper] {
                        m.EndProcess(helper);
                        running_.erase(std::remove(running_.begin(), running_.end(), helper),
                                       running_.end());
                        freePids_.push_back(helper);
                    });
                });
            }
        }
    }
    // A notification window of another program shows up every 45 s for 20 s: tracked
    // while it shows, with no GPU work of its own.
    for (uint64_t t = start + 15'000; t + 20'000 < start + kSlotMs; t += 45'000) {
        m.At(t, [this, &m, t] {
            DWORD notifier = StartProcess(m, sim::kExplorerPid, L"note.exe");
            m.Model<sim::Windows>().AddWindow(notifier, RECT{1480, 60, 1900, 420});
            m.At(t + 20'000, [this, &m, notifier] {
                m.EndProcess(notifier);
                running_.erase(std::remove(running_.begin(), running_.end(), notifier),
                               running_.end());
                freePids_.push_back(notifier);
            });
        });
    }
    m.At((k + 1) * kSlotMs, [this, &m, k] { BeginSlot(m, k + 1); });
}

void Soak::OnTick(const korvasim::TickRecord& t) {
    ++ticks_;
    bool userValues = t.backlightEnabled == kUserEnabled && t.backlightLevel == kUserLevel;
    bool copy = t.saved && t.saved->first == kUserEnabled && t.saved->second == kUserLevel;
    if (!userValues && !copy) {
        Problem("the user's backlight values are lost at " + std::to_string(t.time) + " s");
    }
    uint64_t ms = static_cast<uint64_t>(t.time * 1000.0 + 0.5);
    uint64_t k = ms / kSlotMs;
    if (ms - k * kSlotMs < kSettleMs) {
        return;
    }
    ++checkedTicks_;
    Slot slot = PlanSlot(k);
    Expected e = Expect(slot);
    bool wrong = korvasim::ProfileName(t.profile) != std::string(e.profile);
    if (e.backlightKnown) {
        wrong = wrong || t.backlightSaving != e.saving || (!e.saving && (!userValues || t.saved));
    }
    if (wrong) {
        Problem(
            "at " + std::to_string(t.time) + " s (" +
            kActivityNames[static_cast<int>(slot.activity)] + (slot.mains ? ", mains" : "") +
            (slot.scheme ? ", other scheme" : "") + (slot.componentGone ? ", no component" : "") +
            (slot.deviceGone ? ", no device" : "") + "): profile " +
            korvasim::ProfileName(t.profile) + ", saving " + (t.backlightSaving ? "on" : "off") +
            ", expected " + e.profile + ", saving " + (e.saving ? "on" : "off"));
    }
}

int Soak::Run() {
    // Nothing the soak keeps may grow while it measures.
    samples_.reserve(hours_ * kSlotsPerHour + 2);
    running_.reserve(32);
    freePids_.reserve(32);
    firstProblems_.reserve(20);
    // A pool of 24 ids, taken in turn and given back when their process ends.
    for (DWORD pid = 6000; pid < 6000 + 24 * 4; pid += 4) {
        freePids_.push_back(pid);
    }
    korvasim::Scenario s;
    s.name = "soak";
    s.duration = static_cast<double>(hours_ * 3600) + 0.5;
    s.adapters = {{"Velmar Integrated Graphics", 4}};
    s.driverScale = kScale;
    s.mains = {{0, false}};
    s.activeScheme = {{0, "agent"}};
    s.consoleSession = {{0, 1}};
    s.backlightEnabled = kUserEnabled;
    s.backlightLevel = kUserLevel;

    sim::ProgramResult result;
    size_t misuse = 0;
    korvasim::Hooks hooks;
    hooks.ticks = korvasim::TickMemory::kStreamed;
    hooks.summary = korvasim::SummaryMemory::kSkipped;  // the simulator's own figures would count
                                                        // as the agent's memory
    hooks.prepare = [this](sim::Machine& m) { m.At(0, [this, &m] { BeginSlot(m, 0); }); };
    hooks.tick = [this](const korvasim::TickRecord& t) { OnTick(t); };
    hooks.inspect = [&](sim::Machine& m, const sim::ProgramResult& r) {
        result = r;
        misuse = m.misuse.size();
    };
    auto wallStart = std::chrono::steady_clock::now();
    korvasim::RunScenario(s, {}, hooks);
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

    if (!result.Ended() || result.exitCode != 0) {
        Problem("the agent did not run to the end");
    }
    if (result.handlesAtExit != std::vector<std::string>{"Mutex"} || result.comInitsAtExit != 0 ||
        result.localAllocsAtExit != 0 || misuse != 0) {
        Problem("the agent held more than its mutex at exit, or misused the platform");
    }
    // Flat after the first hour: no later sample above the first hour's highest.
    Sample firstHour{0, 0, 0, 0};
    const Sample* atHour = nullptr;
    for (const Sample& sample : samples_) {
        if (sample.time <= kHourMs) {
            firstHour.blocks = std::max(firstHour.blocks, sample.blocks);
            firstHour.bytes = std::max(firstHour.bytes, sample.bytes);
            firstHour.handles = std::max(firstHour.handles, sample.handles);
            if (sample.time == kHourMs) {
                atHour = &sample;
            }
        }
    }
    Sample highest = firstHour;
    for (const Sample& sample : samples_) {
        if (sample.time > kHourMs) {
            highest.blocks = std::max(highest.blocks, sample.blocks);
            highest.bytes = std::max(highest.bytes, sample.bytes);
            highest.handles = std::max(highest.handles, sample.handles);
        }
    }
    // Blocks are counted exactly. The bytes of the same blocks vary a little with the
    // capacity that a string or a table happened to reach (tens of bytes, seen at the
    // same block count); a leak shows in the blocks.
    constexpr long long kByteSlack = 256;
    if (highest.blocks > firstHour.blocks || highest.bytes > firstHour.bytes + kByteSlack ||
        highest.handles > firstHour.handles) {
        Problem("memory or handles grew after the first hour: " + std::to_string(highest.blocks) +
                " blocks, " + std::to_string(highest.bytes) + " bytes, " +
                std::to_string(highest.handles) + " handles at most, against " +
                std::to_string(firstHour.blocks) + ", " + std::to_string(firstHour.bytes) + ", " +
                std::to_string(firstHour.handles) + " in the first hour");
    }
    if (ticks_ + 10 < hours_ * 3600) {
        Problem("only " + std::to_string(ticks_) + " ticks");
    }

    const Sample& last = samples_.back();
    std::printf("korva-soak: %llu simulated hours (%llu ticks, %.1f s of wall time)\n",
                static_cast<unsigned long long>(hours_), static_cast<unsigned long long>(ticks_),
                wall);
    if (atHour) {
        std::printf("  after 1 hour:  %lld heap blocks, %lld bytes in use, %zu agent handles\n",
                    atHour->blocks, atHour->bytes, atHour->handles);
    }
    std::printf("  at the end:    %lld heap blocks, %lld bytes in use, %zu agent handles\n",
                last.blocks, last.bytes, last.handles);
    std::printf("  highest after the first hour: %lld blocks, %lld bytes, %zu handles\n",
                highest.blocks, highest.bytes, highest.handles);
    std::printf(
        "  %llu ticks checked against the plan, %llu profile switches, %llu backlight "
        "writes\n",
        static_cast<unsigned long long>(checkedTicks_),
        static_cast<unsigned long long>(profileSwitches_),
        static_cast<unsigned long long>(backlightWrites_));
    for (const std::string& p : firstProblems_) {
        std::printf("  problem: %s\n", p.c_str());
    }
    if (problems_) {
        std::printf("korva-soak: %llu problems\n", static_cast<unsigned long long>(problems_));
        return 1;
    }
    if (!quiet_) {
        std::printf("korva-soak: every check held\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t hours = 24;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--days" || arg == "--hours") && i + 1 < argc) {
            long n = std::strtol(argv[++i], nullptr, 10);
            if (n <= 0) {
                std::fprintf(stderr, "korva-soak: %s needs a positive number\n", arg.c_str());
                return 2;
            }
            hours = static_cast<uint64_t>(n) * (arg == "--days" ? 24 : 1);
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "usage: korva-soak [--days N | --hours N] [--quiet]\n");
            return 2;
        }
    }
    if (hours < 2) {
        std::fprintf(stderr, "korva-soak: the run must last at least 2 hours\n");
        return 2;
    }
    Soak soak(hours, quiet);
    return soak.Run();
}
