// The sampling tick.
#pragma once

#include "platform/win.h"

// Callback of the one-shot sampling timer: works when the gate is open, brings the
// agent to rest when it is closed, then re-arms itself or closes the agent window.
void CALLBACK OnSamplingTimer(HWND hwnd, UINT message, UINT_PTR timerId, DWORD systemTime);
