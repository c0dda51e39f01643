// The test's doubles share counts with the test through files that hold one number (the
// driver's count of requests, the agent's counter readings, a hold), each with one
// writer. A read while the writer rewrites the file may find it empty.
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

// Replaces what the file at `path` holds with `number`; nothing for no path.
inline void WriteFileNumber(const char* path, unsigned long number) {
    if (FILE* f = path ? std::fopen(path, "w") : nullptr) {
        std::fprintf(f, "%lu\n", number);
        std::fclose(f);
    }
}
