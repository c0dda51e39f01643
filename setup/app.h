// Setup, the launcher: removes an earlier installation through Windows Installer, then
// opens the installation package for the user's interface language and ends.
#pragma once

#include <optional>

#include "framework/afxwin.h"

class CBrennicApp : public CWinApp {
public:
    CBrennicApp();
    ~CBrennicApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

// Starts program hidden, with folder as its working folder, and waits about one minute
// at most for it to end while the thread's messages are answered. False only when the
// program had to be terminated.
BOOL RunAndWait(LPCWSTR folder, LPCWSTR program, LPCWSTR parameters);

// The user's default interface language, when the platform offers one.
std::optional<LANGID> GetUILanguage();

// From now on the process loads libraries from the system folder alone, where the
// system offers that; elsewhere it changes nothing.
void RestrictLibrarySearch();
