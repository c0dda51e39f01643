#include "agent/observe/gpu.h"

#include <cstring>

#include "agent/core/app.h"
#include "agent/observe/adapters.h"
#include "platform/d3dkmt.h"

namespace {

HANDLE OpenDriverDevice() {
    // CREATE_ALWAYS and no sharing are what the driver's device expects.
    return CreateFileW(kDriverDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The node's running time for the process, or false when there is none to read.
bool ReadRunningTime(const LUID& adapter, HANDLE process, UINT node, ULONGLONG* runningTime) {
    if (!g_pfnQueryStatistics) {
        return false;
    }
    KmtQueryStatistics query;
    std::memset(&query, 0, sizeof query);
    query.Type = kKmtQueryProcessNode;
    query.AdapterLuid = adapter;
    query.hProcess = process;
    query.Query.NodeId = node;
    if (g_pfnQueryStatistics(&query) < 0) {
        return false;
    }
    *runningTime = query.QueryResult.ProcessNodeInformation.RunningTime;
    return true;
}

}  // namespace

void CKORVAApp::OpenDriver() {
    if (m_hDriver != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hDriver);
    }
    m_hDriver = OpenDriverDevice();
}

DWORD CKORVAApp::QueryDriverScale() {
    // One attempt per call while there is no handle.
    if (m_hDriver == INVALID_HANDLE_VALUE) {
        m_hDriver = OpenDriverDevice();
    }
    if (m_hDriver == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD scale = 0;
    DWORD returned = 0;
    if (!DeviceIoControl(m_hDriver, kDriverScaleControlCode, nullptr, 0, &scale, sizeof scale,
                         &returned, nullptr)) {
        return 0;
    }
    return scale;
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

void UpdateNodeSample(NodeSample& sample, ULONGLONG runningTime, double elapsed, float scale,
                      DWORD count) {
    const bool fresh = sample.LastRunningTime == kNoRunningTime;
    if (!fresh && runningTime < sample.LastRunningTime) {
        // Taken as a difference it would wrap to nearly 2^64 and hold the average far
        // above every threshold.
        sample.LastRunningTime = kNoRunningTime;
        return;
    }
    const ULONGLONG difference = runningTime - sample.LastRunningTime;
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

void SampleGpuUsage() {
    CKORVAApp* app = g_pApp;
    const float scale = static_cast<float>(app->QueryDriverScale());
    double elapsed = 0.0;
    LARGE_INTEGER now;
    now.QuadPart = 0;
    QueryPerformanceCounter(&now);
    if (app->m_LastSampleTime != 0) {
        LARGE_INTEGER frequency;
        frequency.QuadPart = 0;
        QueryPerformanceFrequency(&frequency);
        elapsed = ElapsedTime(now.QuadPart, app->m_LastSampleTime, frequency.QuadPart);
    }
    app->m_LastSampleTime = now.QuadPart;

    for (ProcessRecord& record : app->m_Processes) {
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, TRUE, record.ProcessId);
        if (!process) {
            // Ended, or refuses the agent: nothing is measured, as for a failed query.
            // The figures stay; the readings go, or the next one would span this
            // interval too while the elapsed time covers one.
            for (std::vector<NodeSample>& nodes : record.AdapterNodes) {
                for (NodeSample& node : nodes) {
                    MissNodeSample(node);
                }
            }
            continue;
        }
        for (size_t a = 0; a < record.AdapterNodes.size(); ++a) {
            std::vector<NodeSample>& nodes = record.AdapterNodes[a];
            for (size_t n = 0; n < nodes.size(); ++n) {
                ULONGLONG runningTime = 0;
                if (ReadRunningTime(app->m_Adapters[a].AdapterLuid, process, static_cast<UINT>(n),
                                    &runningTime)) {
                    UpdateNodeSample(nodes[n], runningTime, elapsed, scale,
                                     app->m_RefSamplingCount);
                } else {
                    MissNodeSample(nodes[n]);
                }
            }
        }
        CloseHandle(process);
    }
}
