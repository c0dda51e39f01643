#include "conformance/check.h"

#include <cstdio>
#include <cstring>

namespace conformance {

namespace {

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* backslash = std::strrchr(path, '\\');
    const char* cut = slash > backslash ? slash : backslash;
    return cut ? cut + 1 : path;
}

}  // namespace

void Checks::Area(const char* name) {
    area_ = name;
    std::fprintf(stderr, "area %s\n", name);
    std::fflush(stderr);
}

bool Checks::That(bool ok, const char* what, const char* file, int line) {
    if (ok) {
        ++passed;
        return true;
    }
    ++failed;
    std::printf("FAIL %s: %s (%s:%d)\n", area_, what, BaseName(file), line);
    std::fflush(stdout);
    return false;
}

bool Checks::Equal(long long actual, long long expected, const char* what, const char* file,
                   int line) {
    if (actual == expected) {
        ++passed;
        return true;
    }
    ++failed;
    // Both as numbers and as 32-bit patterns: error codes and HRESULTs read better so.
    std::printf("FAIL %s: %s: got %lld (0x%08llX), expected %lld (0x%08llX) (%s:%d)\n", area_, what,
                actual, static_cast<unsigned long long>(actual) & 0xFFFFFFFFull, expected,
                static_cast<unsigned long long>(expected) & 0xFFFFFFFFull, BaseName(file), line);
    std::fflush(stdout);
    return false;
}

int Checks::Summary() const {
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

}  // namespace conformance
