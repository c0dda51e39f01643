// The display kernel's records that the agent passes to the three gdi32 entry points it
// binds by name at start-up. The toolchains do not declare them, so they are written
// here from their documented layout; the product and the simulated machine both use
// these declarations. Only the members the agent reads or writes are named; the rest
// of each record is kept as reserved space so that its size and offsets are the
// platform's own.
#pragma once

#include <cstddef>

#include "platform/win.h"

// An adapter handle of the display kernel: a 32-bit number, not a kernel handle.
typedef UINT KMT_ADAPTER_HANDLE;

struct KmtOpenAdapterFromDeviceName {
    PCWSTR pDeviceName;           // in: device path of the adapter's interface
    KMT_ADAPTER_HANDLE hAdapter;  // out
    LUID AdapterLuid;             // out
};

struct KmtCloseAdapter {
    KMT_ADAPTER_HANDLE hAdapter;  // in
};

// Query types of the statistics record.
constexpr UINT kKmtQueryAdapter = 0;      // adapter information
constexpr UINT kKmtQueryProcessNode = 6;  // one node's statistics for one process

// Result of an adapter query: the head of the adapter information.
struct KmtAdapterInformation {
    ULONG NbSegments;
    ULONG NodeCount;
};

// Result of a process-node query: the head of the process-node information.
struct KmtProcessNodeInformation {
    ULONGLONG RunningTime;  // 100 ns units the node spent on the process
    ULONG ContextSwitch;
};

// The result area is 776 bytes in both layouts and holds 64-bit members, so it is
// 8-byte aligned.
union KmtStatisticsResult {
    KmtAdapterInformation AdapterInformation;
    KmtProcessNodeInformation ProcessNodeInformation;
    ULONGLONG Reserved[97];
};

union KmtStatisticsQuery {
    ULONG NodeId;     // process-node and node queries
    ULONG SegmentId;  // segment queries
};

struct KmtQueryStatistics {
    UINT Type;
    LUID AdapterLuid;
    HANDLE hProcess;  // process queries only; null for an adapter query
    KmtStatisticsResult QueryResult;
    KmtStatisticsQuery Query;
};

// A status is a success when it is not negative.
typedef LONG(APIENTRY* PFN_KMT_OPEN_ADAPTER_FROM_DEVICE_NAME)(KmtOpenAdapterFromDeviceName*);
typedef LONG(APIENTRY* PFN_KMT_CLOSE_ADAPTER)(const KmtCloseAdapter*);
typedef LONG(APIENTRY* PFN_KMT_QUERY_STATISTICS)(KmtQueryStatistics*);

static_assert(sizeof(KmtStatisticsResult) == 776, "the result area is 776 bytes");

// Every member the agent sets or reads, at its byte offset of each layout. The size of a
// record alone does not catch a member moved within it.
static_assert(offsetof(KmtQueryStatistics, Type) == 0, "query type");
static_assert(offsetof(KmtQueryStatistics, AdapterLuid) == 4, "adapter LUID of the query");
static_assert(sizeof(KmtQueryStatistics::Type) == 4 && sizeof(KmtStatisticsQuery) == 4,
              "32-bit query type and node id");
static_assert(sizeof(KmtProcessNodeInformation::RunningTime) == 8, "64-bit running time");
static_assert(offsetof(KmtOpenAdapterFromDeviceName, pDeviceName) == 0, "device path");
static_assert(offsetof(KmtCloseAdapter, hAdapter) == 0, "adapter handle of the close");

#if defined(_WIN64)
static_assert(sizeof(KmtQueryStatistics) == 808, "statistics record of the 64-bit layout");
static_assert(offsetof(KmtQueryStatistics, hProcess) == 16, "64-bit process handle offset");
static_assert(offsetof(KmtQueryStatistics, QueryResult) == 24, "64-bit result offset");
static_assert(offsetof(KmtQueryStatistics, QueryResult.AdapterInformation.NodeCount) == 28,
              "64-bit node count offset");
static_assert(offsetof(KmtQueryStatistics, QueryResult.ProcessNodeInformation.RunningTime) == 24,
              "64-bit running time offset");
static_assert(offsetof(KmtQueryStatistics, Query.NodeId) == 800, "64-bit node id offset");
static_assert(sizeof(KmtOpenAdapterFromDeviceName) == 24, "64-bit open record");
static_assert(offsetof(KmtOpenAdapterFromDeviceName, hAdapter) == 8, "64-bit adapter handle");
static_assert(offsetof(KmtOpenAdapterFromDeviceName, AdapterLuid) == 12, "64-bit open LUID");
#elif defined(_WIN32)
static_assert(sizeof(KmtQueryStatistics) == 800, "statistics record of the 32-bit layout");
static_assert(offsetof(KmtQueryStatistics, hProcess) == 12, "32-bit process handle offset");
static_assert(offsetof(KmtQueryStatistics, QueryResult) == 16, "32-bit result offset");
static_assert(offsetof(KmtQueryStatistics, QueryResult.AdapterInformation.NodeCount) == 20,
              "32-bit node count offset");
static_assert(offsetof(KmtQueryStatistics, QueryResult.ProcessNodeInformation.RunningTime) == 16,
              "32-bit running time offset");
static_assert(offsetof(KmtQueryStatistics, Query.NodeId) == 792, "32-bit node id offset");
static_assert(sizeof(KmtOpenAdapterFromDeviceName) == 16, "32-bit open record");
static_assert(offsetof(KmtOpenAdapterFromDeviceName, hAdapter) == 4, "32-bit adapter handle");
static_assert(offsetof(KmtOpenAdapterFromDeviceName, AdapterLuid) == 8, "32-bit open LUID");
#endif
static_assert(sizeof(KmtCloseAdapter) == 4, "close record");
