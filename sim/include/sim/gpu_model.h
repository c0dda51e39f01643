// Graphics adapters: their device interfaces (for the device installation functions),
// their display kernel side (LUID, nodes, adapter handles, statistics) and the running
// time each node spends on each process.
//
// Running time is never stored per tick: a test or scenario sets the share of time a
// node works for a process, and the running time is computed from the virtual clock
// when it is read, in 100 ns units.
//
// Measured shares are never steady: they wobble from second to second by a few
// hundredths. With `wobble` set, a share holds a new value each second of the clock,
// within `wobble` of the share set (and of 0 and 1), seeded; its mean over any span is
// the share set to within `wobble` over the span's length, and the running time follows it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/machine.h"

namespace sim {

class Modules;

struct GraphicsAdapter {
    std::wstring devicePath;  // the device interface's path, what the open takes
    // The device description (SPDRP_DEVICEDESC). Stored as read from the registry: with
    // descriptionTerminated false the property's data carries no terminating null, and
    // with hasDescription false the property cannot be read at all.
    std::wstring description;
    bool descriptionTerminated = true;
    bool hasDescription = true;
    // The description's size query (no buffer) succeeds and reports the size, where
    // Windows fails it for the short buffer: a caller must still read the text itself.
    bool sizeQuerySucceeds = false;
    LUID luid{0, 0};
    UINT nodeCount = 1;
    ULONG segmentCount = 1;
    bool present = true;  // listed by a device set asked for present devices only
    // Failures on demand, as a driver or a vanished device would cause them.
    bool failOpen = false;          // the display kernel refuses to open the adapter
    bool failAdapterQuery = false;  // the adapter statistics query fails
    bool failNodeQueries = false;   // every process-node query on the adapter fails
};

class Graphics : public Model {
public:
    // {1CA05180-A699-450A-9A0C-DE4FBE3DDD89}, the display adapter interface class.
    static const GUID kDisplayAdapterInterface;
    static constexpr const wchar_t* kBasicRenderDescription = L"Microsoft Basic Render Driver";

    // Adapters in the order the device installation functions list their interfaces.
    std::vector<GraphicsAdapter> adapters;

    // Adds an adapter with a LUID of its own and a device path made from its index;
    // returns its index.
    size_t AddAdapter(const std::wstring& description, UINT nodeCount);
    // The platform's software render adapter.
    size_t AddBasicRenderAdapter();
    GraphicsAdapter* FindByLuid(const LUID& luid);
    // Index of the present adapter with this device path (compared without case), or -1.
    long FindByPath(const std::wstring& path) const;

    // Makes "gdi32.dll" loaded and exports the three display kernel entry points from it.
    static void ExportEntryPoints(Modules& modules);

    // How far a share wobbles, and the seed of its course; for work set from then on.
    double wobble = 0;
    uint64_t wobbleSeed = 1;

    // From now on node `node` of adapter `adapter` works for process `pid` this share of
    // the time (0.0 idle, 1.0 always busy).
    void SetBusy(size_t adapter, DWORD pid, UINT node, double fraction);
    // The work of live processes as set, ordered by process id, adapter and node.
    struct Share {
        DWORD pid;
        size_t adapter;
        UINT node;
        double fraction;
        double amplitude;  // of its wobble
        uint64_t key;      // of its wobble's course
    };
    const std::vector<Share>& LiveShares() const;
    // The share's value over the second of the clock that holds `ms`.
    static double ShareAt(const Share& share, uint64_t ms);
    // The node's running time for the process at the current virtual time, 100 ns units.
    ULONGLONG RunningTime(size_t adapter, DWORD pid, UINT node) const;
    // A reset of the adapter: every running time on it starts again from 0.
    void ResetAdapter(size_t adapter);

    // Adapter handles of the display kernel (32-bit numbers, not kernel handles).
    UINT OpenAdapterHandle(size_t adapter, DWORD pid);
    bool CloseAdapterHandle(UINT handle, DWORD pid);
    size_t OpenAdapterHandles() const { return adapterHandles_.size(); }

    // Device information sets: the members are fixed when the set is made.
    HANDLE NewDeviceSet(DWORD pid, std::vector<size_t> members);
    const std::vector<size_t>* DeviceSetMembers(HANDLE set, DWORD pid) const;
    bool DestroyDeviceSet(HANDLE set, DWORD pid);
    size_t OpenDeviceSets() const { return deviceSets_.size(); }

    // What ended processes still held and the system had to reclaim.
    size_t adapterHandlesReclaimed = 0;
    size_t deviceSetsReclaimed = 0;

    void OnProcessExit(Machine& m, DWORD pid) override;

private:
    struct Work {
        double fraction = 0.0;
        uint64_t since = 0;    // virtual ms at which the fraction took effect
        ULONGLONG before = 0;  // running time accumulated up to `since`
        double amplitude = 0;  // of the wobble since then
        uint64_t key = 0;
    };
    ULONGLONG At(const Work& w) const;

    // A process's work, node by node: a process works on a few nodes at most. The
    // statistics queries ask for every node of one process in a row, so the process last
    // asked for is kept until the table loses or gains a process.
    struct NodeWork {
        size_t adapter;
        UINT node;
        Work work;
    };
    using ProcessWork = std::vector<NodeWork>;
    const ProcessWork* WorkOf(DWORD pid) const {
        if (pid == lastPid_ && lastKnown_) {
            return lastWork_;
        }
        return LookUpWork(pid);
    }
    const ProcessWork* LookUpWork(DWORD pid) const;
    std::unordered_map<DWORD, ProcessWork> work_;
    mutable DWORD lastPid_ = 0;
    mutable const ProcessWork* lastWork_ = nullptr;  // null: the process has no work
    mutable bool lastKnown_ = false;
    // The live shares as last listed, kept until the work or the process set changes.
    mutable std::vector<Share> live_;
    mutable uint64_t liveWork_ = 0, liveProcesses_ = 0;
    uint64_t workVersion_ = 1;
    std::map<UINT, std::pair<size_t, DWORD>> adapterHandles_;  // handle: adapter, owner
    UINT nextAdapterHandle_ = 0x40000000;
    struct DeviceSet {
        DWORD owner;
        std::vector<size_t> members;
    };
    std::map<HANDLE, DeviceSet> deviceSets_;
    uintptr_t nextDeviceSet_ = 0x00A10000;
    DWORD nextLuid_ = 0x0000D2A0;
};

}  // namespace sim
