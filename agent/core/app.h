// The agent's application object: all of its state, its start-up and its shutdown.
#pragma once

#include <vector>

#include "agent/core/policy.h"
#include "agent/core/trace.h"
#include "agent/observe/adapters.h"
#include "agent/observe/tracked.h"
#include "framework/afxwin.h"
#include "platform/win.h"

// Identifier of the sampling timer on the agent window.
constexpr UINT_PTR kSamplingTimerId = 1043;
// One agent per session: the name has no namespace prefix, so it lives in the
// session's own namespace.
constexpr const WCHAR* kInstanceMutexName = L"a7d739fe-10a6-4647-99d9-ddeed360744c";
constexpr const WCHAR* kAgentWindowClass = L"dce7a76d-c9d0-4acb-bcaa-b9a4c1eee3d5";

class CKORVAApp : public CWinApp {
public:
    CKORVAApp();
    ~CKORVAApp() override;
    BOOL InitInstance() override;

    void LoadSettings();

    void CollectProcessTree(DWORD processId, std::vector<DWORD>& ids);
    void AddProcessRecord(DWORD processId);
    void RemoveProcessRecord(int position);
    void OpenDriver();
    DWORD QueryDriverScale();
    void ApplyProcessorProfile(BOOL boost);
    void SetBacklightSaving(BOOL release);

    DWORD m_SamplingInterval;  // milliseconds
    DWORD m_RefSamplingCount;  // N of the node averages
    float m_PromoteThreshold;
    float m_DemoteThreshold;
    float m_BacklightThreshold;
    BOOL m_OwnSchemeActive;
    BOOL m_OnBattery;
    BOOL m_Boosted;          // the profile last asked for, whatever it achieved
    BOOL m_BacklightSaving;  // outcome of the last engage or release
    LoadLevel m_LoadLevel;
    DWORD m_SessionId;
    HANDLE m_hDriver;
    LONGLONG m_LastSampleTime;  // performance counter; 0 = no earlier sample
    std::vector<AdapterInfo> m_Adapters;
    std::vector<ProcessRecord> m_Processes;
    TickTrace m_Trace;  // the last tick's, for the tools that watch the agent

    DECLARE_MESSAGE_MAP()
};

// The application object, for the window procedure and the timer.
extern CKORVAApp* g_pApp;

LRESULT CALLBACK AgentWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// True when the power status reads battery: the call answers exactly 1 and the AC line
// is offline. A failed call and "unknown" (255) both count as not on battery.
BOOL ReadOnBattery();
