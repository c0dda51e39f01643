// The one way product code reaches the platform. A Windows build takes the toolchain's
// system headers; the host build takes the simulated machine's declarations of the same
// names. Nothing else in the product knows which of the two it is built against.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <powrprof.h>
#include <setupapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
#else
#include "win32/win32.h"
#endif
