#include "setup/app.h"

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32, as SetDefaultDllDirectories takes it.
constexpr DWORD kLoadLibrarySearchSystem32 = 0x00000800;

}  // namespace

void RestrictLibrarySearch() {
    // Setup runs from a download folder, perhaps elevated, and the shell loads further
    // libraries while it works; by default they are searched for in the program's own
    // folder first, where anything else that was downloaded lies. The call is looked up
    // by name: Windows 7 without its update lacks it, and Setup must still start there.
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (!kernel) {
        return;
    }
    FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (!found) {
        return;
    }
    typedef BOOL(WINAPI * DefaultDllDirectoriesFn)(DWORD);
    auto setDefault =
        reinterpret_cast<DefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(found));
    setDefault(kLoadLibrarySearchSystem32);
}
