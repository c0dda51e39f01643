// The test's doubles share counts with the test through files that hold one number (the
// driver's count of requests, a hold), each rewritten whole by its one writer.
#pragma once

#include <cstdio>

// The number the file at `path` holds; 0 for no path, no file, or one that holds none.
inline unsigned long FileNumber(const char* path) {
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    unsigned long number = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &number) != 1) {
            number = 0;
        }
        std::fclose(f);
    }
    return number;
}
