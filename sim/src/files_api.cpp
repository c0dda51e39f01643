// Files, folders, the Windows directory and the running program's own path.
#include <algorithm>
#include <cstring>
#include <cwctype>

#include "sim/machine.h"
#include "sim/shell_model.h"
#include "sim/text.h"
#include "win32/files.h"
#include "win32/kernel.h"

using sim::Machine;

namespace {

std::wstring Trimmed(std::wstring path) {
    while (path.size() > 1 && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

std::wstring ParentOf(const std::wstring& path) {
    size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

bool Matches(const wchar_t* name, const wchar_t* pattern) {
    if (*pattern == 0) {
        return *name == 0;
    }
    if (*pattern == L'*') {
        for (const wchar_t* rest = name;; ++rest) {
            if (Matches(rest, pattern + 1)) {
                return true;
            }
            if (*rest == 0) {
                return false;
            }
        }
    }
    if (*name == 0) {
        return false;
    }
    bool same = *pattern == L'?' || std::towlower(*name) == std::towlower(*pattern);
    return same && Matches(name + 1, pattern + 1);
}

// An open search: what matched, and how far the caller has read.
class FindObject : public sim::KernelObject {
public:
    const char* Kind() const override { return "Find"; }
    std::vector<sim::Files::Entry> entries;
    size_t next = 0;
};

}  // namespace

namespace sim {

void Files::AddFile(const std::wstring& path) {
    std::wstring p = Trimmed(path);
    for (std::wstring up = ParentOf(p); !up.empty(); up = ParentOf(up)) {
        entries_[up] = true;
    }
    entries_[p] = false;
}

void Files::AddFolder(const std::wstring& path) {
    std::wstring p = Trimmed(path);
    AddFile(p);
    entries_[p] = true;
}

void Files::Remove(const std::wstring& path) {
    std::wstring p = Trimmed(path);
    for (auto it = entries_.begin(); it != entries_.end();) {
        bool inside = it->first.size() > p.size() && it->first[p.size()] == L'\\' &&
                      EqualNoCase(it->first.substr(0, p.size()), p);
        it = EqualNoCase(it->first, p) || inside ? entries_.erase(it) : std::next(it);
    }
}

bool Files::Exists(const std::wstring& path) const {
    return entries_.count(Trimmed(path)) != 0;
}

bool Files::IsFolder(const std::wstring& path) const {
    auto it = entries_.find(Trimmed(path));
    return it != entries_.end() && it->second;
}

std::vector<Files::Entry> Files::Match(const std::wstring& folder,
                                       const std::wstring& pattern) const {
    std::vector<Entry> out;
    std::wstring f = Trimmed(folder);
    for (auto& [path, isFolder] : entries_) {
        if (!EqualNoCase(ParentOf(path), f)) {
            continue;
        }
        std::wstring name = path.substr(path.rfind(L'\\') + 1);
        if (Matches(name.c_str(), pattern.c_str())) {
            out.push_back({name, isFolder});
        }
    }
    return out;
}

}  // namespace sim

namespace {

// The answer of both folder queries: the length without the null when the folder fits,
// else the size the buffer needs, null included, with nothing written.
UINT AnswerFolder(const std::wstring& dir, LPWSTR lpBuffer, UINT uSize) {
    UINT needed = static_cast<UINT>(dir.size() + 1);
    if (!lpBuffer || uSize < needed) {
        return needed;
    }
    std::copy(dir.begin(), dir.end(), lpBuffer);
    lpBuffer[dir.size()] = 0;
    return needed - 1;
}

}  // namespace

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    if (SIM_ENTER("GetWindowsDirectoryW", L"")) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    return AnswerFolder(Machine::Current().Model<sim::Files>().windowsDirectory, lpBuffer, uSize);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    if (SIM_ENTER("GetSystemDirectoryW", L"")) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    return AnswerFolder(Machine::Current().Model<sim::Files>().systemDirectory, lpBuffer, uSize);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("GetModuleFileNameW", L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Only the program's own module has a file here; GetModuleHandleW(nullptr) names it.
    if (hModule && hModule != reinterpret_cast<HMODULE>(0x400000)) {
        SetLastError(126);  // ERROR_MOD_NOT_FOUND
        return 0;
    }
    const std::wstring& image = m.Self().image;
    if (nSize == 0 || !lpFilename) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (image.size() < nSize) {
        std::copy(image.begin(), image.end(), lpFilename);
        lpFilename[image.size()] = 0;
        return static_cast<DWORD>(image.size());
    }
    std::copy(image.begin(), image.begin() + (nSize - 1), lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("FindFirstFileW", lpFileName ? lpFileName : L"")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring path = lpFileName;
    size_t cut = path.rfind(L'\\');
    // No current directory is modelled: a name without a folder finds nothing.
    if (cut == std::wstring::npos || cut + 1 == path.size()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto& files = m.Model<sim::Files>();
    std::wstring folder = path.substr(0, cut);
    if (!files.IsFolder(folder)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto found = std::make_shared<FindObject>();
    found->entries = files.Match(folder, path.substr(cut + 1));
    if (found->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const sim::Files::Entry& first = found->entries[0];
    std::memset(lpFindFileData, 0, sizeof(WIN32_FIND_DATAW));
    lpFindFileData->dwFileAttributes =
        first.folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    size_t n = std::min<size_t>(first.name.size(), MAX_PATH - 1);
    std::copy(first.name.begin(), first.name.begin() + static_cast<std::ptrdiff_t>(n),
              lpFindFileData->cFileName);
    found->next = 1;
    return m.handles.Add(found, m.Self().pid);
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    Machine& m = Machine::Current();
    if (SIM_ENTER("FindClose", L"")) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!m.handles.GetAs<FindObject>(hFindFile, m.Self().pid)) {
        m.misuse.push_back("FindClose of a handle that is not an open search");
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m.handles.Close(hFindFile, m.Self().pid);
    return TRUE;
}
