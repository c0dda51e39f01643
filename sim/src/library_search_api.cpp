// Where a process searches for the libraries it loads.
#include "sim/kernel_objects.h"
#include "sim/machine.h"
#include "sim/shell_model.h"
#include "win32/kernel.h"

using sim::Machine;

namespace sim {

void LibrarySearch::Offer() {
    // Reached through GetProcAddress, which hands back a generic pointer.
    auto fn = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetDefaultDllDirectories));
    Machine::Current().Model<Modules>().Export(L"kernel32.dll", "SetDefaultDllDirectories", fn);
}

void LibrarySearch::Withdraw() {
    Machine::Current().Model<Modules>().RemoveExport(L"kernel32.dll", "SetDefaultDllDirectories");
}

}  // namespace sim

BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags) {
    Machine& m = Machine::Current();
    // Its one documented failure is a flag it does not know.
    if (SIM_ENTER("SetDefaultDllDirectories", std::to_wstring(DirectoryFlags))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the four search flags, and at least one of them.
    const DWORD known = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                        LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (DirectoryFlags == 0 || (DirectoryFlags & ~known) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m.Model<sim::LibrarySearch>().defaultDirectories[m.Self().pid] = DirectoryFlags;
    return TRUE;
}
