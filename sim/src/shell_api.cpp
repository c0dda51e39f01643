// Shell execution: the shell starts programs and opens files through their
// associations, and keeps a record of every request.
#include <algorithm>

#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/shell_model.h"
#include "sim/text.h"
#include "win32/kernel.h"
#include "win32/shell.h"

using sim::Machine;

#define ERROR_NO_ASSOCIATION 1155L

namespace {

std::wstring FolderOf(const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring ExtensionOf(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    size_t cut = path.rfind(L'\\');
    if (dot == std::wstring::npos || (cut != std::wstring::npos && dot < cut)) {
        return L"";
    }
    return path.substr(dot);
}

HINSTANCE ShellResult(DWORD error) {
    INT_PTR code = 42;  // any value above 32 reports success
    switch (error) {
        case 0:
            break;
        case ERROR_FILE_NOT_FOUND:
            code = SE_ERR_FNF;
            break;
        case ERROR_PATH_NOT_FOUND:
            code = SE_ERR_PNF;
            break;
        case ERROR_NO_ASSOCIATION:
            code = SE_ERR_NOASSOC;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
            code = SE_ERR_OOM;
            break;
        default:
            code = SE_ERR_ACCESSDENIED;
            break;
    }
    return reinterpret_cast<HINSTANCE>(code);
}

}  // namespace

namespace sim {

void Shell::AddProgram(const std::wstring& path, ProgramBehaviour behaviour) {
    Machine::Current().Model<Files>().AddFile(path);
    programs_[path] = behaviour;
}

ProgramBehaviour* Shell::FindProgram(const std::wstring& path) {
    auto it = programs_.find(path);
    return it == programs_.end() ? nullptr : &it->second;
}

void Shell::Associate(const std::wstring& extension, const std::wstring& program) {
    associations_[extension] = program;
}

// A name without a folder is looked for where CreateProcess looks: the caller's own
// folder first, then the working folder, the system folder and the Windows directory.
// That order is why a program planted beside the caller can stand in for a system one.
std::wstring Shell::Resolve(const std::wstring& file, const std::wstring& directory) const {
    const Files& files = Machine::Current().Model<Files>();
    if (file.find(L'\\') != std::wstring::npos) {
        return files.Exists(file) ? file : L"";
    }
    const std::wstring& windows = files.windowsDirectory;
    for (const std::wstring& folder :
         {FolderOf(Machine::Current().Self().image), directory, windows + L"\\system32", windows}) {
        if (!folder.empty() && files.Exists(folder + L"\\" + file)) {
            return folder + L"\\" + file;
        }
    }
    return L"";
}

ShellOpening Shell::Open(const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                         const wchar_t* directory, int show) {
    Machine& m = Machine::Current();
    ShellOpening o;
    o.time = m.Now();
    o.callerPid = m.Self().pid;
    o.verb = verb ? verb : L"";
    o.file = file ? file : L"";
    o.parameters = parameters ? parameters : L"";
    o.directory = directory ? directory : L"";
    o.show = show;

    // A program is started itself; any other file starts the program associated with
    // its extension.
    std::wstring path = Resolve(o.file, o.directory);
    std::wstring program;
    if (!o.verb.empty() && !EqualNoCase(o.verb, L"open")) {
        o.error = ERROR_NO_ASSOCIATION;
    } else if (path.empty()) {
        o.error = ERROR_FILE_NOT_FOUND;
    } else if (FindProgram(path)) {
        program = path;
    } else {
        auto assoc = associations_.find(ExtensionOf(path));
        if (assoc == associations_.end()) {
            o.error = ERROR_NO_ASSOCIATION;
        } else if (!FindProgram(assoc->second) || !m.Model<Files>().Exists(assoc->second)) {
            o.error = ERROR_FILE_NOT_FOUND;
        } else {
            program = assoc->second;
        }
    }
    if (o.error == 0) {
        ProgramBehaviour how = *FindProgram(program);
        if (how.startError) {
            o.error = how.startError;
        } else {
            o.started = program;
            if (how.startsProcess) {
                o.pid = m.NextProcessId();
                m.AddProcess(o.pid, o.callerPid, program, m.Self().sessionId);
                if (how.runTime != ProgramBehaviour::kRunsOn) {
                    DWORD pid = o.pid;
                    DWORD code = how.exitCode;
                    m.After(how.runTime, [pid, code] { Machine::Current().EndProcess(pid, code); });
                }
            }
        }
    }

    std::wstring text = o.verb + L" \"" + o.file + L"\" \"" + o.parameters + L"\" in \"" +
                        o.directory + L"\" show " + std::to_wstring(o.show);
    text += o.error ? L": error " + std::to_wstring(o.error)
                    : L": started \"" + o.started + L"\"" +
                          (o.pid ? L" as " + std::to_wstring(o.pid) : L"");
    m.journal.Add(m.Now(), "shell.open", Narrow(text));
    openings.push_back(o);
    return o;
}

}  // namespace sim

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("ShellExecuteExW", pExecInfo && pExecInfo->lpFile ? pExecInfo->lpFile : L"")) {
        if (pExecInfo) {
            pExecInfo->hInstApp = ShellResult(ERROR_ACCESS_DENIED);
            pExecInfo->hProcess = nullptr;
        }
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pExecInfo->hProcess = nullptr;
    sim::ShellOpening o =
        m.Model<sim::Shell>().Open(pExecInfo->lpVerb, pExecInfo->lpFile, pExecInfo->lpParameters,
                                   pExecInfo->lpDirectory, pExecInfo->nShow);
    pExecInfo->hInstApp = ShellResult(o.error);
    if (o.error) {
        SetLastError(o.error);
        return FALSE;
    }
    if ((pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS) && o.pid) {
        pExecInfo->hProcess =
            m.handles.Add(std::make_shared<sim::ProcessObject>(o.pid), m.Self().pid);
    }
    return TRUE;
}

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd) {
    if (SIM_ENTER("ShellExecuteW", lpFile ? lpFile : L"")) {
        return ShellResult(ERROR_ACCESS_DENIED);
    }
    sim::ShellOpening o = Machine::Current().Model<sim::Shell>().Open(
        lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd);
    return ShellResult(o.error);
}
