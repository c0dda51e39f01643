// GPU usage sampling with the driver's scale.
#pragma once

// Measures every tracked process's per-node usage since the previous call and folds it
// into the node averages.
void SampleGpuUsage();
