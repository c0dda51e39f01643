// Everything the simulated machine offers under the platform's own names. Product code
// reaches this header only through platform/win.h.
#pragma once

#include "win32/types.h"
#include "win32/kernel.h"
#include "win32/user.h"
#include "win32/registry.h"
#include "win32/power.h"
#include "win32/com.h"
#include "win32/screen.h"
#include "win32/toolhelp.h"
#include "win32/setupapi.h"
#include "win32/device.h"
#include "win32/files.h"
#include "win32/shell.h"
#include "win32/process.h"
#include "win32/processor.h"
#include "win32/locale.h"
