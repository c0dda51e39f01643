// How the laptop draws power: the ground truth its battery drains by, computed by the
// machine from its own state, so that nothing a tool fits or records can feed it.
//
// The draw is the sum of terms of the machine's state at a moment:
//   base                 baseW, drifting by up to driftW over about driftPeriodS;
//   graphics             gpuW for each unit of busy share, summed over every node that has
//                        no cost of its own, and for a node that has one, watts x its
//                        share (summed over processes) ^ exponent;
//   processor profile    balancedW while the scheme in force holds the Balanced
//                        personality's processor values;
//   processors           cpuW for each busy processor at the highest clock, times
//                        (clock / highest) ^ cpuExponent: work costs more the faster the
//                        scheme in force lets the clock run, and little at idle;
//   backlight            savingW while the display component's record holds the saving;
//   unseen parts         watts while a process of the part's image lives (a disk or a
//                        radio that comes with a game), which no recorder reads.
// The processor time charged for platform calls costs what a busy processor costs at the
// clock of the moment, the energy of that time, at the moment of the calls.
//
// Today's form (base + gpuW x the GPU's busy share + balancedW + savingW) is the case with
// every other term left at none, and gives the same figures to the bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/gpu_model.h"
#include "sim/machine.h"

namespace sim {

struct Draw {
    double baseW = 0;
    double gpuW = 0;
    double balancedW = 0;
    double savingW = 0;
    // The backlight record's values that mean the saving is engaged.
    DWORD savingEnabled = 1;
    DWORD savingLevel = 5;

    // A node that costs apart from the others (the 3D engine, a video engine).
    struct Node {
        size_t adapter = 0;
        UINT node = 0;
        double watts = 0;
        double exponent = 1;
    };
    std::vector<Node> nodes;

    double cpuW = 0;
    double cpuExponent = 2;

    // The base's drift: a new value each second, on a course that the seed fixes.
    double driftW = 0;
    double driftPeriodS = 3600;
    uint64_t driftSeed = 1;

    struct Part {
        std::wstring image;  // a file name, compared without case
        double watts = 0;
    };
    std::vector<Part> parts;
};

// What the draw depends on at a moment, time aside: the machine's state as the terms read it.
struct DrawInputs {
    bool draining = false;  // on battery and awake
    bool balanced = false;
    bool saving = false;
    double gpuShare = 0;  // the nodes without a cost of their own, summed, as set
    std::vector<Graphics::Share> gpu;
    double cores = 0;  // busy processors
    double clock = 0;  // of the highest
    double partsW = 0;
    uint64_t processes = 0;  // the machine's process set the parts were found in
};

// The machine's state now, as the draw's terms read it; what depends on the process set
// alone is taken from `before` while that set stays the same.
DrawInputs ReadDrawInputs(Machine& m, const Draw& draw, bool draining, const DrawInputs& before);
// Whether the draw changes with time for these inputs (a drift, a wobbling share), so
// that it must be taken second by second.
bool DrawVaries(const Draw& draw, const DrawInputs& in);
// Whether the two moments differ in anything the draw depends on.
bool DrawInputsDiffer(const Draw& draw, const DrawInputs& a, const DrawInputs& b);
// The draw with these inputs over the second of the clock that holds `ms`, W.
double DrawWatts(const Draw& draw, const DrawInputs& in, uint64_t ms);
// What a second of a busy processor costs at the clock of these inputs, J.
double ProcessorJoulesPerSecond(const Draw& draw, const DrawInputs& in);

}  // namespace sim
