// Waiting on and ending processes of the simulated machine.
#pragma once

#include "win32/types.h"

// A wait moves the virtual clock up to the time-out or to the moment the object is
// signaled, running what falls due on the way.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode);
