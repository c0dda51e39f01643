#include "agent/core/tick.h"

#include "agent/core/app.h"
#include "agent/core/policy.h"
#include "agent/observe/gpu.h"
#include "agent/observe/tracked.h"

void CALLBACK OnSamplingTimer(HWND hwnd, UINT, UINT_PTR timerId, DWORD) {
    if (timerId != kSamplingTimerId) {
        return;
    }
    // One-shot: re-armed only at the end, so ticks never overlap or queue up.
    KillTimer(hwnd, kSamplingTimerId);
    CKORVAApp* app = g_pApp;
    TickTrace& trace = app->m_Trace;
    const DWORD tick = trace.tick + 1;
    trace = TickTrace();
    trace.tick = tick;

    trace.gate = DecideGate(app->m_OwnSchemeActive, app->m_OnBattery, app->m_SessionId,
                            [] { return WTSGetActiveConsoleSessionId(); });
    if (trace.gate == GateOpen) {
        RefreshTrackedProcesses();
        SampleGpuUsage();
        EvaluateLoad();
    } else {
        const TickDecision d = DecideRest(app->m_Boosted, app->m_BacklightSaving);
        trace.decision = d;
        if (d.profile == ProfileRelax) {
            app->ApplyProcessorProfile(FALSE);
        }
        if (d.backlight == BacklightRelease) {
            app->SetBacklightSaving(TRUE);
        }
        app->m_LastSampleTime = 0;
        app->m_LoadLevel = d.level;
        app->m_Processes.clear();
    }
    trace.tracked = static_cast<DWORD>(app->m_Processes.size());
    trace.boosted = app->m_Boosted;
    trace.backlightSaving = app->m_BacklightSaving;

    // 0xFFFFFFFF (no session at the console, as during a user switch) differs from
    // every session id, so the agent ends then too.
    trace.console = WTSGetActiveConsoleSessionId();
    trace.closing = trace.console != app->m_SessionId ? TRUE : FALSE;
    if (!trace.closing) {
        SetTimer(hwnd, kSamplingTimerId, app->m_SamplingInterval, OnSamplingTimer);
    } else {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
}
