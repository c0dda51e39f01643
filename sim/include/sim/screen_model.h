// The desktop window of the primary screen: what WindowFromPoint answers where no
// application window is. Its owner is a system process, as on Windows, where the
// desktop belongs to the session's Windows subsystem process.
#pragma once

#include "sim/machine.h"
#include "win32/types.h"

namespace sim {

class Desktop : public Model {
public:
    // Creates the desktop window of the session, owned by the given process (it
    // replaces an earlier one).
    HWND Create(DWORD ownerPid);
    // No desktop: WindowFromPoint then answers null where no window is.
    void Remove();
    HWND window = nullptr;
};

}  // namespace sim
