// The parts of GPU usage sampling that need no application object: the driver's
// device, the per-node statistics query and the arithmetic of a node's sample. The
// agent's sampling and korva-record, which must measure as the agent measures, share them.
#pragma once

#include "agent/observe/tracked.h"
#include "platform/d3dkmt.h"
#include "platform/win.h"

// The driver's device and the control code that answers its scale.
constexpr const WCHAR* kDriverDevicePath = L"\\\\.\\KORVA";
constexpr DWORD kDriverScaleControlCode = 0x222804;

// Time between two performance-counter readings in 100 ns units: the difference, as a
// signed 64-bit count, times 10,000,000 divided by the frequency, in double precision,
// the product first. 0.0 when the frequency is 0.
double ElapsedTime(LONGLONG counterNow, LONGLONG counterBefore, LONGLONG frequency);

// The running time a node gained from one reading of it to the next (100 ns units), in
// `ran`; false when the later reading is lower, which is no measurement: the running time
// belongs to another process or to a reset adapter, and taken as a difference it would
// wrap to nearly 2^64. The agent's samples and korva-record's shares both decide by it.
bool RunningTimeSince(ULONGLONG before, ULONGLONG now, ULONGLONG* ran);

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

// The statistics record of one sampling pass, through g_pfnQueryStatistics. It is zeroed
// whole once; each query then sets its query type, adapter, process and node, and the
// answer is cleared once it is read, so that every query is made with a record that is
// zero but for those four, as if it had been zeroed whole just before.
class ProcessNodeQuery {
public:
    ProcessNodeQuery();
    ProcessNodeQuery(const ProcessNodeQuery&) = delete;
    ProcessNodeQuery& operator=(const ProcessNodeQuery&) = delete;

    // The node's running time for the process, or false when there is none to read
    // (the entry point unbound, or the query failed).
    bool Read(const LUID& adapter, HANDLE process, UINT node, ULONGLONG* runningTime);

private:
    KmtQueryStatistics record_;
};
