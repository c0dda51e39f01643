#include "probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <set>

#include "agent/actuate/backlight.h"
#include "agent/actuate/backlight_copy.h"
#include "agent/actuate/power_guids.h"
#include "agent/core/settings.h"
#include "agent/observe/adapters.h"
#include "agent/observe/gpu_reading.h"
#include "agent/observe/id_set.h"
#include "agent/observe/power_line.h"
#include "agent/observe/visible.h"
#include "json_text.h"
#include "laptop_id.h"

namespace korvarec {

namespace {

// The rate a battery gives when it cannot tell its rate (BATTERY_UNKNOWN_RATE).
constexpr DWORD kUnknownBatteryRate = 0x80000000u;
// The processor query's answer to a buffer without a record for each processor.
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023u);
// The most processors a Windows machine has: the processor query is given no more room.
constexpr size_t kMostProcessors = 2048;
// The agent's program, found among the processes by its image name.
constexpr char kAgentImage[] = "korva.exe";
// The simulated machine's words for the kinds a reading times, in the order of Timed.
constexpr const char* kTimedNames[] = {"snapshots", "entries", "opens", "queries",
                                       "window_lookups"};

std::string Status(LONG status) {
    char code[24];
    std::snprintf(code, sizeof code, "0x%08lX",
                  static_cast<unsigned long>(static_cast<uint32_t>(status)));
    return code;
}

uint64_t Units(const FILETIME& t) {
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

LONGLONG Counter() {
    LARGE_INTEGER now;
    now.QuadPart = 0;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

bool SameImage(const std::string& name, const char* image) {
    if (name.size() != std::strlen(image)) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
        if (c != image[i]) {
            return false;
        }
    }
    return true;
}

std::string Error(DWORD code) {
    return "error " + std::to_string(code);
}

// A description as the adapter listing read it: the text up to its first null or the
// end of the platform's buffer, whichever comes first.
std::string DescriptionText(const BYTE* description, DWORD bytes) {
    std::wstring text;
    for (DWORD i = 0; i + sizeof(WCHAR) <= bytes; i += sizeof(WCHAR)) {
        WCHAR c;
        std::memcpy(&c, description + i, sizeof c);
        if (c == 0) {
            break;
        }
        text += static_cast<wchar_t>(c);
    }
    return Utf8(text);
}

// What the agent's adapter listing met, as the recorder tells it.
struct AdapterNotes {
    std::vector<std::string>& notes;
    std::vector<std::string> listed;  // the descriptions of the adapters listed, in order
    std::string description;          // of the member in hand
    bool noSet = false;

    static void Seen(void* context, AdapterEvent event, const BYTE* description, DWORD bytes) {
        AdapterNotes& n = *static_cast<AdapterNotes*>(context);
        switch (event) {
            case AdapterEvent::NoDeviceSet:
                n.noSet = true;
                n.notes.push_back("the display adapters could not be listed (" +
                                  Error(GetLastError()) + ")");
                break;
            case AdapterEvent::Described:
                n.description = DescriptionText(description, bytes);
                break;
            case AdapterEvent::Listed:
                n.listed.push_back(n.description);
                break;
            case AdapterEvent::OpenFailed:
                n.notes.push_back("the adapter \"" + n.description + "\" could not be opened");
                break;
            case AdapterEvent::QueryFailed:
                n.notes.push_back("the statistics of the adapter \"" + n.description +
                                  "\" could not be read");
                break;
        }
    }
};

// The children of a process as the reading's one snapshot holds them, in snapshot order:
// the agent's descent over the processes of one moment.
struct RecordedChildren {
    const std::vector<std::pair<uint32_t, uint32_t>>& snapshot;  // (pid, parent)

    template <class Visit>
    void operator()(DWORD processId, Visit&& visit) const {
        for (const auto& [child, parent] : snapshot) {
            if (parent == processId) {
                visit(child);
            }
        }
    }
};

// The processes the agent would track: the trees of the processes the grid shows, each
// descended over the reading's one snapshot.
std::vector<uint32_t> TrackedProcesses(std::vector<VisibleProcess>& visible,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& order) {
    KeepVisibleProcesses(visible);
    std::vector<DWORD> tracked;
    ProcessIdSet members;
    RecordedChildren children{order};
    for (const VisibleProcess& v : visible) {
        CollectTreeFrom(v.ProcessId, tracked, members, children);
    }
    return std::vector<uint32_t>(tracked.begin(), tracked.end());
}

// The power line as the agent takes it, noted where the agent's reading is no reading.
bool OnMains(std::vector<std::string>& notes) {
    SYSTEM_POWER_STATUS power;
    const BOOL read = GetSystemPowerStatus(&power);
    if (!read) {
        notes.push_back("the power status could not be read; the agent counts that as mains");
    } else if (power.ACLineStatus == AC_LINE_UNKNOWN) {
        notes.push_back("the power line was reported unknown; the agent counts that as mains");
    }
    return !OnBatteryFromStatus(read, power);
}

// The active scheme by the recording's names for it.
std::string ActiveScheme() {
    GUID* active = nullptr;
    if (PowerGetActiveScheme(nullptr, &active) != ERROR_SUCCESS || !active) {
        return "none";
    }
    const char* name = SameGuid(*active, kAgentScheme)        ? "agent"
                       : SameGuid(*active, kBalancedScheme)   ? "balanced"
                       : SameGuid(*active, kPowerSaverScheme) ? "power_saver"
                                                              : "other";
    LocalFree(active);
    return name;
}

// The backlight saving is engaged while the per-user key holds a usable copy of the
// user's values; the key is opened for reading only, never created. None where it
// cannot be told.
std::optional<bool> SavingEngaged(std::vector<std::string>& notes) {
    HKEY key = nullptr;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_CURRENT_USER, kBacklightKey, 0, KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (opened != ERROR_SUCCESS) {
        notes.push_back("the agent's per-user key could not be read (" + Error(opened) +
                        "): whether the backlight saving was engaged is unknown there");
        return std::nullopt;
    }
    DWORD enabled = 0, level = 0;
    const StoredValue first = QueryStoredValue(key, kBacklightValue1, &enabled);
    const StoredValue second = QueryStoredValue(key, kBacklightValue2, &level);
    RegCloseKey(key);
    if (first == StoredValue::Unreadable || second == StoredValue::Unreadable) {
        notes.push_back(
            "a value of the agent's per-user key could not be read: whether the backlight "
            "saving was engaged is unknown there");
        return std::nullopt;
    }
    return first == StoredValue::Usable && second == StoredValue::Usable;
}

}  // namespace

Probe::~Probe() {
    if (driver_ != INVALID_HANDLE_VALUE) {
        CloseHandle(driver_);
    }
}

Machine Probe::Start(std::vector<std::string>& notes, const std::string& laptop) {
    Machine machine;
    if (!laptop.empty()) {
        machine.laptop = laptop;
    } else {
        ReadLaptop(machine, notes);
    }
    self_ = GetCurrentProcessId();
    machine.selfPid = self_;
    if (!ProcessIdToSessionId(self_, &session_)) {
        notes.push_back("the recorder's own session could not be read (" + Error(GetLastError()) +
                        "); the console is taken as its own throughout");
        session_ = WTSGetActiveConsoleSessionId();
    }
    ListAdapters(machine, notes);
    ReadTuning(machine);
    ReadProcessorCount(machine, notes);

    machine.agentSchemeInstalled = false;
    for (ULONG index = 0;; ++index) {
        GUID scheme;
        DWORD size = sizeof scheme;
        DWORD status = PowerEnumerate(nullptr, nullptr, nullptr, ACCESS_SCHEME, index,
                                      reinterpret_cast<UCHAR*>(&scheme), &size);
        if (status != ERROR_SUCCESS) {
            if (status != ERROR_NO_MORE_ITEMS && index == 0) {
                notes.push_back("the power schemes could not be listed (" + Error(status) +
                                "); the agent's scheme is taken as installed");
                machine.agentSchemeInstalled = true;
            }
            break;
        }
        machine.agentSchemeInstalled =
            machine.agentSchemeInstalled || SameGuid(scheme, kAgentScheme);
    }
    return machine;
}

void Probe::ListAdapters(Machine& machine, std::vector<std::string>& notes) {
    // The agent's own binding and listing, into this process's entry points. On Windows
    // they start null; on the simulated machine one host process runs program after
    // program, and an earlier program's binding must not stand in for a module this
    // machine does not have.
    g_pfnOpenAdapterFromDeviceName = nullptr;
    g_pfnCloseAdapter = nullptr;
    g_pfnQueryStatistics = nullptr;
    if (!BindKernelThunks()) {
        notes.push_back(
            "the display kernel's entry points are missing: no adapter and no GPU "
            "use could be read (the agent would not start here)");
        return;
    }
    AdapterNotes seen{notes, {}, "", false};
    const AdapterWatch watch = {AdapterNotes::Seen, &seen};
    EnumerateAdapters(adapters_, &watch);
    for (size_t i = 0; i < adapters_.size(); ++i) {
        machine.adapters.push_back({seen.listed[i], adapters_[i].NodeCount});
    }
    if (machine.adapters.empty() && !seen.noSet) {
        notes.push_back("no graphics adapter could be measured (the agent would not start here)");
    }
}

void Probe::ReadTuning(Machine& machine) {
    HKEY key;
    // The view a 32-bit program reads, as the shipping agent is one.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTuningKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    TuningValues values;
    ReadTuningValues(key, values);
    RegCloseKey(key);
    for (int i = 0; i < kTuningValueCount; ++i) {
        if (values.read[i]) {
            machine.tuning.emplace_back(Utf8(kTuningValueNames[i]), values.value[i]);
        }
    }
    if (values.read[kSamplingInterval]) {
        agentInterval_ = values.value[kSamplingInterval];
    }
}

void Probe::ReadLaptop(Machine& machine, std::vector<std::string>& notes) {
    // The installation's id, read only and never written out: only its hash names the
    // laptop. It lives in the 64-bit view, which a 32-bit program reads when it asks.
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                                   KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    WCHAR text[128];
    DWORD type = 0, size = sizeof text;
    if (status == ERROR_SUCCESS) {
        status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type,
                                  reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
    }
    if (status == ERROR_SUCCESS && type != REG_SZ) {
        status = ERROR_INVALID_DATA;
    }
    std::wstring id;
    if (status == ERROR_SUCCESS) {
        // A string value need not end in a null.
        id.assign(text, size / sizeof(WCHAR));
        id.resize(std::wcslen(id.c_str()));
    }
    if (id.empty()) {
        notes.push_back("the machine's installation id could not be read (" +
                        Error(status == ERROR_SUCCESS ? ERROR_INVALID_DATA : status) +
                        "): the recording names no laptop (give one with --laptop)");
        return;
    }
    machine.laptop = LaptopId(Utf8(id));
}

void Probe::ReadProcessorCount(Machine& machine, std::vector<std::string>& notes) {
    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof info);
    GetSystemInfo(&info);
    machine.processors = info.dwNumberOfProcessors;
    // One record for each processor; the query says when it reports more.
    clock_.assign(std::max<DWORD>(info.dwNumberOfProcessors, 1), PROCESSOR_POWER_INFORMATION{});
    uint32_t mhz = 0, maxMhz = 0;
    if (ReadClock(mhz, maxMhz, notes)) {
        machine.maxMhz = maxMhz;
    }
}

bool Probe::ReadClock(uint32_t& mhz, uint32_t& maxMhz, std::vector<std::string>& notes) {
    LONG status = 0;
    for (;;) {
        std::fill(clock_.begin(), clock_.end(), PROCESSOR_POWER_INFORMATION{});
        status = CallNtPowerInformation(
            ProcessorInformation, nullptr, 0, clock_.data(),
            static_cast<ULONG>(clock_.size() * sizeof(PROCESSOR_POWER_INFORMATION)));
        if (status != kStatusBufferTooSmall || clock_.size() >= kMostProcessors) {
            break;
        }
        // More processors than the system information told (processor groups).
        clock_.resize(std::min(clock_.size() * 2, kMostProcessors));
    }
    if (status != 0) {
        notes.push_back("the processors' clock is not reported (status " + Status(status) + ")");
        return false;
    }
    // Records beyond the processors reported stay empty.
    uint64_t sum = 0, count = 0;
    maxMhz = 0;
    for (const PROCESSOR_POWER_INFORMATION& p : clock_) {
        if (p.MaxMhz != 0) {
            sum += p.CurrentMhz;
            ++count;
            maxMhz = std::max<uint32_t>(maxMhz, p.MaxMhz);
        }
    }
    if (count == 0) {
        notes.push_back("the processors' clock is reported as 0 MHz: not recorded");
        return false;
    }
    mhz = static_cast<uint32_t>((sum + count / 2) / count);
    return true;
}

std::optional<uint32_t> Probe::DriverScale(std::vector<std::string>& notes) {
    // Opened for each reading and closed again, read-only and shared: the agent opens the
    // device for itself and must never find it held by the recorder.
    HANDLE device = CreateFileW(kDriverDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        notes.push_back("no driver: the device \\\\.\\KORVA could not be opened (" +
                        Error(GetLastError()) + ")");
        return std::nullopt;
    }
    DWORD scale = 0, returned = 0;
    BOOL ok = DeviceIoControl(device, kDriverScaleControlCode, nullptr, 0, &scale, sizeof scale,
                              &returned, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(device);
    if (!ok) {
        notes.push_back("the driver did not answer its scale (" + Error(error) + ")");
        return std::nullopt;
    }
    return scale;
}

void Probe::TimeCalls(double every, double gapAfter) {
    timeEvery_ = every;
    gapAfter_ = gapAfter;
}

template <class Call>
auto Probe::TimeCall(Timed kind, Call&& call) -> decltype(call()) {
    if (!timing_) {
        return call();
    }
    const LONGLONG before = Counter();
    auto result = call();
    timings_[kind].ticks += Counter() - before;
    ++timings_[kind].calls;
    return result;
}

Reading Probe::Read(std::vector<std::string>& notes) {
    Reading r;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    QueryPerformanceCounter(&now);
    const bool first = !started_;
    StartReading(now.QuadPart, r, notes);

    std::vector<VisibleProcess> visible;
    WalkGrid(r, visible, notes);
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (pid, parent) in snapshot order
    TakeSnapshot(r, order, notes);
    r.tracked = TrackedProcesses(visible, order);
    // The running times are read now, after the grid walk and the snapshot, whose length
    // varies from one reading to the next: the time they are divided by runs from the
    // previous reading's queries to these, as the agent's does, or that variation would
    // show as GPU use that comes and goes.
    QueryPerformanceCounter(&now);
    // 100 ns units since the previous queries, as the agent counts them.
    const double elapsed = first ? 0.0 : ElapsedTime(now.QuadPart, last_, frequency_);
    last_ = now.QuadPart;
    Measure(r, elapsed, notes);
    ReadProcessors(r, notes);

    r.onMains = OnMains(notes);
    r.activeScheme = ActiveScheme();
    // The replay's agent runs in session 1: the recorder's own session becomes 1.
    DWORD console = WTSGetActiveConsoleSessionId();
    r.console = console == session_ ? 1 : console == 1 ? session_ : console;

    r.driverScale = DriverScale(notes);
    ReadBattery(r, notes);
    ReadApplied(r, notes);
    KeepTimings(r);
    return r;
}

void Probe::StartReading(LONGLONG now, Reading& r, std::vector<std::string>& notes) {
    if (!started_) {
        LARGE_INTEGER frequency;
        frequency.QuadPart = 0;
        QueryPerformanceFrequency(&frequency);
        frequency_ = frequency.QuadPart;
        origin_ = now;
        started_ = true;
        if (frequency_ == 0) {
            notes.push_back("the performance counter has no frequency: no GPU use can be measured");
        }
    }
    r.time =
        frequency_ ? static_cast<double>(now - origin_) / static_cast<double>(frequency_) : 0.0;
    timing_ = timeEvery_ > 0 && frequency_ != 0 && lastReading_ &&
              r.time - *lastReading_ <= gapAfter_ &&
              (!lastTimed_ || r.time - *lastTimed_ >= timeEvery_);
    lastReading_ = r.time;
    if (timing_) {
        lastTimed_ = r.time;
        for (Timing& t : timings_) {
            t = Timing{};
        }
    }
}

void Probe::WalkGrid(Reading& r, std::vector<VisibleProcess>& visible,
                     std::vector<std::string>& notes) {
    // The grid walk, column by column, as the agent walks it. The base desktop window
    // belongs to the machine that replays the recording and is left out; the shell's
    // desktop and taskbar are windows of the shell's process like any other.
    r.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    r.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    HWND desktop = GetDesktopWindow();
    if (HWND shell = GetShellWindow()) {
        DWORD pid = 0;
        if (GetWindowThreadProcessId(shell, &pid) && pid) {
            r.shellPid = pid;
        }
    }
    std::vector<HWND> handles;
    // Timed, the walk's own calls are what remains of its time once the recorder's work
    // at each point it reports is taken out: a lookup at every point, and an owner's
    // lookup at every point with a window. (A window gone before its owner's lookup is
    // reported at no point; that lookup is timed, not counted.)
    const LONGLONG walkStart = timing_ ? Counter() : 0;
    LONGLONG ours = 0;
    uint64_t owners = 0;
    WalkScreenGrid(r.screenWidth, r.screenHeight, [&](POINT point, HWND window, DWORD pid) {
        const LONGLONG visit = timing_ ? Counter() : 0;
        ++owners;
        if (window != desktop) {
            CountGridHit(visible, pid);
            size_t i = std::find(handles.begin(), handles.end(), window) - handles.begin();
            if (i == handles.size()) {
                handles.push_back(window);
                SeenWindow seen;
                seen.handle = reinterpret_cast<uint64_t>(window);
                seen.pid = pid;
                r.windows.push_back(seen);
            }
            r.windows[i].points.push_back({point.x, point.y});
        }
        if (timing_) {
            ours += Counter() - visit;
        }
    });
    if (timing_) {
        Timing& t = timings_[kLookup];
        t.ticks = Counter() - walkStart - ours;
        t.calls = static_cast<uint64_t>(GridLines(r.screenWidth)) *
                      static_cast<uint64_t>(GridLines(r.screenHeight)) +
                  owners;
    }
    for (size_t i = 0; i < handles.size(); ++i) {
        RECT rect;
        if (GetWindowRect(handles[i], &rect)) {
            r.windows[i].rect = {rect.left, rect.top, rect.right, rect.bottom};
        } else {
            // An empty rectangle: the recording leaves the window out.
            notes.push_back("a window closed during the grid walk and was left out");
        }
    }
}

void Probe::TakeSnapshot(Reading& r, std::vector<std::pair<uint32_t, uint32_t>>& order,
                         std::vector<std::string>& notes) {
    DWORD error = 0;
    HANDLE snapshot = TimeCall(kSnapshot, [&error] {
        HANDLE made = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        error = GetLastError();
        return made;
    });
    if (snapshot == INVALID_HANDLE_VALUE) {
        notes.push_back("the process snapshot failed at " + Seconds(r.time) + " s (" +
                        Error(error) + ")");
        return;
    }
    PROCESSENTRY32W entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    for (BOOL more = TimeCall(kEntry, [&] { return Process32FirstW(snapshot, &entry); }); more;
         more = TimeCall(kEntry, [&] { return Process32NextW(snapshot, &entry); })) {
        SeenProcess p;
        p.parent = entry.th32ParentProcessID;
        p.name = Utf8(entry.szExeFile);
        r.processes[entry.th32ProcessID] = p;
        order.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    }
    CloseHandle(snapshot);
}

void Probe::KeepTimings(Reading& r) {
    if (!timing_) {
        return;
    }
    for (int kind = 0; kind < kTimedKinds; ++kind) {
        const Timing& t = timings_[kind];
        if (t.calls == 0) {
            continue;
        }
        // Wall-clock time: a call during which the recorder was held up counts as long,
        // which is why one reading is one draw of a spread.
        const double ns = static_cast<double>(std::max<LONGLONG>(t.ticks, 0)) * 1e9 /
                          static_cast<double>(frequency_);
        r.costs.push_back({kTimedNames[kind], t.calls, static_cast<uint64_t>(ns + 0.5)});
    }
    timing_ = false;
}

bool Probe::ReadTimes(uint32_t pid, ProcessTimes& times, uint64_t& created, DWORD& error) {
    // The recorder's own times through the handle that stands for itself.
    HANDLE process = pid == self_ ? GetCurrentProcess()
                                  : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        error = GetLastError();
        return false;
    }
    FILETIME creation, exit, kernel, user;
    const BOOL read = GetProcessTimes(process, &creation, &exit, &kernel, &user);
    error = read ? 0 : GetLastError();
    if (pid != self_) {
        CloseHandle(process);
    }
    if (read) {
        times = {Units(user), Units(kernel)};
        created = Units(creation);
    }
    return read != FALSE;
}

void Probe::FindAgent(Reading& r, std::vector<std::string>& notes) {
    // The agent runs in each user's session; the one in the recorder's own session acts
    // on what the recorder sees. Should it be there twice (a second start on its way
    // out), the one started first is the agent: of those whose times could be read, or
    // else the first found.
    struct Found {
        uint32_t pid;
        ProcessTimes times;
        uint64_t created;
    };
    std::optional<Found> agent;
    for (const auto& [pid, seen] : r.processes) {
        if (!SameImage(seen.name, kAgentImage)) {
            continue;
        }
        DWORD session = 0;
        if (!ProcessIdToSessionId(pid, &session)) {
            notes.push_back("the session of a process named " + seen.name + " could not be read (" +
                            Error(GetLastError()) + "): it is not taken for the agent");
            continue;
        }
        if (session != session_) {
            continue;
        }
        Found found{pid, {}, 0};
        DWORD error = 0;
        if (!ReadTimes(pid, found.times, found.created, error)) {
            if (error == ERROR_INVALID_PARAMETER) {
                continue;  // it ended since the snapshot
            }
            notes.push_back("the agent's process (" + seen.name +
                            ") refuses the query of its processor time (" + Error(error) +
                            "): its time is not recorded there");
            r.agentPid = r.agentPid.value_or(pid);
            continue;
        }
        if (!agent || found.created < agent->created) {
            agent = found;
        }
    }
    if (agent) {
        r.agentPid = agent->pid;
        r.times[agent->pid] = agent->times;
    }
}

void Probe::ReadProcessors(Reading& r, std::vector<std::string>& notes) {
    // The system's and the processes' times at one moment, as near as the reads allow.
    const LONGLONG now = Counter();
    r.cpuTime =
        frequency_ ? static_cast<double>(now - origin_) / static_cast<double>(frequency_) : 0.0;
    FILETIME idle, kernel, user;
    if (GetSystemTimes(&idle, &kernel, &user)) {
        r.system = SystemTimes{Units(idle), Units(kernel), Units(user)};
    } else {
        notes.push_back("the system's processor times could not be read (" + Error(GetLastError()) +
                        ")");
    }
    // The processes the recording holds: those tracked and those owning a window.
    std::set<uint32_t> read(r.tracked.begin(), r.tracked.end());
    for (const SeenWindow& w : r.windows) {
        read.insert(w.pid);
    }
    if (r.shellPid) {
        read.insert(*r.shellPid);
    }
    read.insert(self_);
    std::map<uint32_t, uint64_t> created;
    for (uint32_t pid : read) {
        auto seen = r.processes.find(pid);
        if (pid == 0 || (pid != self_ && seen == r.processes.end())) {
            continue;
        }
        ProcessTimes times;
        uint64_t made = 0;
        DWORD error = 0;
        if (!ReadTimes(pid, times, made, error)) {
            // One that has ended since the snapshot shows it at the next reading.
            if (error == ERROR_INVALID_PARAMETER) {
                continue;
            }
            const std::string name = seen != r.processes.end() ? seen->second.name : "korva-record";
            notes.push_back(name + " refuses the query of its processor time (" + Error(error) +
                            "): its work is not recorded, and a replay counts it among the "
                            "system's other work");
            continue;
        }
        r.times[pid] = times;
        created[pid] = made;
        // Another process under the id since the reading before.
        auto before = created_.find(pid);
        if (before != created_.end() && before->second != made &&
            std::find(r.restarted.begin(), r.restarted.end(), pid) == r.restarted.end()) {
            r.restarted.push_back(pid);
        }
    }
    created_ = std::move(created);
    FindAgent(r, notes);
    uint32_t mhz = 0, maxMhz = 0;
    if (ReadClock(mhz, maxMhz, notes)) {
        r.mhz = mhz;
    }
}

void Probe::ReadBattery(Reading& r, std::vector<std::string>& notes) {
    SYSTEM_BATTERY_STATE state;
    std::memset(&state, 0, sizeof state);
    const LONG status =
        CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof state);
    if (status != 0) {
        notes.push_back("the battery could not be read (status " + Status(status) +
                        "): no battery figures where it failed");
        return;
    }
    r.batteryRead = true;
    r.batteryPresent = state.BatteryPresent != 0;
    if (!r.batteryPresent) {
        notes.push_back("no battery was present at some readings: no battery figures there");
        return;
    }
    // The rate is signed, negative while discharging; the draw is its opposite.
    if (state.Rate == kUnknownBatteryRate) {
        // On mains the rate tells nothing of the draw, and a charging battery often has none.
        if (!state.AcOnLine) {
            notes.push_back(
                "the battery did not tell its rate on battery at some readings (an unknown rate, "
                "not 0 W)");
        }
    } else {
        r.batteryRateW = -static_cast<double>(static_cast<LONG>(state.Rate)) / 1000.0;
    }
    // A battery that cannot tell its capacity reports none.
    if (state.MaxCapacity != 0) {
        r.batteryFullWh = state.MaxCapacity / 1000.0;
        r.batteryRemainingWh = state.RemainingCapacity / 1000.0;
    } else {
        notes.push_back("the battery did not tell its capacity at some readings");
    }
}

void Probe::ReadApplied(Reading& r, std::vector<std::string>& notes) {
    ReadProfile(r, notes);
    r.saving = SavingEngaged(notes);
}

void Probe::ReadDefaults() {
    // The defaults the agent copies, read as it reads them.
    defaultsRead_ = true;
    for (const GUID& setting : kProcessorSettings) {
        DWORD value = 0;
        balancedDefaults_.push_back(PowerReadDCDefaultIndex(nullptr, &kBalancedScheme,
                                                            &kProcessorSubgroup, &setting,
                                                            &value) == ERROR_SUCCESS
                                        ? std::optional<uint32_t>(value)
                                        : std::nullopt);
        powerSaverDefaults_.push_back(PowerReadDCDefaultIndex(nullptr, &kPowerSaverScheme,
                                                              &kProcessorSubgroup, &setting,
                                                              &value) == ERROR_SUCCESS
                                          ? std::optional<uint32_t>(value)
                                          : std::nullopt);
    }
}

void Probe::ReadProfile(Reading& r, std::vector<std::string>& notes) {
    if (!defaultsRead_) {
        ReadDefaults();
    }
    std::vector<std::optional<uint32_t>> values;
    for (const GUID& setting : kProcessorSettings) {
        DWORD value = 0;
        const DWORD status =
            PowerReadDCValueIndex(nullptr, &kAgentScheme, &kProcessorSubgroup, &setting, &value);
        if (status == ERROR_FILE_NOT_FOUND && values.empty()) {
            r.profile = "no_scheme";  // the first read finds no scheme of the agent's
            break;
        }
        if (status != ERROR_SUCCESS) {
            // Neither profile can be told from a part of the values.
            notes.push_back("the agent's scheme's processor settings could not be read (" +
                            Error(status) + "): its profile is not recorded there");
            values.clear();
            break;
        }
        values.push_back(value);
    }
    if (values.size() == balancedDefaults_.size()) {
        r.profile = ProfileOf(values.size(), values.data(), balancedDefaults_.data(),
                              powerSaverDefaults_.data());
    }
}

void Probe::Measure(Reading& r, double elapsed, std::vector<std::string>& notes) {
    Samples kept;
    ProcessNodeQuery query;
    for (uint32_t pid : r.tracked) {
        auto seen = r.processes.find(pid);
        if (pid == self_ || seen == r.processes.end()) {
            continue;
        }
        // The agent's own access: a process that refuses it is one the agent never counts.
        DWORD error = 0;
        HANDLE process = TimeCall(kOpen, [pid, &error] {
            HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
            error = GetLastError();
            return opened;
        });
        if (!process) {
            if (error == ERROR_ACCESS_DENIED) {
                r.refused.push_back(pid);
                notes.push_back(seen->second.name +
                                " refuses its user full access: recorded as "
                                "elevated (the agent cannot measure it either)");
                // The agent keeps such a record's samples as they are.
                for (auto it = samples_.lower_bound({pid, 0, 0});
                     it != samples_.end() && std::get<0>(it->first) == pid; ++it) {
                    kept.insert(*it);
                }
            }
            continue;
        }
        MeasureNodes(r, pid, seen->second, process, elapsed, query, kept, notes);
        CloseHandle(process);
    }
    // Processes the agent no longer tracks lose their history, as its records do.
    samples_ = std::move(kept);
}

void Probe::MeasureNodes(Reading& r, uint32_t pid, const SeenProcess& seen, HANDLE process,
                         double elapsed, ProcessNodeQuery& query, Samples& kept,
                         std::vector<std::string>& notes) {
    for (size_t a = 0; a < adapters_.size(); ++a) {
        for (UINT node = 0; node < adapters_[a].NodeCount; ++node) {
            ULONGLONG running = 0;
            if (!TimeCall(kQuery, [&] {
                    return query.Read(adapters_[a].AdapterLuid, process, node, &running);
                })) {
                // Like the agent: the node starts afresh at its next reading.
                notes.push_back("the display kernel did not answer for " + seen.name);
                continue;
            }
            auto key = std::make_tuple(pid, a, node);
            auto before = samples_.find(key);
            if (before != samples_.end() && before->second.parent == seen.parent &&
                before->second.name == seen.name) {
                ULONGLONG ran = 0;
                if (!RunningTimeSince(before->second.running, running, &ran)) {
                    // As for the agent's sample, the next reading only takes a first value
                    // again.
                    if (std::find(r.restarted.begin(), r.restarted.end(), pid) ==
                        r.restarted.end()) {
                        r.restarted.push_back(pid);
                    }
                    continue;
                }
                if (elapsed != 0.0) {
                    r.shares.push_back(
                        {pid, static_cast<uint32_t>(a), node, static_cast<double>(ran) / elapsed});
                }
            }
            kept[key] = {seen.parent, seen.name, running};
        }
    }
}

}  // namespace korvarec
