#include "agent/core/policy.h"

#include "agent/core/app.h"

LoadLevel NextLoadLevel(float load, LoadLevel previous, float promoteThreshold,
                        float demoteThreshold) {
    if (load >= promoteThreshold) {
        return LoadLevelHigh;
    }
    if (load < kLoadFloor) {
        return LoadLevelLow;
    }
    if (previous == LoadLevelHigh && load >= demoteThreshold) {
        return LoadLevelHigh;
    }
    return LoadLevelMedium;
}

float LoadFigure(const std::vector<ProcessRecord>& processes) {
    float load = 0.0f;
    for (const ProcessRecord& record : processes) {
        if (record.AdapterNodes.empty() || record.AdapterNodes[0].empty()) {
            continue;
        }
        float average = record.AdapterNodes[0][0].Average;
        // Written so that an average that is not a number never counts.
        if (!(average > load)) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, TRUE, record.ProcessId);
        if (process) {
            load = average;
            CloseHandle(process);
        }
    }
    return load;
}

void EvaluateLoad() {
    CKORVAApp* app = g_pApp;
    float load = LoadFigure(app->m_Processes);

    LoadLevel level =
        NextLoadLevel(load, app->m_LoadLevel, app->m_PromoteThreshold, app->m_DemoteThreshold);
    if (level != app->m_LoadLevel) {
        // The level alone decides; m_Boosted is not consulted.
        if (level == LoadLevelHigh) {
            app->ApplyProcessorProfile(TRUE);
        } else if (app->m_LoadLevel == LoadLevelHigh) {
            app->ApplyProcessorProfile(FALSE);
        }
        app->m_LoadLevel = level;
    }

    // No hysteresis: engaged on every tick below the threshold while not engaged,
    // released on the first tick at or above it.
    if (load >= app->m_BacklightThreshold && app->m_BacklightSaving) {
        app->SetBacklightSaving(TRUE);
    } else if (load < app->m_BacklightThreshold && !app->m_BacklightSaving) {
        app->SetBacklightSaving(FALSE);
    }
}
