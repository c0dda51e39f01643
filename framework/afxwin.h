// Our stand-in for the small part of the MFC application framework that the programs
// use: the application object, its message map, the entry point and the exit path.
#pragma once

#include "platform/win.h"

class CWinApp;

typedef void (CWinApp::*AFX_PMSG)();

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_COMMAND for command entries, 0 for the end marker
    UINT nCode;
    UINT nID;
    UINT nLastID;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define ID_HELP 0xE146

class CWinApp {
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual const AFX_MSGMAP* GetMessageMap() const;
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();

    // Routes a command through the message maps from the most derived class up;
    // false when no map has an entry for it.
    BOOL OnCmdMsg(UINT nID);

    void OnHelp();

    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = 0;
    LPCWSTR m_pszAppName = nullptr;

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
};

// The application object of the running program, set by its construction.
CWinApp* AfxGetApp();

// The framework's entry: hands the program's instance and command line to the
// application object, runs InitInstance and, when it fails, the exit path.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);

#define DECLARE_MESSAGE_MAP()                         \
protected:                                            \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override; \
                                                      \
public:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        typedef baseClass TheBaseClass;                 \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), static_cast<AFX_PMSG>(memberFxn)},

#define END_MESSAGE_MAP()                                                                 \
    { 0, 0, 0, 0, nullptr }                                                               \
    }                                                                                     \
    ;                                                                                     \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &entries[0]}; \
    return &messageMap;                                                                   \
    }
