// The recorder's loop: a reading now and then one per interval, until the chosen time is
// up or the recorder is told to stop, each written out as it is taken.
#pragma once

#include <functional>
#include <string>

#include "platform/win.h"

namespace korvarec {

struct Options {
    DWORD intervalMs = 0;  // 0: the interval the agent would use on this machine
    double seconds = 0;    // 0: until told to stop
    std::wstring output;   // the scenario file
    std::string laptop;    // which laptop this is, UTF-8; empty: a hash of its installation id
    bool quiet = false;    // no progress on standard error
};

struct Progress {
    double elapsed;  // seconds
    size_t readings;
    size_t processes;  // process instances seen so far
    size_t windows;    // windows on the grid now
};

struct Callbacks {
    std::function<void(const Progress&)> progress;  // after every reading
    std::function<void(const std::string&)> note;   // something that could not be read, once
    // The recorder's window exists: until it is closed (WM_CLOSE), the recording runs.
    std::function<void(HWND)> started;
    // Takes each line of the recording file as soon as it is made (the header, then the
    // readings, notes and gaps, and the end); false when it could not be written, which
    // ends the recording.
    std::function<bool(const std::string&)> write;
};

struct Result {
    size_t readings = 0;  // none: nothing could be recorded
    bool written = true;  // every line was taken
};

// Two readings further apart than this (seconds) have a gap between them: the laptop
// slept, or the recorder was held up.
double GapAfter(DWORD intervalMs);

// How often a reading times the calls it makes that the agent makes too (seconds): a few
// samples a minute give the spread of a busy laptop's costs at a price too small to show.
constexpr double kTimeCallsEvery = 20;

// Records until the time is up or the recorder's window is closed. `name` becomes the
// scenario's name.
Result Record(const Options& options, const std::string& name, const Callbacks& callbacks);

}  // namespace korvarec
