/*
 * Turns the caller's counts of finished and total runs into a rate, a time left and, on a
 * terminal, a bar. Each call passes a throttle, builds the figures, then writes them in the
 * terminal's or the log's form. The time of the last drawing is kept between calls without a lock,
 * so calls must not overlap.
 */
#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvasim {

namespace {

std::string Duration(double seconds) {
    char buf[32];
    if (seconds < 60) {
        std::snprintf(buf, sizeof buf, "%.0f s", seconds);
    } else if (seconds < 3600) {
        // Both parts are cut down, not rounded, so the seconds never show as 60: 125.7 gives "2
        // min 05 s".
        std::snprintf(buf, sizeof buf, "%.0f min %02.0f s", std::floor(seconds / 60),
                      std::fmod(std::floor(seconds), 60));
    } else {
        std::snprintf(buf, sizeof buf, "%.0f h %02.0f min", std::floor(seconds / 3600),
                      std::floor(std::fmod(seconds, 3600) / 60));
    }
    return buf;
}

// Asked at each redraw, so that a resized window gets a bar of its new width.
int Columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

}  // namespace

void Progress::Update(size_t done, size_t total) {
    if (!shown_ || total == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(30);
    // On a terminal the last update skips the throttle, so the bar ends full; in a log it waits
    // like the others, and a short sweep may write no line.
    if (now - drawn_ < every && (done != total || !terminal_)) {
        return;
    }
    if (!terminal_ && drawn_ == std::chrono::steady_clock::time_point{}) {
        drawn_ = now;  // the first line after a first interval, not at the first run
        return;
    }
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // The mean rate since construction, not the recent one; at zero the time left is shown as "?".
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char figures[128];
    if (done == total) {
        std::snprintf(figures, sizeof figures, "%zu/%zu runs in %s, %.1f runs/s", done, total,
                      Duration(seconds).c_str(), rate);
    } else {
        std::snprintf(figures, sizeof figures, "%zu/%zu runs, %.1f runs/s, about %s left", done,
                      total, rate,
                      rate > 0 ? Duration(static_cast<double>(total - done) / rate).c_str() : "?");
    }
    if (!terminal_) {
        std::fprintf(stderr, "korva-sim: sweep: %s\n", figures);
        return;
    }
    // One column short of the width: a line that fills it wraps on some terminals.
    const int columns = Columns() - 1;
    // The 3 is for the brackets and the space: 80 columns and 45 characters of figures leave 79 -
    // 45 - 3 = 31 cells, of which 50 runs of 200 fill 7.
    const int room = columns - static_cast<int>(std::strlen(figures)) - 3;
    std::string line;
    if (room >= 10) {
        const int filled = static_cast<int>(static_cast<size_t>(room) * done / total);
        line = "[" + std::string(filled, '#') + std::string(room - filled, '.') + "] ";
    }
    line += figures;
    if (static_cast<int>(line.size()) > columns) {
        line.resize(static_cast<size_t>(std::max(columns, 0)));
    }
    // The escape erases what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K%s", line.c_str(), done == total ? "\n" : "");
    std::fflush(stderr);
}

}  // namespace korvasim
