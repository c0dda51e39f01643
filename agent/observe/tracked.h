// The table of tracked processes and their per-node samples.
#pragma once

#include <vector>

#include "platform/win.h"

// All bits set: no running time was read for the node yet.
constexpr ULONGLONG kNoRunningTime = ~0ULL;

struct NodeSample {
    ULONGLONG LastRunningTime;  // 100 ns units
    float Usage;
    float Average;
};

struct ProcessRecord {
    DWORD ProcessId;
    // The number of the tick whose refresh added the record (TickTrace::tick), for the
    // tools that tell the processes of a reused id apart; the agent decides nothing by it.
    DWORD FirstTick = 0;
    // One list per adapter of m_Adapters, one sample per node of that adapter.
    std::vector<std::vector<NodeSample>> AdapterNodes;
};

// Brings the table into line with the processes on screen and their descendants.
void RefreshTrackedProcesses();
