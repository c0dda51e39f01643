#include "agent/observe/visible.h"

#include "agent/core/app.h"

void CollectVisibleProcesses(std::vector<VisibleProcess>& visible) {
    visible.clear();
}

void CKORVAApp::CollectProcessTree(DWORD processId, std::vector<DWORD>& ids) {
    for (DWORD id : ids) {
        if (id == processId) {
            return;
        }
    }
    ids.push_back(processId);
}
