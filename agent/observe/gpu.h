// GPU usage sampling with the driver's scale.
#pragma once

#include "agent/observe/tracked.h"
#include "platform/win.h"

// The driver's device and the control code that answers its scale.
constexpr const WCHAR* kDriverDevicePath = L"\\\\.\\KORVA";
constexpr DWORD kDriverScaleControlCode = 0x222804;

// Time between two performance-counter readings in 100 ns units: the difference, as a
// signed 64-bit count, times 10,000,000 divided by the frequency, in double precision,
// the product first. 0.0 when the frequency is 0.
double ElapsedTime(LONGLONG counterNow, LONGLONG counterBefore, LONGLONG frequency);

// Folds one reading of a node's running time (100 ns units) into its sample, given the
// elapsed time, the scale and the smoothing count N. A fresh sample, an elapsed time of
// 0.0 or an unchanged running time only store the reading. A reading lower than the
// stored one is no measurement: the running time belongs to another process or to a
// reset adapter, so the sample keeps its figures and becomes fresh again.
void UpdateNodeSample(NodeSample& sample, ULONGLONG runningTime, double elapsed, float scale,
                      DWORD count);

// A node whose running time could not be read, or whose process could not be opened:
// its figures stay, and the sample becomes fresh, so that the next reading only seeds it.
void MissNodeSample(NodeSample& sample);

// Measures every tracked process's per-node usage since the previous call and folds it
// into the node averages.
void SampleGpuUsage();
