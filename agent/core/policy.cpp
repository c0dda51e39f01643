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

TickDecision DecideLoad(float load, LoadLevel previous, BOOL backlightSaving,
                        float promoteThreshold, float demoteThreshold, float backlightThreshold) {
    TickDecision d{NextLoadLevel(load, previous, promoteThreshold, demoteThreshold), ProfileKeep,
                   BacklightKeep};
    if (d.level != previous) {
        // The level alone decides; m_Boosted is not consulted.
        if (d.level == LoadLevelHigh) {
            d.profile = ProfileBoost;
        } else if (previous == LoadLevelHigh) {
            d.profile = ProfileRelax;
        }
    }
    // No hysteresis: engaged on every tick below the threshold while not engaged,
    // released on the first tick at or above it.
    if (load >= backlightThreshold && backlightSaving) {
        d.backlight = BacklightRelease;
    } else if (load < backlightThreshold && !backlightSaving) {
        d.backlight = BacklightEngage;
    }
    return d;
}

TickDecision DecideRest(BOOL boosted, BOOL backlightSaving) {
    // Each request tests the state it resets, so later closed ticks cost nothing.
    return {LoadLevelLow, boosted ? ProfileRelax : ProfileKeep,
            backlightSaving ? BacklightRelease : BacklightKeep};
}

void EvaluateLoad() {
    CKORVAApp* app = g_pApp;
    const float load = LoadFigure(app->m_Processes);
    const TickDecision d =
        DecideLoad(load, app->m_LoadLevel, app->m_BacklightSaving, app->m_PromoteThreshold,
                   app->m_DemoteThreshold, app->m_BacklightThreshold);
    if (d.profile != ProfileKeep) {
        app->ApplyProcessorProfile(d.profile == ProfileBoost ? TRUE : FALSE);
    }
    app->m_LoadLevel = d.level;
    if (d.backlight != BacklightKeep) {
        app->SetBacklightSaving(d.backlight == BacklightRelease ? TRUE : FALSE);
    }
}
