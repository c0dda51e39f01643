// GPU usage sampling with the driver's scale.
#pragma once

#include "agent/observe/gpu_reading.h"
#include "agent/observe/tracked.h"
#include "platform/win.h"

// Measures every tracked process's per-node usage since the previous call and folds it
// into the node averages.
void SampleGpuUsage();
