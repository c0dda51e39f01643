// A small check framework for the conformance expectations. The same expectations run
// against the simulated machine and against Wine, so this uses nothing but the platform
// header and the C library, and reports in plain lines that both runs print alike.
#pragma once

#include "platform/win.h"

namespace conformance {

class Checks {
public:
    // Names the area that the following checks belong to; failures carry it. The name
    // also goes to the error stream, so a run that hangs shows where.
    void Area(const char* name);

    bool That(bool ok, const char* what, const char* file, int line);
    bool Equal(long long actual, long long expected, const char* what, const char* file, int line);

    // Prints "N passed, M failed" and answers the process exit status: 0 when nothing
    // failed.
    int Summary() const;

    int passed = 0;
    int failed = 0;

private:
    const char* area_ = "";
};

}  // namespace conformance

#define CHECK(checks, condition) \
    (checks).That(static_cast<bool>(condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(checks, actual, expected)                                           \
    (checks).Equal(static_cast<long long>(actual), static_cast<long long>(expected), \
                   #actual " == " #expected, __FILE__, __LINE__)
