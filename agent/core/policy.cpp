#include "agent/core/policy.h"

#include "agent/core/app.h"

LevelDecision NextLoadLevel(float load, LoadLevel previous, float promoteThreshold,
                            float demoteThreshold) {
    if (load >= promoteThreshold) {
        return {LoadLevelHigh, LevelReachedPromote, promoteThreshold};
    }
    if (load < kLoadFloor) {
        return {LoadLevelLow, LevelBelowFloor, kLoadFloor};
    }
    if (previous == LoadLevelHigh) {
        return load >= demoteThreshold
                   ? LevelDecision{LoadLevelHigh, LevelHeldAboveDemote, demoteThreshold}
                   : LevelDecision{LoadLevelMedium, LevelFellBelowDemote, demoteThreshold};
    }
    return {LoadLevelMedium, LevelBelowPromote, promoteThreshold};
}

LoadReading LoadFigure(const std::vector<ProcessRecord>& processes) {
    LoadReading reading{0.0f, nullptr};
    for (const ProcessRecord& record : processes) {
        if (record.AdapterNodes.empty() || record.AdapterNodes[0].empty()) {
            continue;
        }
        float average = record.AdapterNodes[0][0].Average;
        // Written so that an average that is not a number never counts.
        if (!(average > reading.load)) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, TRUE, record.ProcessId);
        if (process) {
            reading = {average, &record};
            CloseHandle(process);
        }
    }
    return reading;
}

TickDecision DecideLoad(float load, LoadLevel previous, BOOL backlightSaving,
                        float promoteThreshold, float demoteThreshold, float backlightThreshold) {
    const LevelDecision level = NextLoadLevel(load, previous, promoteThreshold, demoteThreshold);
    TickDecision d{level.level,     ProfileKeep,        BacklightKeep,     level.reason,
                   level.threshold, BacklightUnordered, backlightThreshold};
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
    if (load >= backlightThreshold) {
        d.backlightReason = BacklightAtThreshold;
        d.backlight = backlightSaving ? BacklightRelease : BacklightKeep;
    } else if (load < backlightThreshold) {
        d.backlightReason = BacklightBelowThreshold;
        d.backlight = backlightSaving ? BacklightKeep : BacklightEngage;
    }
    return d;
}

TickDecision DecideRest(BOOL boosted, BOOL backlightSaving) {
    // Each request tests the state it resets, so later closed ticks cost nothing.
    return {LoadLevelLow,
            boosted ? ProfileRelax : ProfileKeep,
            backlightSaving ? BacklightRelease : BacklightKeep,
            LevelAtRest,
            0.0f,
            BacklightAtRest,
            0.0f};
}

void EvaluateLoad() {
    CKORVAApp* app = g_pApp;
    const LoadReading reading = LoadFigure(app->m_Processes);
    const TickDecision d =
        DecideLoad(reading.load, app->m_LoadLevel, app->m_BacklightSaving, app->m_PromoteThreshold,
                   app->m_DemoteThreshold, app->m_BacklightThreshold);
    TickTrace& trace = app->m_Trace;
    trace.load = reading.load;
    if (reading.holder) {
        trace.holder = reading.holder->ProcessId;
        trace.holderSince = reading.holder->FirstTick;
    }
    trace.decision = d;
    if (d.profile != ProfileKeep) {
        app->ApplyProcessorProfile(d.profile == ProfileBoost ? TRUE : FALSE);
    }
    app->m_LoadLevel = d.level;
    if (d.backlight != BacklightKeep) {
        app->SetBacklightSaving(d.backlight == BacklightRelease ? TRUE : FALSE);
    }
}
