#include "agent/observe/gpu_reading.h"

#include <cstring>

#include "agent/observe/adapters.h"

ProcessNodeQuery::ProcessNodeQuery() {
    std::memset(&record_, 0, sizeof record_);
}

bool ProcessNodeQuery::Read(const LUID& adapter, HANDLE process, UINT node,
                            ULONGLONG* runningTime) {
    if (!g_pfnQueryStatistics) {
        return false;
    }
    record_.Type = kKmtQueryProcessNode;
    record_.AdapterLuid = adapter;
    record_.hProcess = process;
    record_.Query.NodeId = node;
    const bool read = g_pfnQueryStatistics(&record_) >= 0;
    if (read) {
        *runningTime = record_.QueryResult.ProcessNodeInformation.RunningTime;
    }
    // The platform answers anywhere in the result area, failed queries included.
    std::memset(&record_.QueryResult, 0, sizeof record_.QueryResult);
    return read;
}

double ElapsedTime(LONGLONG counterNow, LONGLONG counterBefore, LONGLONG frequency) {
    if (frequency == 0) {
        return 0.0;
    }
    // Two's complement difference without the undefined overflow of signed subtraction.
    const LONGLONG counts = static_cast<LONGLONG>(static_cast<ULONGLONG>(counterNow) -
                                                  static_cast<ULONGLONG>(counterBefore));
    return static_cast<double>(counts) * 10000000.0 / static_cast<double>(frequency);
}

bool RunningTimeSince(ULONGLONG before, ULONGLONG now, ULONGLONG* ran) {
    if (now < before) {
        return false;
    }
    *ran = now - before;
    return true;
}

void UpdateNodeSample(NodeSample& sample, ULONGLONG runningTime, double elapsed, float scale,
                      DWORD count) {
    const bool fresh = sample.LastRunningTime == kNoRunningTime;
    ULONGLONG difference = 0;
    if (!fresh && !RunningTimeSince(sample.LastRunningTime, runningTime, &difference)) {
        // A wrapped difference would hold the average far above every threshold.
        sample.LastRunningTime = kNoRunningTime;
        return;
    }
    if (!fresh && elapsed != 0.0 && difference != 0) {
        sample.Usage = static_cast<float>(static_cast<double>(difference) / elapsed);
        if (count != 0) {
            // Single precision at every step: each product, the sum and the quotient.
            const float kept = static_cast<float>(count - 1) * sample.Average;
            const float added = sample.Usage * scale;
            const float sum = kept + added;
            sample.Average = sum / static_cast<float>(count);
        }
    }
    sample.LastRunningTime = runningTime;
}

void MissNodeSample(NodeSample& sample) {
    sample.LastRunningTime = kNoRunningTime;
}
