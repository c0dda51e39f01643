#include "agent/observe/tracked.h"

#include "agent/core/app.h"
#include "agent/observe/id_set.h"
#include "agent/observe/visible.h"

namespace {

// The refresh's working lists. They keep their capacity from tick to tick, so that a
// tick whose processes were all seen before allocates nothing; their contents are made
// afresh by every refresh.
struct RefreshLists {
    std::vector<VisibleProcess> visible;
    std::vector<DWORD> ids;
    ProcessIdSet members;
};
RefreshLists g_lists;

}  // namespace

void CKORVAApp::AddProcessRecord(DWORD processId) {
    ProcessRecord record;
    record.ProcessId = processId;
    record.FirstTick = m_Trace.tick;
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
    std::vector<DWORD>& ids = g_lists.ids;
    ProcessIdSet& members = g_lists.members;
    ids.clear();
    members.Clear();
    CollectVisibleProcesses(g_lists.visible);
    for (const VisibleProcess& entry : g_lists.visible) {
        CollectProcessTreeInto(entry.ProcessId, ids, members);
    }
    for (const ProcessRecord& record : app->m_Processes) {
        members.Mark(record.ProcessId, ProcessIdSet::kTracked);
    }
    for (DWORD id : ids) {
        if (!members.Has(id, ProcessIdSet::kTracked)) {
            app->AddProcessRecord(id);
        }
    }
    // Downward, so that a removal leaves the positions still to be visited in place.
    for (int position = static_cast<int>(app->m_Processes.size()) - 1; position >= 0; --position) {
        if (!members.Has(app->m_Processes[static_cast<size_t>(position)].ProcessId,
                         ProcessIdSet::kListed)) {
            app->RemoveProcessRecord(position);
        }
    }
}
