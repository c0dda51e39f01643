#include "agent/core/app.h"

#include <cstring>

#include "agent/actuate/marker.h"
#include "agent/actuate/power_guids.h"
#include "agent/core/settings.h"
#include "agent/core/tick.h"
#include "agent/observe/gpu.h"
#include "agent/observe/power_line.h"
#include "framework/app_object.h"

CKORVAApp* g_pApp = nullptr;

KORVA_APPLICATION_OBJECT(CKORVAApp, theApp)

BEGIN_MESSAGE_MAP(CKORVAApp, CWinApp)
END_MESSAGE_MAP()

CKORVAApp::CKORVAApp()
    : CWinApp(nullptr),
      m_SamplingInterval(kDefaultSamplingInterval),
      m_RefSamplingCount(kDefaultRefSamplingCount),
      m_PromoteThreshold(kDefaultPromoteThreshold),
      m_DemoteThreshold(kDefaultDemoteThreshold),
      m_BacklightThreshold(kDefaultBacklightThreshold),
      m_OwnSchemeActive(IsOwnSchemeActive()),
      m_OnBattery(ReadOnBattery()),
      m_Boosted(FALSE),
      m_BacklightSaving(FALSE),
      m_LoadLevel(LoadLevelLow),
      m_SessionId(0),
      m_hDriver(INVALID_HANDLE_VALUE),
      m_LastSampleTime(0),
      m_Trace() {}

CKORVAApp::~CKORVAApp() = default;

BOOL ReadOnBattery() {
    SYSTEM_POWER_STATUS status;
    const BOOL read = GetSystemPowerStatus(&status);
    return OnBatteryFromStatus(read, status);
}

BOOL CKORVAApp::InitInstance() {
    WCHAR mutexName[64];
    std::memset(mutexName, 0, sizeof mutexName);
    wsprintfW(mutexName, kInstanceMutexName);
    // The handle is never closed: the mutex marks this session's agent until exit.
    HANDLE instanceMutex = CreateMutexW(nullptr, FALSE, mutexName);
    if (!instanceMutex || GetLastError() == ERROR_ALREADY_EXISTS) {
        return FALSE;
    }
    // S_FALSE (already in the multithreaded apartment) is success too.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return FALSE;
    }
    g_pApp = this;

    WNDCLASSEXW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = AgentWndProc;
    wc.hInstance = m_hInstance;
    wc.lpszClassName = kAgentWindowClass;
    if (!RegisterClassExW(&wc)) {
        return FALSE;
    }
    // A hidden top-level window, not a message-only one: only top-level windows hear
    // the system's power broadcasts.
    HWND hwnd = CreateWindowExW(0, kAgentWindowClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                nullptr, m_hInstance, nullptr);
    if (!hwnd) {
        return FALSE;
    }
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &m_SessionId)) {
        return FALSE;
    }
    if (!BindKernelThunks()) {
        return FALSE;
    }
    if (!EnumerateAdapters(m_Adapters)) {
        return FALSE;
    }

    LoadSettings();
    MarkSchemes();
    // Every start undoes what an earlier run may have left behind. Until the release has
    // reached the per-user key, an earlier run's saving may still be engaged with the
    // user's values in the copy: counted as engaged, no engage can store the saving
    // values over them, and the release is tried again.
    ApplyProcessorProfile(FALSE);
    m_BacklightSaving = TRUE;
    SetBacklightSaving(TRUE);
    OpenDriver();
    HPOWERNOTIFY notify =
        RegisterPowerSettingNotification(hwnd, &kMarkerSetting, DEVICE_NOTIFY_WINDOW_HANDLE);
    SetTimer(hwnd, kSamplingTimerId, m_SamplingInterval, OnSamplingTimer);

    // GetMessageW answers -1 when it fails; leaving the loop then, instead of
    // dispatching a message that was never filled in forever, lets the agent end.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    // Shutdown touches no actuator: the next start resets the profile and the
    // backlight saving.
    m_Adapters.clear();
    m_Processes.clear();
    if (notify) {
        UnregisterPowerSettingNotification(notify);
    }
    if (m_hDriver != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hDriver);
        m_hDriver = INVALID_HANDLE_VALUE;
    }
    CoUninitialize();
    return FALSE;
}
