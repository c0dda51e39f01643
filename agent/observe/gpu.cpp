#include "agent/observe/gpu.h"

#include <algorithm>

#include "agent/core/app.h"
#include "agent/observe/adapters.h"

namespace {

HANDLE OpenDriverDevice() {
    // CREATE_ALWAYS and no sharing are what the driver's device expects.
    return CreateFileW(kDriverDevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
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
        if (!record.AdapterNodes.empty() && !record.AdapterNodes[0].empty()) {
            app->m_Trace.demand =
                std::max(app->m_Trace.demand, record.AdapterNodes[0][0].Usage * scale);
        }
        CloseHandle(process);
    }
}
