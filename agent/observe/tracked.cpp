#include "agent/observe/tracked.h"

#include "agent/core/app.h"
#include "agent/observe/visible.h"

namespace {

bool Contains(const std::vector<DWORD>& ids, DWORD id) {
    for (DWORD each : ids) {
        if (each == id) {
            return true;
        }
    }
    return false;
}

bool IsTracked(const std::vector<ProcessRecord>& records, DWORD id) {
    for (const ProcessRecord& record : records) {
        if (record.ProcessId == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

void CKORVAApp::AddProcessRecord(DWORD processId) {
    ProcessRecord record;
    record.ProcessId = processId;
    // The record's shape follows m_Adapters and never changes afterwards.
    for (const AdapterInfo& adapter : m_Adapters) {
        record.AdapterNodes.emplace_back(adapter.NodeCount, NodeSample{kNoRunningTime, 0.0f, 0.0f});
    }
    m_Processes.push_back(std::move(record));
}

void CKORVAApp::RemoveProcessRecord(int position) {
    m_Processes.erase(m_Processes.begin() + position);
}

void RefreshTrackedProcesses() {
    CKORVAApp* app = g_pApp;
    std::vector<VisibleProcess> visible;
    std::vector<DWORD> ids;
    CollectVisibleProcesses(visible);
    for (const VisibleProcess& entry : visible) {
        app->CollectProcessTree(entry.ProcessId, ids);
    }
    for (DWORD id : ids) {
        if (!IsTracked(app->m_Processes, id)) {
            app->AddProcessRecord(id);
        }
    }
    // Downward, so that a removal leaves the positions still to be visited in place.
    for (int position = static_cast<int>(app->m_Processes.size()) - 1; position >= 0; --position) {
        if (!Contains(ids, app->m_Processes[static_cast<size_t>(position)].ProcessId)) {
            app->RemoveProcessRecord(position);
        }
    }
}
