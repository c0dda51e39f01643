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

// The statistics record of one sampling pass. It is zeroed whole once; each query then
// sets its query type, adapter, process and node, and the answer is cleared once it is
// read, so that every query is made with a record that is zero but for those four, as
// if it had been zeroed whole just before.
class ProcessNodeQuery {
public:
    ProcessNodeQuery() { std::memset(&record_, 0, sizeof record_); }
    ProcessNodeQuery(const ProcessNodeQuery&) = delete;
    ProcessNodeQuery& operator=(const ProcessNodeQuery&) = delete;

    // The node's running time for the process, or false when there is none to read.
    bool Read(const LUID& adapter, HANDLE process, UINT node, ULONGLONG* runningTime) {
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

private:
    KmtQueryStatistics record_;
};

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

    ProcessNodeQuery query;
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
                if (query.Read(app->m_Adapters[a].AdapterLuid, process, static_cast<UINT>(n),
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
