// The graphics adapters' model and the display kernel entry points that gdi32 exports.
#include "sim/gpu_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/d3dkmt.h"
#include "sim/kernel_objects.h"
#include "sim/seeded.h"
#include "sim/text.h"

namespace sim {

const GUID Graphics::kDisplayAdapterInterface = {
    0x1CA05180, 0xA699, 0x450A, {0x9A, 0x0C, 0xDE, 0x4F, 0xBE, 0x3D, 0xDD, 0x89}};

namespace {

const wchar_t kInterfaceSuffix[] = L"#{1ca05180-a699-450a-9a0c-de4fbe3ddd89}";

bool SameLuid(const LUID& a, const LUID& b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

// The wobble's course: v(j), from -1/2 to 1/2, for each second j of the clock from -1 on.
// Over second j a share is off by amplitude x (v(j) - v(j - 1)), so that what it is off
// by over whole seconds adds up to a difference of two values, never more than the
// amplitude.
double Course(uint64_t key, int64_t second) {
    return Uniform(Mix(key ^ Mix(static_cast<uint64_t>(second + 1)))) - 0.5;
}

// How far the share is off, summed from the start of the clock to `ms`, in ms.
double OffSoFar(uint64_t key, uint64_t ms) {
    const auto second = static_cast<int64_t>(ms / 1000);
    const double into = static_cast<double>(ms % 1000);
    const double before = Course(key, second - 1);
    return 1000.0 * (before - Course(key, -1)) + (Course(key, second) - before) * into;
}

}  // namespace

size_t Graphics::AddAdapter(const std::wstring& description, UINT nodeCount) {
    GraphicsAdapter a;
    size_t index = adapters.size();
    a.devicePath = L"\\\\?\\PCI#VEN_7A7A&DEV_10" + std::to_wstring(10 + index) +
                   L"#4&1f2e3d4c&0&00" + std::to_wstring(10 + index) + kInterfaceSuffix;
    a.description = description;
    a.luid = {nextLuid_, 0};
    nextLuid_ += 0x11;
    a.nodeCount = nodeCount;
    adapters.push_back(a);
    return index;
}

size_t Graphics::AddBasicRenderAdapter() {
    size_t index = AddAdapter(kBasicRenderDescription, 1);
    adapters[index].devicePath = std::wstring(L"\\\\?\\ROOT#BasicRender#0000") + kInterfaceSuffix;
    return index;
}

GraphicsAdapter* Graphics::FindByLuid(const LUID& luid) {
    for (auto& a : adapters) {
        if (SameLuid(a.luid, luid)) {
            return &a;
        }
    }
    return nullptr;
}

long Graphics::FindByPath(const std::wstring& path) const {
    for (size_t i = 0; i < adapters.size(); ++i) {
        if (adapters[i].present && EqualNoCase(adapters[i].devicePath, path)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

ULONGLONG Graphics::At(const Work& w) const {
    uint64_t now = Machine::Current().Now();
    double busy = w.fraction * static_cast<double>(now - w.since) * 10000.0;
    if (w.amplitude > 0) {
        busy += w.amplitude * (OffSoFar(w.key, now) - OffSoFar(w.key, w.since)) * 10000.0;
    }
    return w.before + static_cast<ULONGLONG>(std::llround(busy));
}

double Graphics::ShareAt(const Share& share, uint64_t ms) {
    if (share.amplitude <= 0) {
        return share.fraction;
    }
    const auto second = static_cast<int64_t>(ms / 1000);
    return share.fraction +
           share.amplitude * (Course(share.key, second) - Course(share.key, second - 1));
}

const std::vector<Graphics::Share>& Graphics::LiveShares() const {
    Machine& m = Machine::Current();
    if (liveWork_ == workVersion_ && liveProcesses_ == m.ProcessVersion()) {
        return live_;
    }
    liveWork_ = workVersion_;
    liveProcesses_ = m.ProcessVersion();
    std::vector<Share>& out = live_;
    out.clear();
    for (const auto& [pid, nodes] : work_) {
        if (!m.FindLiveProcess(pid)) {
            continue;
        }
        for (const NodeWork& n : nodes) {
            if (n.work.fraction != 0) {
                out.push_back(
                    {pid, n.adapter, n.node, n.work.fraction, n.work.amplitude, n.work.key});
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const Share& a, const Share& b) {
        return a.pid != b.pid           ? a.pid < b.pid
               : a.adapter != b.adapter ? a.adapter < b.adapter
                                        : a.node < b.node;
    });
    return out;
}

void Graphics::SetBusy(size_t adapter, DWORD pid, UINT node, double fraction) {
    ProcessWork& nodes = work_[pid];
    lastKnown_ = false;
    ++workVersion_;
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const NodeWork& n) {
        return n.adapter == adapter && n.node == node;
    });
    if (it == nodes.end()) {
        it = nodes.insert(nodes.end(), {adapter, node, Work{}});
    }
    Work& w = it->work;
    w.before = At(w);
    w.since = Machine::Current().Now();
    w.fraction = fraction;
    // Within the wobble of the share, and never below idle or above always busy.
    w.amplitude = std::max(0.0, std::min({wobble, fraction, 1.0 - fraction}));
    w.key = Mix(Mix(wobbleSeed) ^ Mix((static_cast<uint64_t>(pid) << 24) ^ (adapter << 8) ^ node));
}

const Graphics::ProcessWork* Graphics::LookUpWork(DWORD pid) const {
    auto it = work_.find(pid);
    lastPid_ = pid;
    lastWork_ = it == work_.end() ? nullptr : &it->second;
    lastKnown_ = true;
    return lastWork_;
}

ULONGLONG Graphics::RunningTime(size_t adapter, DWORD pid, UINT node) const {
    if (const ProcessWork* nodes = WorkOf(pid)) {
        for (const NodeWork& n : *nodes) {
            if (n.adapter == adapter && n.node == node) {
                return At(n.work);
            }
        }
    }
    return 0;
}

void Graphics::ResetAdapter(size_t adapter) {
    for (auto& [pid, nodes] : work_) {
        for (NodeWork& n : nodes) {
            if (n.adapter == adapter) {
                n.work.before = 0;
                n.work.since = Machine::Current().Now();
            }
        }
    }
}

UINT Graphics::OpenAdapterHandle(size_t adapter, DWORD pid) {
    UINT h = nextAdapterHandle_;
    nextAdapterHandle_ += 0x40;
    adapterHandles_[h] = {adapter, pid};
    return h;
}

bool Graphics::CloseAdapterHandle(UINT handle, DWORD pid) {
    auto it = adapterHandles_.find(handle);
    if (it == adapterHandles_.end() || it->second.second != pid) {
        return false;
    }
    adapterHandles_.erase(it);
    return true;
}

HANDLE Graphics::NewDeviceSet(DWORD pid, std::vector<size_t> members) {
    HANDLE h = reinterpret_cast<HANDLE>(nextDeviceSet_);
    nextDeviceSet_ += 0x100;
    deviceSets_[h] = {pid, std::move(members)};
    return h;
}

const std::vector<size_t>* Graphics::DeviceSetMembers(HANDLE set, DWORD pid) const {
    auto it = deviceSets_.find(set);
    return it == deviceSets_.end() || it->second.owner != pid ? nullptr : &it->second.members;
}

bool Graphics::DestroyDeviceSet(HANDLE set, DWORD pid) {
    auto it = deviceSets_.find(set);
    if (it == deviceSets_.end() || it->second.owner != pid) {
        return false;
    }
    deviceSets_.erase(it);
    return true;
}

void Graphics::OnProcessExit(Machine&, DWORD pid) {
    // A process's GPU statistics end with it; a new process that is given the same id
    // starts from 0.
    work_.erase(pid);
    lastKnown_ = false;
    ++workVersion_;
    for (auto it = adapterHandles_.begin(); it != adapterHandles_.end();) {
        if (it->second.second == pid) {
            ++adapterHandlesReclaimed;
            it = adapterHandles_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = deviceSets_.begin(); it != deviceSets_.end();) {
        if (it->second.owner == pid) {
            ++deviceSetsReclaimed;
            it = deviceSets_.erase(it);
        } else {
            ++it;
        }
    }
}

// --- The entry points, as gdi32 exports them. Statuses are NTSTATUS values.
namespace {

constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001u);
constexpr LONG kStatusInvalidHandle = static_cast<LONG>(0xC0000008u);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000Du);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BBu);

Graphics& G() {
    return Machine::Current().Model<Graphics>();
}

LONG APIENTRY OpenAdapterFromDeviceName(KmtOpenAdapterFromDeviceName* record) {
    Machine& m = Machine::Current();
    std::wstring path = record && record->pDeviceName ? record->pDeviceName : L"";
    if (SIM_ENTER("D3DKMTOpenAdapterFromDeviceName", path)) {
        return kStatusUnsuccessful;
    }
    if (!record || !record->pDeviceName) {
        return kStatusInvalidParameter;
    }
    long index = G().FindByPath(path);
    if (index < 0) {
        return kStatusInvalidParameter;
    }
    GraphicsAdapter& a = G().adapters[static_cast<size_t>(index)];
    if (a.failOpen) {
        return kStatusUnsuccessful;
    }
    record->hAdapter = G().OpenAdapterHandle(static_cast<size_t>(index), m.Self().pid);
    record->AdapterLuid = a.luid;
    return kStatusSuccess;
}

LONG APIENTRY CloseAdapter(const KmtCloseAdapter* record) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("D3DKMTCloseAdapter", L"")) {
        return kStatusInvalidParameter;
    }
    if (!record || !G().CloseAdapterHandle(record->hAdapter, m.Self().pid)) {
        m.misuse.push_back("D3DKMTCloseAdapter of an adapter handle that is not open");
        return kStatusInvalidParameter;
    }
    return kStatusSuccess;
}

// What a statistics query is about, for fault rules and the call record.
std::wstring QueryDetail(Machine& m, const KmtQueryStatistics* record) {
    if (!record) {
        return L"";
    }
    std::wstring detail = L"type=" + std::to_wstring(record->Type) + L" luid=" +
                          std::to_wstring(record->AdapterLuid.LowPart);
    if (record->Type == kKmtQueryProcessNode) {
        auto* process = m.handles.Find<ProcessObject>(record->hProcess, m.Self().pid);
        detail += L" pid=" + std::to_wstring(process ? process->pid : 0) + L" node=" +
                  std::to_wstring(record->Query.NodeId);
    }
    return detail;
}

// The C library's memset clears the 776-byte result area with vector stores; the
// compiler would inline a loop of 8-byte stores, a hundred instructions for each of the
// hundreds of queries a tick.
void ClearResult(KmtStatisticsResult& result) {
    size_t bytes = sizeof result;
    asm("" : "+r"(bytes));  // hides the constant size, so that the call is kept
    std::memset(&result, 0, bytes);
}

LONG Answer(Machine& m, KmtQueryStatistics* record) {
    if (!record) {
        return kStatusInvalidParameter;
    }
    Graphics& g = m.Model<Graphics>();
    GraphicsAdapter* a = g.FindByLuid(record->AdapterLuid);
    if (!a || !a->present) {
        return kStatusInvalidParameter;
    }
    size_t index = static_cast<size_t>(a - g.adapters.data());
    switch (record->Type) {
        case kKmtQueryAdapter:
            if (a->failAdapterQuery) {
                return kStatusUnsuccessful;
            }
            ClearResult(record->QueryResult);
            record->QueryResult.AdapterInformation.NbSegments = a->segmentCount;
            record->QueryResult.AdapterInformation.NodeCount = a->nodeCount;
            return kStatusSuccess;
        case kKmtQueryProcessNode: {
            auto* process = m.handles.Find<ProcessObject>(record->hProcess, m.Self().pid);
            if (!process) {
                return kStatusInvalidHandle;
            }
            if (record->Query.NodeId >= a->nodeCount) {
                return kStatusInvalidParameter;
            }
            if (a->failNodeQueries) {
                return kStatusUnsuccessful;
            }
            ClearResult(record->QueryResult);
            record->QueryResult.ProcessNodeInformation.RunningTime =
                g.RunningTime(index, process->pid, record->Query.NodeId);
            return kStatusSuccess;
        }
        default:
            return kStatusNotSupported;
    }
}

// The query with everything a rule, a kill point or the record may ask of a call.
__attribute__((noinline)) LONG QueryWatched(KmtQueryStatistics* record, const void* site) {
    Machine& m = Machine::Current();
    if (m.faults.Enter(kQueryStatisticsId, site,
                       [&]() -> std::wstring { return QueryDetail(m, record); })) {
        return kStatusUnsuccessful;
    }
    return Answer(m, record);
}

// Hundreds of queries a tick: when nothing watches the call, it is counted and answered
// with no detail made ready. The everyday query (a node of the process whose handle was
// used last, on a present adapter) is answered here; Answer answers any other, and its
// errors, in its own order.
LONG APIENTRY QueryStatistics(KmtQueryStatistics* record) {
    const void* site = __builtin_return_address(0);
    Machine* m = Machine::CurrentOrNull();
    if (__builtin_expect(!m || !m->faults.TallyQuiet(kQueryStatisticsId, site), 0)) {
        return QueryWatched(record, site);
    }
    if (__builtin_expect(record && record->Type == kKmtQueryProcessNode, 1)) {
        auto* process = m->handles.FindRecent<ProcessObject>(record->hProcess, m->SelfId());
        Graphics& g = m->Model<Graphics>();
        const GraphicsAdapter* a = g.FindByLuid(record->AdapterLuid);
        if (process && a && a->present && record->Query.NodeId < a->nodeCount &&
            !a->failNodeQueries) {
            const ULONGLONG runningTime = g.RunningTime(static_cast<size_t>(a - g.adapters.data()),
                                                        process->pid, record->Query.NodeId);
            ClearResult(record->QueryResult);
            record->QueryResult.ProcessNodeInformation.RunningTime = runningTime;
            return kStatusSuccess;
        }
    }
    return Answer(*m, record);
}

template <class Fn>
FARPROC AsExport(Fn fn) {
    // Through the one function type that converts to any other without a warning.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

void Graphics::ExportEntryPoints(Modules& modules) {
    modules.Export(L"gdi32.dll", "D3DKMTOpenAdapterFromDeviceName",
                   AsExport(&OpenAdapterFromDeviceName));
    modules.Export(L"gdi32.dll", "D3DKMTCloseAdapter", AsExport(&CloseAdapter));
    modules.Export(L"gdi32.dll", "D3DKMTQueryStatistics", AsExport(&QueryStatistics));
}

}  // namespace sim
