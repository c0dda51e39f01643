#include "agent/observe/tracked.h"

#include "agent/core/app.h"

void CKORVAApp::AddProcessRecord(DWORD processId) {
    ProcessRecord record;
    record.ProcessId = processId;
    for (const AdapterInfo& adapter : m_Adapters) {
        record.AdapterNodes.emplace_back(adapter.NodeCount, NodeSample{kNoRunningTime, 0.0f, 0.0f});
    }
    m_Processes.push_back(std::move(record));
}

void CKORVAApp::RemoveProcessRecord(int position) {
    m_Processes.erase(m_Processes.begin() + position);
}

void RefreshTrackedProcesses() {}
