#include "recorder.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "journal.h"
#include "json_text.h"
#include "probe.h"
#include "recording.h"

namespace korvarec {

namespace {

constexpr UINT_PTR kReadingTimer = 1;
constexpr UINT kFirstReading = WM_USER + 1;
const wchar_t kWindowClass[] = L"korva-record";
constexpr double kLongest = 30.0 * 24 * 3600;  // seconds: what korva-sim reads

// The one recording of this process; the window procedure reaches it through here.
struct Session {
    const Options* options;
    const Callbacks* callbacks;
    Probe probe;
    // Kept for what the progress shows and to write each note once.
    Recording* recording = nullptr;
    ReadingLines lines;
    std::vector<std::string> notes;
    std::optional<double> last;  // the time of the previous reading
    bool written = true;
};
Session* g_session = nullptr;

bool Write(Session& s, const std::string& line) {
    if (s.written && s.callbacks->write) {
        s.written = s.callbacks->write(line);
    }
    return s.written;
}

// Notes new since the last call go to the file and to the person watching.
void WriteNotes(Session& s) {
    for (const std::string& n : s.notes) {
        size_t before = s.recording->Notes().size();
        s.recording->Note(n);
        if (s.recording->Notes().size() > before) {
            Write(s, NoteLine(s.recording->Notes().back()));
            if (s.callbacks->note) {
                s.callbacks->note(n);
            }
        }
    }
    s.notes.clear();
}

void TakeReading(HWND hwnd) {
    Session& s = *g_session;
    Reading r = s.probe.Read(s.notes);
    if (s.last && r.time - *s.last > GapAfter(s.options->intervalMs)) {
        Write(s, GapLine(*s.last, r.time));
        s.recording->Gap(*s.last, r.time);
    }
    s.last = r.time;
    s.recording->Add(r);
    Write(s, s.lines.Line(r));
    WriteNotes(s);
    if (!s.written) {
        DestroyWindow(hwnd);
        return;
    }
    if (s.callbacks->progress) {
        s.callbacks->progress({r.time, s.recording->Readings(), s.recording->ProcessesSeen(),
                               s.recording->WindowsOpen()});
    }
    // Half an interval early counts as on time: the timer's ticks drift by a few
    // milliseconds on a real machine.
    const double interval = s.options->intervalMs / 1000.0;
    if (s.options->seconds > 0 && r.time + interval / 2 >= s.options->seconds) {
        DestroyWindow(hwnd);
    } else if (r.time >= kLongest) {
        s.notes.push_back(
            "the recording stopped by itself after 30 days, the longest a scenario may run");
        WriteNotes(s);
        DestroyWindow(hwnd);
    }
}

LRESULT CALLBACK RecorderWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kFirstReading:
            TakeReading(hwnd);
            return 0;
        case WM_TIMER:
            if (wParam == kReadingTimer) {
                TakeReading(hwnd);
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            KillTimer(hwnd, kReadingTimer);
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

double GapAfter(DWORD intervalMs) {
    // A few intervals, and never less than two seconds: a busy laptop holds up a short
    // interval's timer by more than that interval now and then.
    return std::max(3.0 * intervalMs / 1000.0, 2.0);
}

Result Record(const Options& requested, const std::string& name, const Callbacks& callbacks) {
    Options options = requested;
    Session session;
    session.options = &options;
    session.callbacks = &callbacks;
    Recording recording(session.probe.Start(session.notes, options.laptop));
    session.recording = &recording;
    if (options.intervalMs == 0) {
        options.intervalMs = session.probe.AgentInterval();
    }
    // The platform's own floor for a timer, which the agent's timer meets too.
    if (options.intervalMs < USER_TIMER_MINIMUM) {
        options.intervalMs = USER_TIMER_MINIMUM;
    }
    session.probe.TimeCalls(kTimeCallsEvery, GapAfter(options.intervalMs));
    g_session = &session;
    Write(session, HeaderLine(name, options.intervalMs, recording.Laptop()));
    WriteNotes(session);

    WNDCLASSEXW wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecorderWndProc;
    wc.lpszClassName = kWindowClass;
    HWND hwnd = nullptr;
    if (RegisterClassExW(&wc)) {
        // Message-only: the recorder must add nothing to the screen it watches.
        hwnd = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
    }
    if (!session.written) {
        if (hwnd) {
            DestroyWindow(hwnd);
        }
    } else if (!hwnd || !SetTimer(hwnd, kReadingTimer, options.intervalMs, nullptr) ||
               !PostMessageW(hwnd, kFirstReading, 0, 0)) {
        session.notes.push_back("the recorder's timer could not be set up (error " +
                                std::to_string(GetLastError()) + "): nothing was recorded");
        if (hwnd) {
            DestroyWindow(hwnd);
        }
    } else {
        if (callbacks.started) {
            callbacks.started(hwnd);
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
    }
    WriteNotes(session);
    Write(session, EndLine(recording.Readings()));
    g_session = nullptr;
    return {recording.Readings(), session.written};
}

}  // namespace korvarec
