#include "setup/app.h"

#include <cstring>

#include "framework/app_object.h"
#include "setup/bounded_text.h"

KORVA_APPLICATION_OBJECT(CBrennicApp, theApp)

BEGIN_MESSAGE_MAP(CBrennicApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

namespace {

constexpr size_t kWindowsDirectoryChars = 260;
constexpr DWORD kProgramPathChars = 1024;
// Any folder taken from the program's path, with "\data\" and a package name of up to
// four hexadecimal digits.
constexpr size_t kPackagePathChars = kProgramPathChars + 16;

const WCHAR kUninstallParameters[] =
    L"/uninstall {174E9481-9FC2-4F56-B1B7-A87872382437} /qn /norestart";

// A folder the platform answers into a buffer of kWindowsDirectoryChars. An answer as
// large as the buffer is the size the path needs, and nothing was written.
bool ReadFolder(UINT(WINAPI* query)(LPWSTR, UINT), WCHAR (&folder)[kWindowsDirectoryChars]) {
    std::memset(folder, 0, sizeof folder);
    UINT length = query(folder, kWindowsDirectoryChars);
    return length != 0 && length < kWindowsDirectoryChars;
}

// The working folder for Windows Installer, the Windows directory's "system32", and its
// program by full path in the system folder. A bare "msiexec.exe" would be searched for,
// first beside this program, and a download folder holds whatever else was saved there;
// and under Remote Desktop the Windows directory of a program not marked as aware of it
// can be a private folder that the user may write to. False when a folder cannot be read
// or a path would not fit its buffer; then nothing is started.
bool FindInstaller(WCHAR (&folder)[kWindowsDirectoryChars],
                   WCHAR (&program)[kWindowsDirectoryChars]) {
    WCHAR windows[kWindowsDirectoryChars];
    WCHAR system[kWindowsDirectoryChars];
    if (!ReadFolder(GetWindowsDirectoryW, windows) || !ReadFolder(GetSystemDirectoryW, system)) {
        return false;
    }
    return BoundedText(folder).Append(windows).Append(L"\\system32").Complete() &&
           BoundedText(program).Append(system).Append(L"\\msiexec.exe").Complete();
}

// The package for the user's interface language in the folder "data" beside the
// program, when it is there; otherwise "409.msi" in that folder, untested. False when
// the program's own folder is not known: then nothing is opened.
bool ChoosePackage(WCHAR (&package)[kPackagePathChars]) {
    WCHAR folder[kProgramPathChars];
    std::memset(folder, 0, sizeof folder);
    DWORD length = GetModuleFileNameW(nullptr, folder, kProgramPathChars);
    // No answer, an answer as large as the buffer (the path was cut short, and the
    // folder in it would be some other folder) or a path without a folder: a package
    // path would begin with "\data\", at the root of the current drive, where any
    // local user can create it.
    if (length == 0 || length >= kProgramPathChars) {
        return false;
    }
    WCHAR* lastBackslash = nullptr;
    for (WCHAR* p = folder; *p; ++p) {
        if (*p == L'\\') {
            lastBackslash = p;
        }
    }
    if (!lastBackslash) {
        return false;
    }
    *lastBackslash = 0;

    std::optional<LANGID> language = GetUILanguage();
    if (language && BoundedText(package)
                        .Append(folder)
                        .Append(L"\\data\\")
                        .AppendHex(*language)
                        .Append(L".msi")
                        .Complete()) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(package, &found);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            return true;
        }
    }
    return BoundedText(package).Append(folder).Append(L"\\data\\409.msi").Complete();
}

}  // namespace

CBrennicApp::CBrennicApp() : CWinApp(nullptr) {}

CBrennicApp::~CBrennicApp() = default;

BOOL CBrennicApp::InitInstance() {
    // Before anything can load a library on this process's behalf.
    RestrictLibrarySearch();
    // Whatever comes of the removal (no earlier installation, a failure, the time-out),
    // the package is opened next.
    WCHAR folder[kWindowsDirectoryChars];
    WCHAR installer[kWindowsDirectoryChars];
    if (FindInstaller(folder, installer)) {
        RunAndWait(folder, installer, kUninstallParameters);
    }
    // The package's own installer runs on after this program has ended; nothing waits
    // for it, and a failure to open it ends the program all the same.
    WCHAR package[kPackagePathChars];
    if (ChoosePackage(package)) {
        ShellExecuteW(nullptr, L"open", package, m_lpCmdLine, nullptr, SW_SHOW);
    }
    // No message loop: the framework's exit path ends the program with status 0.
    return FALSE;
}
