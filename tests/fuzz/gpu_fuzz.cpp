// The arithmetic of one node sample on any statistics the display kernel may report: the
// elapsed time from two counter readings and a frequency, then a series of running times
// folded into one sample with any scale and smoothing count. Checked against the rules: a
// fresh sample, no elapsed time or an unchanged running time only store the reading; a
// reading lower than the stored one is no measurement and makes the sample fresh; a lost
// reading keeps the figures; nothing else moves the figures but a measurement.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/observe/gpu.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool Same(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const LONGLONG now = in.ConsumeIntegral<int64_t>();
    const LONGLONG before = in.ConsumeIntegral<int64_t>();
    const LONGLONG frequency = in.ConsumeIntegral<int64_t>();
    const double elapsed = ElapsedTime(now, before, frequency);
    Require(frequency != 0 || elapsed == 0.0);
    Require(now != before || elapsed == 0.0);

    // The scale as the agent converts the driver's value.
    const float scale = static_cast<float>(in.ConsumeIntegral<uint32_t>());
    const DWORD count = in.ConsumeIntegral<uint32_t>();
    NodeSample s;
    s.LastRunningTime = in.ConsumeBool() ? kNoRunningTime : in.ConsumeIntegral<uint64_t>();
    s.Usage = in.ConsumeFloatingPoint<float>();
    s.Average = in.ConsumeFloatingPoint<float>();

    while (in.remaining_bytes() > 0) {
        const NodeSample was = s;
        if (in.ConsumeBool()) {
            // The query failed, or the entry point is missing.
            MissNodeSample(s);
            Require(s.LastRunningTime == kNoRunningTime);
            Require(Same(s.Usage, was.Usage) && Same(s.Average, was.Average));
            continue;
        }
        const ULONGLONG reading = in.ConsumeIntegral<uint64_t>();
        UpdateNodeSample(s, reading, elapsed, scale, count);
        const bool fresh = was.LastRunningTime == kNoRunningTime;
        if (!fresh && reading < was.LastRunningTime) {
            Require(s.LastRunningTime == kNoRunningTime);
            Require(Same(s.Usage, was.Usage) && Same(s.Average, was.Average));
            continue;
        }
        Require(s.LastRunningTime == reading);
        if (fresh || elapsed == 0.0 || reading == was.LastRunningTime) {
            Require(Same(s.Usage, was.Usage) && Same(s.Average, was.Average));
            continue;
        }
        const double difference = static_cast<double>(reading - was.LastRunningTime);
        Require(Same(s.Usage, static_cast<float>(difference / elapsed)));
        if (count == 0) {
            Require(Same(s.Average, was.Average));
        }
    }
    return 0;
}
