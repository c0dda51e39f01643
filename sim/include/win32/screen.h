// The primary screen of the simulated machine: window lookup by point and metrics.
#pragma once

#include "win32/types.h"

HWND WINAPI WindowFromPoint(POINT Point);
int WINAPI GetSystemMetrics(int nIndex);
HWND WINAPI GetDesktopWindow();
HWND WINAPI GetShellWindow();
