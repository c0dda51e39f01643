#include "runner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/app.h"
#include "agent/core/policy.h"
#include "framework/host_run.h"
#include "sim/battery_model.h"
#include "sim/device_model.h"
#include "sim/display_control_model.h"
#include "sim/gpu_model.h"
#include "sim/kernel_objects.h"
#include "sim/known_guids.h"
#include "sim/machine.h"
#include "sim/power_model.h"
#include "sim/registry_model.h"
#include "sim/screen_model.h"
#include "sim/text.h"
#include "json_text.h"
#include "recording.h"
#include "sim/user_model.h"

namespace korvasim {

namespace {

using sim::guids::kBalanced;
using sim::guids::kMarker;
using sim::guids::kNoSubgroup;
using sim::guids::kPowerSaver;
using sim::guids::kProcessorSettings;
constexpr const GUID& kAgent = sim::guids::kAgentScheme;
constexpr const GUID& kProcessor = sim::guids::kProcessorSubgroup;

// Battery defaults of the two personalities on the simulated laptop, in table order:
// thresholds and times in Windows' own units, states in percent.
const DWORD kBalancedDc[18] = {60, 20, 1, 1, 2, 15, 3, 5, 100, 1, 1, 3, 50000, 40, 60, 0, 1, 0};
const DWORD kPowerSaverDc[18] = {90, 60, 1, 2, 1, 30, 5, 5, 70, 3, 4, 0, 100000, 20, 40, 0, 0, 1};
// What the installation left in the agent's scheme before the agent ever ran.
const DWORD kInstalledDc[18] = {50, 30, 1, 0, 0, 15, 4, 10, 90, 2, 2, 1, 50000, 30, 50, 0, 1, 0};

// The agent's id comes from above every id the scenario uses.
constexpr DWORD kSession = 1;

const wchar_t* const kTarnis = L"SOFTWARE\\Velmar\\Tarnis";

// A scheme of the user's own (here High performance's identifier), for scenarios that
// activate neither the agent's scheme nor a personality the agent copies from.
constexpr GUID kOtherScheme = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};

uint64_t Ms(double seconds) {
    return static_cast<uint64_t>(std::llround(seconds * 1000.0));
}

// The laptop holds no scheme but these four.
Scheme SchemeOf(const std::optional<GUID>& g) {
    if (!g) {
        return Scheme::kNone;
    }
    if (sim::SameGuid(*g, kAgent)) {
        return Scheme::kAgent;
    }
    if (sim::SameGuid(*g, kBalanced)) {
        return Scheme::kBalanced;
    }
    if (sim::SameGuid(*g, kPowerSaver)) {
        return Scheme::kPowerSaver;
    }
    return Scheme::kOther;
}

// The scheme a scenario's label names on the laptop: null for "none", and null for the
// agent's scheme when the laptop does not have it.
const GUID* SchemeGuid(const std::string& label, bool agentSchemeInstalled) {
    if (label == "balanced") {
        return &kBalanced;
    }
    if (label == "power_saver") {
        return &kPowerSaver;
    }
    if (label == "other") {
        return &kOtherScheme;
    }
    if (label == "agent" && agentSchemeInstalled) {
        return &kAgent;
    }
    return nullptr;
}

// The simulated laptop and what the simulator watches on it.
class Laptop {
public:
    explicit Laptop(const Scenario& s, const Overrides& o, const Hooks& h);
    Run Execute();

private:
    void Build(const Overrides& o);
    void Schedule();
    void Note(double t, const std::string& text);
    void Observe();
    void Listen(const sim::JournalEntry& e);
    void LoadFigure(TickRecord& t);
    std::string GateReason(const CKORVAApp& app, const TickRecord& t) const;
    void Explain(const CKORVAApp& app, TickRecord& t);

    const Scenario& s_;
    const Hooks& hooks_;
    sim::Machine m_;
    sim::Windows& windows_;
    sim::Power& power_;
    sim::PowerSupply& supply_;
    sim::Registry& registry_;
    sim::Graphics& gpu_;
    sim::KorvaDevice& driver_;
    sim::DisplayControlServer& display_;
    Run run_;
    Summarizer summary_;
    int writes_ = 0;
    double lastEventTime_ = -1;
    std::string lastEventKind_;
    // The journal as far as it became events, and the events not yet handed on.
    size_t journalRead_ = 0;
    std::vector<Event> pending_;
    std::optional<TickRecord> held_;  // handed on when the next tick comes
    void ReadJournal();
    void Hand(const TickRecord* tick);
    // The tick before, for what changed since.
    bool observed_ = false;
    std::optional<double> asleepUntil_;  // set while a gap in a recording is replayed
    bool lastWaiting_ = false;
    // Each start of a scenario process gets the next number; the pid's current one.
    uint64_t starts_ = 0;
    std::map<DWORD, std::pair<uint64_t, std::string>> started_;
    // The agent's records at the tick before, by pid: the start of the process each was
    // made for. A record that stays from tick to tick stays that process's, even when
    // the id has since been given to another process.
    struct Binding {
        uint64_t instance;
        std::string name;
    };
    std::map<DWORD, Binding> bound_;
    // What the machine's journal showed since the tick before: the profile the agent's
    // scheme holds after each moment's writes, and each write of the backlight record
    // with whether it put the saving in.
    Profile heldProfile_ = Profile::kOther;
    std::vector<std::pair<uint64_t, Profile>> profileWrites_;
    std::vector<std::pair<uint64_t, bool>> backlightWrites_;
    // The scenario's GPU work summed over the laptop, and the change in force now.
    std::vector<Change<double>> gpuBusy_;
    size_t gpuAt_ = 0;
    double GpuBusyNow();
    // The backlight saving is engaged: the component's record holds the saving values and
    // the per-user key a copy of the user's.
    bool SavingNow();
    // Tells the battery what the laptop draws from now on, from the ground truth's terms.
    void FeedBattery();
    sim::Battery& battery_;
    bool sleeping_ = false;  // through a gap in a recording
};

Laptop::Laptop(const Scenario& s, const Overrides& o, const Hooks& h)
    : s_(s),
      hooks_(h),
      windows_(m_.Model<sim::Windows>()),
      power_(m_.Model<sim::Power>()),
      supply_(m_.Model<sim::PowerSupply>()),
      registry_(m_.Model<sim::Registry>()),
      gpu_(m_.Model<sim::Graphics>()),
      driver_(m_.Model<sim::KorvaDevice>()),
      display_(m_.Model<sim::DisplayControlServer>()),
      battery_(m_.Model<sim::Battery>()) {
    gpuBusy_ = GpuBusyChanges(s);
    Build(o);
    Schedule();
    heldProfile_ = SchemeProfile(m_);
    m_.journal.listener = [this](const sim::JournalEntry& e) { Listen(e); };
    FeedBattery();
}

void Laptop::Listen(const sim::JournalEntry& e) {
    // Every write that can change a term of the draw is in the journal: the scheme's
    // values and activation, the backlight record and the per-user key.
    FeedBattery();
    if (e.kind == "power.write.dc") {
        // After the last write of a moment the scheme holds what that moment wrote.
        const Profile profile = SchemeProfile(m_);
        if (!profileWrites_.empty() && profileWrites_.back().first == e.time) {
            profileWrites_.back().second = profile;
        } else {
            profileWrites_.emplace_back(e.time, profile);
        }
    } else if (e.kind == "backlight.write") {
        const BacklightRecord& r = display_.record;
        backlightWrites_.emplace_back(e.time, r.Enabled == 1 && r.Level == 5);
    }
}

void Laptop::Build(const Overrides& o) {
    windows_.screenWidth = s_.screenWidth;
    windows_.screenHeight = s_.screenHeight;
    m_.consoleSessionId = s_.consoleSession.front().value;
    supply_.acLineStatus = s_.mains.front().value ? 1 : 0;

    // Schemes as the installation leaves them: the agent's scheme (when installed) with
    // its marker, the two personalities' schemes, and their battery defaults.
    std::vector<GUID> schemes = {kBalanced, kPowerSaver};
    if (s_.agentSchemeInstalled) {
        schemes.insert(schemes.begin() + 1, kAgent);
    }
    // Only when a scenario uses it, so that every other scenario's machine stays as it was.
    for (const auto& c : s_.activeScheme) {
        if (c.value == "other") {
            schemes.push_back(kOtherScheme);
            break;
        }
    }
    for (const GUID& g : schemes) {
        sim::PowerScheme& scheme = power_.AddScheme(g);
        DWORD marker = sim::SameGuid(g, kAgent) ? 1043 : 0;
        scheme.ac[{kNoSubgroup, kMarker}] = marker;
        scheme.dc[{kNoSubgroup, kMarker}] = marker;
    }
    for (int i = 0; i < 18; ++i) {
        const GUID& setting = kProcessorSettings[i];
        power_.SetDcDefault(kBalanced, kProcessor, setting, kBalancedDc[i]);
        power_.SetDcDefault(kPowerSaver, kProcessor, setting, kPowerSaverDc[i]);
        if (sim::PowerScheme* agent = power_.Find(kAgent)) {
            agent->dc[{kProcessor, setting}] = kInstalledDc[i];
            agent->ac[{kProcessor, setting}] = kBalancedDc[i];
        }
    }
    if (const GUID* first = SchemeGuid(s_.activeScheme.front().value, s_.agentSchemeInstalled)) {
        power_.Boot(*first);
    }

    // Tuning: the scenario's values, then the overrides.
    for (auto& [name, value] : TuningRegistry(s_, o)) {
        registry_.SetDword(HKEY_LOCAL_MACHINE, kTarnis, sim::Widen(name), value);
    }
    run_.thresholds = TuningInForce(s_, o).Held();
    run_.need = run_.thresholds.promote;
    summary_ = Summarizer(run_.need);

    if (s_.savedBacklight) {
        registry_.SetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1",
                           s_.savedBacklight->first);
        registry_.SetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2",
                           s_.savedBacklight->second);
    }
    if (s_.componentInstalled) {
        display_.Install();
    }
    if (s_.battery) {
        const BatterySpec& b = *s_.battery;
        battery_.Install({b.capacityWh, b.startWh.value_or(b.capacityWh), b.noiseW, b.rateStepW,
                          std::max<uint64_t>(1, Ms(b.updateSeconds)), b.seed});
    } else if (!s_.batteryReadings.empty()) {
        std::vector<sim::Battery::Recorded> readings;
        for (const BatteryReading& r : s_.batteryReadings) {
            readings.push_back({Ms(r.at), r.present, r.rateW, r.remainingWh, r.fullWh});
        }
        battery_.Replay(std::move(readings));
    }
    display_.record = {s_.backlightEnabled, 0, 0, s_.backlightLevel, 0};

    // The session's own processes, the base desktop behind every window and, unless the
    // scenario says otherwise, the shell's desktop and taskbar over it.
    for (const SessionProcess& p : kSessionProcesses) {
        if (p.pid == kExplorerPid) {
            continue;  // the shell, started below when the session runs its own
        }
        m_.AddProcess(p.pid, p.parent, sim::Widen(p.image), p.session).deniedAccess =
            p.refusesAccess ? PROCESS_ALL_ACCESS : 0;
    }
    m_.Model<sim::Desktop>().Create(kCsrssPid);
    sim::DesktopShell& shell = m_.Model<sim::DesktopShell>();
    switch (s_.shell.kind) {
        case ShellSpec::Session: {
            m_.AddProcess(kExplorerPid, 3088, L"explorer.exe", kSession);
            sim::Taskbar bar;
            const std::string& edge = s_.shell.edge;
            bar.edge = edge == "top"     ? sim::TaskbarEdge::Top
                       : edge == "left"  ? sim::TaskbarEdge::Left
                       : edge == "right" ? sim::TaskbarEdge::Right
                                         : sim::TaskbarEdge::Bottom;
            bar.thickness =
                s_.shell.thickness.value_or(sim::DesktopShell::DefaultThickness(s_.screenScale));
            shell.Start(kExplorerPid, bar);
            break;
        }
        case ShellSpec::Recorded:
            // The recording's shell process brings its windows; programs start from it.
            shell.pid = s_.shell.pid;
            break;
        case ShellSpec::None:
            break;
    }

    sim::Graphics::ExportEntryPoints(m_.Model<sim::Modules>());
    for (const AdapterSpec& a : s_.adapters) {
        gpu_.AddAdapter(sim::Widen(a.description), a.nodes);
    }
    gpu_.AddBasicRenderAdapter();
    driver_.present = s_.driverScale.has_value();
    driver_.scale = s_.driverScale.value_or(0);

    DWORD highest = kExplorerPid;
    for (const ProcessSpec& p : s_.processes) {
        highest = std::max(highest, p.pid);
    }
    m_.SetNextProcessId((highest / 4 + 1) * 4 + 4000);
}

void Laptop::Note(double t, const std::string& text) {
    m_.At(Ms(t), [this, text] { m_.journal.Add(m_.Now(), "scenario", text); });
}

void Laptop::Schedule() {
    // The GPU term of the battery's draw changes with the scenario's work.
    for (size_t i = 1; i < gpuBusy_.size(); ++i) {
        m_.At(Ms(gpuBusy_[i].at), [this] { FeedBattery(); });
    }
    for (size_t i = 1; i < s_.mains.size(); ++i) {
        bool plugged = s_.mains[i].value;
        Note(s_.mains[i].at, plugged ? "mains plugged in" : "mains unplugged");
        m_.At(Ms(s_.mains[i].at), [this, plugged] {
            supply_.SetAcLine(plugged ? 1 : 0);
            FeedBattery();
        });
    }
    for (size_t i = 1; i < s_.activeScheme.size(); ++i) {
        const std::string& label = s_.activeScheme[i].value;
        const GUID* scheme = SchemeGuid(label, s_.agentSchemeInstalled);
        if (scheme) {
            Note(s_.activeScheme[i].at, "the user activates the " + label + " scheme");
            GUID g = *scheme;
            m_.At(Ms(s_.activeScheme[i].at), [this, g] { power_.Activate(g); });
        } else {
            // No setting then has a value in force, so no window hears of a change.
            Note(s_.activeScheme[i].at, "no scheme is active");
            m_.At(Ms(s_.activeScheme[i].at), [this] { power_.active.reset(); });
        }
    }
    for (size_t i = 1; i < s_.consoleSession.size(); ++i) {
        uint32_t session = s_.consoleSession[i].value;
        Note(s_.consoleSession[i].at, "console session becomes " + std::to_string(session));
        m_.At(Ms(s_.consoleSession[i].at), [this, session] { m_.consoleSessionId = session; });
    }
    // A gap in a recording: the laptop sleeps through it. No timer fires while it sleeps
    // (the agent's next tick comes on waking, as on Windows), and the row that marks the
    // sleep holds its time, so that the time is no one tick's state. The tick at the
    // gap's first moment has been taken by then.
    for (const GapSpec& gap : s_.gaps) {
        Note(gap.from,
             "the laptop sleeps (no reading was taken) until " + korvarec::Seconds(gap.to) + " s");
        m_.At(Ms(gap.from) + 1, [this, gap] {
            sleeping_ = true;
            FeedBattery();
            for (sim::Timer& t : windows_.timers) {
                t.due = std::max(t.due, Ms(gap.to));
            }
            if (g_pApp) {
                asleepUntil_ = gap.to;
                Observe();
                asleepUntil_.reset();
            }
        });
        m_.At(Ms(gap.to), [this] {
            sleeping_ = false;
            FeedBattery();
            supply_.Resume();
        });
    }
    // Windows that open at one moment open after everything else of that moment, stacked
    // by z (the file's order among equals), so that a recording's stacking comes back.
    struct Opening {
        uint32_t z;
        std::function<void()> open;
    };
    std::map<uint64_t, std::vector<Opening>> openings;
    for (const ProcessSpec& p : s_.processes) {
        std::string name = p.name;
        DWORD pid = p.pid, parent = p.parent;
        bool elevated = p.elevated;
        auto start = [this, pid, parent, name, elevated] {
            started_[pid] = {++starts_, name};
            m_.ForgetProcess(pid);
            sim::Process& proc = m_.AddProcess(pid, parent, sim::Widen(name), kSession);
            proc.deniedAccess = elevated ? PROCESS_ALL_ACCESS : 0;
        };
        if (p.start == 0) {
            start();
        } else {
            Note(p.start, name + " (" + std::to_string(pid) + ") starts");
            m_.At(Ms(p.start), start);
        }
        for (const WindowSpec& w : p.windows) {
            auto handle = std::make_shared<HWND>(nullptr);
            auto closed = std::make_shared<bool>(false);
            RECT rect{w.left, w.top, w.right, w.bottom};
            auto open = [this, pid, rect, handle, closed, name] {
                if (!*closed) {
                    *handle = windows_.AddWindow(pid, rect, sim::Widen(name));
                }
            };
            openings[Ms(std::max(w.open, p.start))].push_back({w.z, open});
            double close = std::min(w.close, p.end);
            if (std::isfinite(close)) {
                m_.At(Ms(close), [this, handle, closed] {
                    *closed = true;
                    if (*handle) {
                        windows_.RemoveWindow(*handle);
                    }
                });
            }
        }
        for (const GpuWork& g : p.gpu) {
            m_.At(Ms(std::max(g.at, p.start)),
                  [this, g, pid] { gpu_.SetBusy(g.adapter, pid, g.node, g.busy); });
        }
        if (std::isfinite(p.end)) {
            Note(p.end, name + " (" + std::to_string(pid) + ") ends");
            m_.At(Ms(p.end), [this, pid] { m_.EndProcess(pid); });
        }
    }
    for (auto& [at, list] : openings) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Opening& a, const Opening& b) { return a.z < b.z; });
        m_.At(at, [list = std::move(list)] {
            for (const Opening& o : list) {
                o.open();
            }
        });
    }
    for (const FaultSpec& f : s_.faults) {
        auto seen = std::make_shared<uint64_t>(0);
        uint64_t from = Ms(f.from);
        uint64_t until = std::isfinite(f.until) ? Ms(f.until) : UINT64_MAX;
        FaultSpec fault = f;
        m_.faults.FailWhen([this, fault, seen, from, until](const sim::CallInfo& call) {
            if (call.name != fault.call || m_.Now() < from || m_.Now() >= until) {
                return false;
            }
            ++*seen;
            return fault.nth == 0 || *seen == fault.nth;
        });
    }
    // The end of the scenario: another program closes the agent's window.
    m_.At(Ms(s_.duration), [this] {
        if (HWND agent = windows_.FindByClass(kAgentWindowClass)) {
            windows_.Post(agent, WM_CLOSE, 0, 0);
        }
    });
    m_.timeLimit = Ms(s_.duration) + 60'000;
    windows_.afterDispatch = [this](const MSG& msg) {
        if (msg.message == WM_TIMER && msg.wParam == kSamplingTimerId && g_pApp) {
            Observe();
        }
    };
}

// The figure the agent's evaluation saw: its node averages (read from its memory, as
// a debugger would) over the records whose id the agent could open, as its evaluation
// opens them, with the record that gave it, and the unsmoothed demand behind the averages.
void Laptop::LoadFigure(TickRecord& t) {
    const float scale = driver_.present ? static_cast<float>(driver_.scale) : 0.0f;
    std::map<DWORD, Binding> bound;
    for (const ProcessRecord& r : g_pApp->m_Processes) {
        const sim::Process* p = m_.FindLiveProcess(r.ProcessId);
        // A record that was there at the tick before is still the one made then.
        auto before = bound_.find(r.ProcessId);
        auto now = started_.find(r.ProcessId);
        Binding binding = before != bound_.end() ? before->second
                          : now != started_.end()
                              ? Binding{now->second.first, now->second.second}
                              : Binding{0, p ? sim::Narrow(p->image) : std::string("?")};
        bound[r.ProcessId] = binding;
        if (r.AdapterNodes.empty() || r.AdapterNodes[0].empty()) {
            continue;
        }
        const NodeSample& node = r.AdapterNodes[0][0];
        if (!p || (p->deniedAccess & PROCESS_ALL_ACCESS)) {
            continue;
        }
        if (node.Average > t.load) {
            t.load = node.Average;
            t.loadPid = r.ProcessId;
            t.loadInstance = binding.instance;
            t.loadProcess = binding.name;
            // The id now names another start: the record keeps the figure it had.
            if (now != started_.end() && binding.instance &&
                now->second.first != binding.instance) {
                t.loadProcess += ", id since reused by " + now->second.second;
            }
        }
        t.demand = std::max(t.demand, node.Usage * scale);
    }
    bound_ = std::move(bound);
}

std::string Laptop::GateReason(const CKORVAApp& app, const TickRecord& t) const {
    std::string why;
    auto add = [&why](const std::string& part) { why += (why.empty() ? "" : ", ") + part; };
    if (!app.m_OnBattery) {
        add(t.onMains ? "on mains" : "the agent has not yet heard that the mains went");
    }
    if (!app.m_OwnSchemeActive) {
        add(t.active == Scheme::kNone ? std::string("no scheme is active")
            : t.active == Scheme::kAgent
                ? std::string("the agent has not yet heard that its scheme is active")
                : std::string("the ") + SchemeName(t.active) +
                      " scheme is active, not the agent's");
    }
    if (m_.consoleSessionId != app.m_SessionId) {
        add(m_.consoleSessionId == 0xFFFFFFFF
                ? std::string("the session left the console (no session at the console)")
                : "the session left the console (session " + std::to_string(m_.consoleSessionId) +
                      " is at the console)");
    }
    return why;
}

// Says why the profile or the backlight changed since the tick before, from what the
// machine's journal shows was written and what the agent saw: its load figure against
// the thresholds, or the gate shutting. Nothing is said where nothing was written.
void Laptop::Explain(const CKORVAApp& app, TickRecord& t) {
    const uint64_t now = m_.Now();
    char load[64];
    std::snprintf(load, sizeof load, "load %.1f", static_cast<double>(t.load));
    const std::string by = t.loadPid ? " (" + LoadHolderText(t.loadPid, t.loadProcess) + ")" : "";
    auto threshold = [](const char* name, float value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s %g", name, static_cast<double>(value));
        return std::string(buf);
    };
    const Thresholds& th = run_.thresholds;
    const std::string shut = "gate shut: " + t.gateReason;
    auto join = [](std::string& to, const std::string& part) {
        to += (to.empty() ? "" : "; then ") + part;
    };
    auto earlier = [&](uint64_t at) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "at %.3f s, between ticks,", static_cast<double>(at) / 1000);
        return observed_ ? std::string(buf) : std::string("start-up");
    };

    for (const auto& [at, profile] : profileWrites_) {
        if (profile == heldProfile_) {
            continue;  // written again as it was: no change
        }
        heldProfile_ = profile;
        ++t.profileSwitches;
        std::string cause;
        if (at < now) {
            cause = earlier(at) +
                    (profile == Profile::kPowerSaver
                         ? std::string(" puts Power saver's profile in the agent's scheme")
                         : std::string(" leaves ") + ProfileName(profile) +
                               " values in the agent's scheme");
        } else if (profile == Profile::kBalanced && t.gate) {
            cause = std::string(load) + " reached " + threshold("promote", th.promote) + by;
        } else if (profile == Profile::kPowerSaver && !t.gate) {
            cause = shut;
        } else if (profile == Profile::kPowerSaver && t.gate) {
            cause = std::string(load) + " fell below " +
                    (t.load < kLoadFloor ? threshold("the floor", kLoadFloor)
                                         : threshold("demote", th.demote)) +
                    by;
        } else {
            cause = std::string("the agent asked for ") +
                    (app.m_Boosted ? "Balanced's" : "Power saver's") +
                    " profile; the scheme holds " + ProfileName(profile) + " values";
        }
        join(t.profileCause, cause);
    }
    for (const auto& [at, saving] : backlightWrites_) {
        ++t.backlightWrites;
        std::string cause;
        if (at < now) {
            cause = earlier(at) + (saving ? " writes the saving values"
                                          : " puts back the user's values an earlier run saved");
        } else if (saving) {
            cause = std::string(load) + " below " + threshold("backlight", th.backlight) + by;
        } else if (!t.gate) {
            cause = shut;
        } else if (t.load < th.backlight) {
            // Released although the policy asked for the saving: the engage failed, or the
            // record held a value that cannot be kept.
            cause = std::string(load) + " below " + threshold("backlight", th.backlight) + by +
                    ", but the engage did not take";
        } else {
            cause = std::string(load) + " reached " + threshold("backlight", th.backlight) + by;
        }
        join(t.backlightCause, cause);
    }
    profileWrites_.clear();
    backlightWrites_.clear();

    // Demand at the need with no boost: said once, when it starts.
    const bool waiting = t.gate && t.demand >= run_.need && t.profile != Profile::kBalanced;
    if (waiting && !lastWaiting_) {
        char buf[256];
        if (t.level == 2) {
            std::snprintf(buf, sizeof buf,
                          "demand %.1f at or above the need %g, and the level is high, but the "
                          "agent's scheme holds %s values",
                          static_cast<double>(t.demand), static_cast<double>(run_.need),
                          ProfileName(t.profile));
        } else {
            std::snprintf(buf, sizeof buf,
                          "demand %.1f at or above the need %g, but the smoothed load %.1f is "
                          "still below promote %g",
                          static_cast<double>(t.demand), static_cast<double>(run_.need),
                          static_cast<double>(t.load), static_cast<double>(th.promote));
        }
        t.noBoostCause = buf;
    }
    lastWaiting_ = waiting;
}

bool Laptop::SavingNow() {
    return display_.record.Enabled == 1 && display_.record.Level == 5 &&
           registry_.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1") &&
           registry_.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2");
}

void Laptop::FeedBattery() {
    if (!s_.battery) {
        return;
    }
    const BatterySpec& b = *s_.battery;
    const bool balanced = power_.active && sim::SameGuid(*power_.active, kAgent) &&
                          SchemeProfile(m_) == Profile::kBalanced;
    const double draw = b.baseW + b.gpuW * GpuBusyNow() + (balanced ? b.balancedW : 0.0) +
                        (SavingNow() ? b.savingW : 0.0);
    battery_.SetDraw(draw, supply_.acLineStatus == 0 && !sleeping_);
}

double Laptop::GpuBusyNow() {
    // The machine's moments are whole milliseconds: a change falls on the moment it was
    // scheduled for.
    while (gpuAt_ + 1 < gpuBusy_.size() && Ms(gpuBusy_[gpuAt_ + 1].at) <= m_.Now()) {
        ++gpuAt_;
    }
    return gpuBusy_[gpuAt_].value;
}

void Laptop::Observe() {
    const CKORVAApp& app = *g_pApp;
    TickRecord t;
    t.time = m_.Now() / 1000.0;
    t.onMains = supply_.acLineStatus != 0;
    t.gate = app.m_OwnSchemeActive && app.m_OnBattery && m_.consoleSessionId == app.m_SessionId;
    if (t.gate) {
        LoadFigure(t);
    } else {
        bound_.clear();  // the shut tick dropped every record
    }
    t.level = app.m_LoadLevel;
    t.profile = SchemeProfile(m_);
    t.active = SchemeOf(power_.active);
    t.backlightEnabled = display_.record.Enabled;
    t.backlightLevel = display_.record.Level;
    auto v1 = registry_.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue1");
    auto v2 = registry_.GetDword(HKEY_CURRENT_USER, kTarnis, L"BacklightValue2");
    if (v1 && v2) {
        t.saved = std::make_pair(*v1, *v2);
    }
    t.backlightSaving = t.saved && t.backlightEnabled == 1 && t.backlightLevel == 5;
    t.tracked = app.m_Processes.size();
    t.gpuBusy = GpuBusyNow();
    if (battery_.Modelled()) {
        const sim::Battery::Answer a = battery_.Read();
        if (a.present) {
            if (a.discharging && a.rateMw) {
                t.batteryRateW = -*a.rateMw / 1000.0;
            }
            t.batteryRemainingWh = a.remainingMWh / 1000.0;
            t.batteryFullWh = a.fullMWh / 1000.0;
        }
    }
    if (asleepUntil_) {
        t.asleep = true;
        t.gate = false;
        t.load = 0;
        t.loadPid = 0;
        t.loadInstance = 0;
        t.loadProcess.clear();
        t.demand = 0;
        t.gateReason =
            "asleep until " + korvarec::Seconds(*asleepUntil_) + " s (no reading in the recording)";
    } else if (!t.gate) {
        t.gateReason = GateReason(app, t);
    }
    Explain(app, t);
    observed_ = true;
    if (hooks_.summarize) {
        summary_.Add(t);
    }
    if (hooks_.tick) {
        hooks_.tick(t);
    }
    ReadJournal();
    if (hooks_.writer) {
        if (held_) {
            Hand(&*held_);
        }
        held_ = t;
    }
    if (hooks_.keepTicks) {
        run_.ticks.push_back(std::move(t));
    }
}

// Hands on the events up to the tick (all of them without one), then the tick. Events
// at the tick's moment or before are complete: the next tick is later.
void Laptop::Hand(const TickRecord* tick) {
    size_t n = 0;
    while (n < pending_.size() && (!tick || pending_[n].time <= tick->time)) {
        hooks_.writer->OnEvent(pending_[n++]);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    if (tick) {
        hooks_.writer->OnTick(*tick);
    }
}

// Journal text with the identifiers a person knows by name.
std::string Readable(std::string text) {
    const std::pair<const GUID*, const char*> names[] = {
        {&kAgent, "agent scheme"},  {&kBalanced, "Balanced"}, {&kPowerSaver, "Power saver"},
        {&kProcessor, "processor"}, {&kMarker, "marker"},     {&kNoSubgroup, "no subgroup"}};
    for (auto& [guid, name] : names) {
        std::string g = sim::Narrow(sim::GuidText(*guid));
        for (size_t at = text.find(g); at != std::string::npos; at = text.find(g)) {
            text.replace(at, g.size(), name);
        }
    }
    return text;
}

// The journal's new entries as events: the writes of one moment (the marker in every
// scheme, the 18 values of a profile) become one event; identifiers are named.
void Laptop::ReadJournal() {
    const std::vector<sim::JournalEntry>& entries = m_.journal.Entries();
    for (; journalRead_ < entries.size(); ++journalRead_) {
        const sim::JournalEntry& e = entries[journalRead_];
        double t = e.time / 1000.0;
        bool write = e.kind.rfind("power.write", 0) == 0;
        if (write && t == lastEventTime_ && lastEventKind_ == "power.write") {
            ++writes_;
            std::string text =
                std::to_string(writes_) + " scheme values written, last " + Readable(e.text);
            if (hooks_.writer && !pending_.empty()) {
                pending_.back().text = text;
            }
            if (hooks_.keepTicks && !run_.events.empty()) {
                run_.events.back().text = text;
            }
            continue;
        }
        writes_ = 1;
        Event event{t, write ? "power.write" : e.kind, Readable(e.text)};
        lastEventTime_ = event.time;
        lastEventKind_ = event.kind;
        if (hooks_.writer) {
            pending_.push_back(event);
        }
        if (hooks_.keepTicks) {
            run_.events.push_back(std::move(event));
        }
    }
    // Nothing else reads the journal then (no hook of a caller's sees the machine); a
    // run over days would keep every write.
    if (!hooks_.keepTicks && !hooks_.inspect && !hooks_.prepare) {
        m_.journal.Clear();
        journalRead_ = 0;
    }
}

Run Laptop::Execute() {
    run_.scenario = s_.name;
    run_.summary.duration = s_.duration;
    if (hooks_.prepare) {
        hooks_.prepare(m_);
    }
    if (hooks_.writer) {
        hooks_.writer->Start(run_);
    }
    sim::ProgramResult r = hooks_.program ? hooks_.program(m_) : StartAgent(m_);
    m_.journal.listener = nullptr;
    if (hooks_.inspect) {
        hooks_.inspect(m_, r);
    }
    run_.summary = summary_.Finish(s_.duration);
    run_.summary.exitCode = r.exitCode;
    run_.summary.ended = r.Ended();
    ReadJournal();
    if (hooks_.writer) {
        if (held_) {
            Hand(&*held_);
            held_.reset();
        }
        Hand(nullptr);
        hooks_.writer->Finish(run_);
    }
    return run_;
}

}  // namespace

Run RunScenario(const Scenario& scenario, const Overrides& overrides, const Hooks& hooks) {
    auto laptop = std::make_unique<Laptop>(scenario, overrides, hooks);
    return laptop->Execute();
}

sim::ProgramResult StartAgent(sim::Machine& machine) {
    return StartProgram(machine, L"KORVA.exe", [] {
        // On Windows the agent's process ends with its object; here the machine runs on
        // (a sleep still scheduled, another start of the agent) and must not reach the
        // ended object through the agent's global, however the run ended.
        struct Forget {
            ~Forget() { g_pApp = nullptr; }
        } forget;
        return framework::RunApplication<CKORVAApp>(L"");
    });
}

sim::ProgramResult StartProgram(sim::Machine& machine, const std::wstring& image,
                                const std::function<int()>& body) {
    // Without a shell the parent is the id the shell would have had: an ended process.
    const DWORD shell = machine.Model<sim::DesktopShell>().pid;
    return machine.RunProgram(image, kSession, body, shell ? shell : kExplorerPid);
}

Profile SchemeProfile(sim::Machine& machine) {
    sim::Power& power = machine.Model<sim::Power>();
    if (!power.Find(kAgent)) {
        return Profile::kNoScheme;
    }
    // The comparison korva-record makes, against this laptop's defaults.
    static const auto kDefaults = [] {
        std::array<std::array<std::optional<uint32_t>, 18>, 2> d;
        for (size_t i = 0; i < 18; ++i) {
            d[0][i] = kBalancedDc[i];
            d[1][i] = kPowerSaverDc[i];
        }
        return d;
    }();
    std::array<std::optional<uint32_t>, 18> values;
    for (size_t i = 0; i < 18; ++i) {
        values[i] = power.DcValue(kAgent, kProcessor, kProcessorSettings[i]);
    }
    const std::string profile =
        korvarec::ProfileOf(18, values.data(), kDefaults[0].data(), kDefaults[1].data());
    return profile == "balanced"      ? Profile::kBalanced
           : profile == "power_saver" ? Profile::kPowerSaver
                                      : Profile::kOther;
}

}  // namespace korvasim
