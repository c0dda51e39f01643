#include "framework/afxwin.h"

namespace {
CWinApp* g_theApp = nullptr;
}

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) {
    g_theApp = this;
}

CWinApp::~CWinApp() {
    if (g_theApp == this) {
        g_theApp = nullptr;
    }
}

const AFX_MSGMAP* CWinApp::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP messageMap = {nullptr, &entries[0]};
    return &messageMap;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

int CWinApp::Run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    ExitInstance();
    return static_cast<int>(msg.wParam);
}

BOOL CWinApp::OnCmdMsg(UINT nID) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e) {
            if (e->nMessage == WM_COMMAND && nID >= e->nID && nID <= e->nLastID) {
                (this->*(e->pfn))();
                return TRUE;
            }
        }
    }
    return FALSE;
}

// The programs ship no help file; the standard help command has nowhere to go.
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return g_theApp;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        return -1;
    }
    app->m_hInstance = hInstance;
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    if (!app->InitInstance()) {
        // The framework's exit path after a refused or finished start-up: the
        // status is what ExitInstance answers, 0 for both programs.
        return app->ExitInstance();
    }
    return app->Run();
}
