// korva-record.exe: a console program that records what the KORVA agent observes on
// this machine into a scenario file for korva-sim. It reads only.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "platform/win.h"
#include "recorder.h"

namespace {

HWND volatile g_window = nullptr;
volatile LONG g_stop = 0;
HANDLE g_finished = nullptr;  // set once the file is complete and closed

// Ctrl+C and Ctrl+Break end the recording, not the process: the handler runs on a thread
// of its own and only asks the recorder's window to close (or, before it exists, that it
// close as soon as it does). For a closed console, a logoff or a shutdown, Windows ends
// the process when the handler returns, and gives it a few seconds (five by default)
// before it does so anyway: the handler waits, for less than that, until the file is
// complete. Every reading is on disk already; what the wait adds is the file's end.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    InterlockedExchange(&g_stop, 1);
    HWND window = g_window;
    if (window) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(g_finished, 4000);
    }
    return TRUE;
}

bool StderrIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string Narrow(const std::wstring& s) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], bytes, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

bool WriteAll(HANDLE file, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(file, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

// What the recorder tells the person recording, on standard error, as it goes.
struct Feedback {
    bool quiet;
    bool console;           // standard error is a console
    bool lineOpen = false;  // the progress line is not ended yet
    double lastShown = -1;

    void Note(const std::string& note) {
        std::fprintf(stderr, "%skorva-record: could not read: %s\n", lineOpen ? "\n" : "",
                     note.c_str());
        lineOpen = false;
    }

    void Progress(const korvarec::Progress& p) {
        if (quiet) {
            return;
        }
        // On a console one line that keeps changing; in a file a line every ten seconds.
        if (console) {
            std::fprintf(stderr, "\r%9.1f s  %6zu readings  %4zu processes  %3zu windows ",
                         p.elapsed, p.readings, p.processes, p.windows);
            lineOpen = true;
        } else if (lastShown < 0 || p.elapsed - lastShown >= 10) {
            std::fprintf(stderr, "%.1f s, %zu readings, %zu processes, %zu windows\n", p.elapsed,
                         p.readings, p.processes, p.windows);
            lastShown = p.elapsed;
        }
        std::fflush(stderr);
    }
};

// A written line survives the end of the process at once; it is also pushed to the disk,
// against a power loss, at least once a second (at the end of a line, so that a cut there
// loses no reading).
struct FileLines {
    HANDLE file;
    DWORD lastFlush = GetTickCount();
    DWORD error = 0;

    bool Write(const std::string& line) {
        if (!WriteAll(file, line)) {
            error = GetLastError();
            return false;
        }
        if (GetTickCount() - lastFlush >= 1000) {
            FlushFileBuffers(file);
            lastFlush = GetTickCount();
        }
        return true;
    }
};

// The scenario's name: the session and when its recording began.
std::string SessionName() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char name[96];
    std::snprintf(name, sizeof name, "Recorded session, %04u-%02u-%02u %02u:%02u", now.wYear,
                  now.wMonth, now.wDay, now.wHour, now.wMinute);
    return name;
}

// Closes the file, removed when it holds no reading, and tells how the recording ended.
int Finish(const korvarec::Result& result, const korvarec::Options& options, const FileLines& lines,
           const std::string& shown) {
    FlushFileBuffers(lines.file);
    CloseHandle(lines.file);
    if (result.readings == 0) {
        DeleteFileW(options.output.c_str());
        std::fprintf(stderr, "korva-record: nothing was recorded; %s was not written\n",
                     shown.c_str());
    } else if (!result.written) {
        std::fprintf(stderr,
                     "korva-record: %s: cannot be written (error %lu); it holds the readings "
                     "taken before\n",
                     shown.c_str(), static_cast<unsigned long>(lines.error));
    }
    SetEvent(g_finished);
    if (result.readings == 0 || !result.written) {
        return 1;
    }
    if (!options.quiet) {
        std::fprintf(stderr, "korva-record: %zu readings written to %s\n", result.readings,
                     shown.c_str());
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    korvarec::Options options;
    bool help = false;
    std::string error;
    if (!korvarec::ParseOptions(args, options, help, error)) {
        std::fprintf(stderr, "korva-record: %s\n\n%s", error.c_str(), korvarec::kUsage);
        return 2;
    }
    if (help) {
        std::fputs(korvarec::kUsage, stdout);
        return 0;
    }

    // Each reading goes to the file as it is taken, so that a recording cut short by a
    // crash, a kill or a flat battery keeps every reading up to then; korva-sim reads such
    // a file and says what it is missing. Opening it now tells a bad path before any time
    // is spent recording. Others may read it meanwhile.
    const std::string shown = Narrow(options.output);
    HANDLE file = CreateFileW(options.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "korva-record: %s: cannot be written (error %lu)\n", shown.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    Feedback feedback{options.quiet, StderrIsConsole()};
    korvarec::Callbacks callbacks;
    callbacks.started = [](HWND hwnd) {
        g_window = hwnd;
        if (InterlockedCompareExchange(&g_stop, 0, 0)) {
            PostMessageW(hwnd, WM_CLOSE, 0, 0);
        }
    };
    FileLines lines{file};
    callbacks.write = [&lines](const std::string& line) { return lines.Write(line); };
    callbacks.note = [&feedback](const std::string& note) { feedback.Note(note); };
    callbacks.progress = [&feedback](const korvarec::Progress& p) { feedback.Progress(p); };
    if (!options.quiet) {
        std::fprintf(stderr, "korva-record: recording%s; press Ctrl+C to stop\n",
                     options.seconds > 0 ? " for the given time" : "");
    }

    korvarec::Result result = korvarec::Record(options, SessionName(), callbacks);
    g_window = nullptr;
    if (feedback.lineOpen) {
        std::fputs("\n", stderr);
    }
    return Finish(result, options, lines, shown);
}
