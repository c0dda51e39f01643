// The sweep's progress on standard error: on a terminal a bar redrawn in place that fits
// its width, elsewhere (a log, CI) a line every half minute.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvasim {

class Progress {
public:
    Progress(bool shown, bool terminal)
        : shown_(shown), terminal_(terminal), start_(std::chrono::steady_clock::now()) {}
    void Update(size_t done, size_t total);

private:
    bool shown_, terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
};

}  // namespace korvasim
