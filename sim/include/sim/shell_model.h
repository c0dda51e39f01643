// What Setup meets on a machine: files and folders, the programs that the shell can
// start, the record of what the shell was asked to open, and the user's interface
// language.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/text.h"

namespace sim {

// Files and folders by full path, compared without case as the file system compares
// them. Adding an entry adds the folders above it.
class Files : public Model {
public:
    // What GetWindowsDirectoryW answers. For a program not marked as aware of Terminal
    // Services, Windows may answer with a private folder of the user's under Remote
    // Desktop; a test says so by setting it.
    std::wstring windowsDirectory = L"C:\\Windows";
    // What GetSystemDirectoryW answers: always the system's own folder.
    std::wstring systemDirectory = L"C:\\Windows\\system32";

    void AddFile(const std::wstring& path);
    void AddFolder(const std::wstring& path);
    // Removes the entry (a folder with what it holds).
    void Remove(const std::wstring& path);
    bool Exists(const std::wstring& path) const;
    bool IsFolder(const std::wstring& path) const;

    struct Entry {
        std::wstring name;  // the last part of the path, as it was added
        bool folder;
    };
    // Entries directly in a folder whose names match a pattern with '*' and '?'.
    std::vector<Entry> Match(const std::wstring& folder, const std::wstring& pattern) const;

private:
    std::map<std::wstring, bool, CaseLess> entries_;  // path -> is a folder
};

// What a program does once the shell has started it.
struct ProgramBehaviour {
    static constexpr uint64_t kRunsOn = UINT64_MAX;
    uint64_t runTime = 0;  // virtual ms from its start to its end; kRunsOn: until ended
    DWORD exitCode = 0;
    DWORD startError = 0;  // not 0: it cannot be started, and the shell fails with this
    // False: the request is handed to an instance that already runs, so the shell has
    // no process of its own to give back.
    bool startsProcess = true;
};

// One request to the shell, as the machine saw it.
struct ShellOpening {
    uint64_t time = 0;
    DWORD callerPid = 0;
    std::wstring verb;        // "" when the caller gave none
    std::wstring file;        // as the caller gave it
    std::wstring parameters;  // "" when none
    std::wstring directory;   // "" when none
    int show = 0;
    std::wstring started;  // full path of the program started for it, "" if none
    DWORD pid = 0;         // the process started, 0 if none
    DWORD error = 0;       // 0, or why nothing was started (a Win32 error code)
};

class Shell : public Model {
public:
    // Installs a program file with what it does when started.
    void AddProgram(const std::wstring& path, ProgramBehaviour behaviour);
    ProgramBehaviour* FindProgram(const std::wstring& path);
    // Opening a file with this extension (".msi") starts this program.
    void Associate(const std::wstring& extension, const std::wstring& program);

    // Carries out a request of the running program and records it; both shell calls
    // come here.
    ShellOpening Open(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                      const wchar_t* directory, int show);

    std::vector<ShellOpening> openings;

private:
    std::wstring Resolve(const std::wstring& file, const std::wstring& directory) const;
    std::map<std::wstring, ProgramBehaviour, CaseLess> programs_;
    std::map<std::wstring, std::wstring, CaseLess> associations_;
};

// Where a process's later library loads are searched for, and whether kernel32 offers
// the call that restricts it (Windows 8 and later, and Windows 7 with its update). By
// default the search begins in the program's own folder.
class LibrarySearch : public Model {
public:
    // Exports SetDefaultDllDirectories from kernel32.
    void Offer();
    // Takes the export away, as on the systems without it.
    void Withdraw();
    // The flags each process set, by process id; a process that set none is absent.
    std::map<DWORD, DWORD> defaultDirectories;
};

// The user's interface language and whether kernel32 offers the call that reads it.
class UserLocale : public Model {
public:
    LANGID uiLanguage = 0x0409;
    // Exports GetUserDefaultUILanguage from kernel32, as Windows 2000 and later do.
    void Offer();
    // Takes the export away, as on the systems before them.
    void Withdraw();
};

}  // namespace sim
