// The scenario's events on the machine's clock: the mains, the active scheme and the
// console changing, a recording's gaps slept through, the processes with their windows,
// GPU and processor work, the faults, and at the end another program closing the agent's window.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "agent/core/app.h"
#include "json_text.h"
#include "laptop/install.h"
#include "laptop/laptop.h"
#include "laptop/schemes.h"
#include "sim/gpu_model.h"
#include "sim/kernel_objects.h"
#include "sim/power_model.h"
#include "sim/processor_model.h"
#include "sim/screen_model.h"
#include "sim/text.h"
#include "sim/user_model.h"

namespace korvasim {

void Laptop::Note(double t, const std::string& text) {
    m_.At(Ms(t), [this, text] { m_.journal.Add(m_.Now(), "scenario", text); });
}

void Laptop::Schedule() {
    ScheduleMachine();
    ScheduleGaps();
    ScheduleProcesses();
    ScheduleOtherWork();
    ScheduleFaults();
    // The end of the scenario: another program closes the agent's window.
    sim::Windows& windows = m_.Model<sim::Windows>();
    m_.At(Ms(s_.duration), [&windows] {
        if (HWND agent = windows.FindByClass(kAgentWindowClass)) {
            windows.Post(agent, WM_CLOSE, 0, 0);
        }
    });
    m_.timeLimit = Ms(s_.duration) + 60'000;
    windows.afterDispatch = [this](const MSG& msg) {
        if (msg.message == WM_TIMER && msg.wParam == kSamplingTimerId && g_pApp) {
            Observe();
        }
    };
}

void Laptop::ScheduleMachine() {
    for (size_t i = 1; i < s_.mains.size(); ++i) {
        bool plugged = s_.mains[i].value;
        Note(s_.mains[i].at, plugged ? "mains plugged in" : "mains unplugged");
        m_.At(Ms(s_.mains[i].at), [this, plugged] {
            m_.Model<sim::PowerSupply>().SetAcLine(plugged ? 1 : 0);
            battery_.Feed();
        });
    }
    sim::Power& power = m_.Model<sim::Power>();
    for (size_t i = 1; i < s_.activeScheme.size(); ++i) {
        const std::string& label = s_.activeScheme[i].value;
        const GUID* scheme = SchemeGuid(label, s_.agentSchemeInstalled);
        if (scheme) {
            Note(s_.activeScheme[i].at, "the user activates the " + label + " scheme");
            GUID g = *scheme;
            m_.At(Ms(s_.activeScheme[i].at), [&power, g] { power.Activate(g); });
        } else {
            // No setting then has a value in force, so no window hears of a change.
            Note(s_.activeScheme[i].at, "no scheme is active");
            m_.At(Ms(s_.activeScheme[i].at), [&power] { power.active.reset(); });
        }
    }
    for (size_t i = 1; i < s_.consoleSession.size(); ++i) {
        uint32_t session = s_.consoleSession[i].value;
        Note(s_.consoleSession[i].at, "console session becomes " + std::to_string(session));
        m_.At(Ms(s_.consoleSession[i].at), [this, session] { m_.consoleSessionId = session; });
    }
}

// A gap in a recording: the laptop sleeps through it. No timer fires while it sleeps
// (the agent's next tick comes on waking, as on Windows), and the row that marks the
// sleep holds its time, so that the time is no one tick's state. The tick at the
// gap's first moment has been taken by then.
void Laptop::ScheduleGaps() {
    for (const GapSpec& gap : s_.gaps) {
        Note(gap.from,
             "the laptop sleeps (no reading was taken) until " + korvarec::Seconds(gap.to) + " s");
        m_.At(Ms(gap.from) + 1, [this, gap] {
            battery_.Sleep(true);
            battery_.Feed();
            for (sim::Timer& t : m_.Model<sim::Windows>().timers) {
                t.due = std::max(t.due, Ms(gap.to));
            }
            if (g_pApp) {
                asleepUntil_ = gap.to;
                Observe();
                asleepUntil_.reset();
            }
        });
        m_.At(Ms(gap.to), [this] {
            battery_.Sleep(false);
            battery_.Feed();
            m_.Model<sim::PowerSupply>().Resume();
        });
    }
}

void Laptop::ScheduleProcesses() {
    sim::Windows& windows = m_.Model<sim::Windows>();
    sim::Graphics& gpu = m_.Model<sim::Graphics>();
    sim::Processors& cpu = m_.Model<sim::Processors>();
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
            starts_.Started(pid, name, g_pApp ? static_cast<int64_t>(g_pApp->m_Trace.tick) : -1);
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
            auto open = [&windows, pid, rect, handle, closed, name] {
                if (!*closed) {
                    *handle = windows.AddWindow(pid, rect, sim::Widen(name));
                }
            };
            openings[Ms(std::max(w.open, p.start))].push_back({w.z, open});
            double close = std::min(w.close, p.end);
            if (std::isfinite(close)) {
                m_.At(Ms(close), [&windows, handle, closed] {
                    *closed = true;
                    if (*handle) {
                        windows.RemoveWindow(*handle);
                    }
                });
            }
        }
        // Work from the start of a process that runs from the start is there before
        // anything reads the machine, the battery's first report too.
        for (const GpuWork& g : p.gpu) {
            auto set = [&gpu, g, pid] { gpu.SetBusy(g.adapter, pid, g.node, g.busy); };
            if (std::max(g.at, p.start) == 0) {
                set();
            } else {
                m_.At(Ms(std::max(g.at, p.start)), set);
            }
        }
        for (const CpuWork& c : p.cpu) {
            auto set = [&cpu, c, pid] { cpu.SetWork(pid, c.cores, c.kernel); };
            if (std::max(c.at, p.start) == 0) {
                set();
            } else {
                m_.At(Ms(std::max(c.at, p.start)), set);
            }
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
}

// The work of the processes a recording does not hold falls to the System process, which
// runs throughout, so that the replay's processors are as busy as the recorded ones.
void Laptop::ScheduleOtherWork() {
    sim::Processors& cpu = m_.Model<sim::Processors>();
    for (const CpuWork& c : s_.otherCpu) {
        m_.At(Ms(c.at), [&cpu, c] { cpu.SetWork(sim::kSystemPid, c.cores, c.kernel); });
    }
}

void Laptop::ScheduleFaults() {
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
}

}  // namespace korvasim
