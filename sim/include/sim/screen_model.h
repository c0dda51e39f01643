// The session's desktop: the base desktop window under everything, and the shell's
// desktop window and taskbar over it.
#pragma once

#include "sim/machine.h"
#include "win32/types.h"

namespace sim {

// The base desktop window of the primary screen (GetDesktopWindow): what WindowFromPoint
// answers where no other window is, which on a Windows session with a shell is nowhere.
// Its owner is a system process, as on Windows, where it belongs to the session's
// Windows subsystem process.
class Desktop : public Model {
public:
    // Creates the desktop window of the session, owned by the given process (it
    // replaces an earlier one).
    HWND Create(DWORD ownerPid);
    // No desktop: WindowFromPoint then answers null where no window is.
    void Remove();
    HWND window = nullptr;
};

enum class TaskbarEdge { Bottom, Top, Left, Right };

struct Taskbar {
    TaskbarEdge edge = TaskbarEdge::Bottom;
    int thickness = 48;  // physical pixels across the bar
};

// The shell of the session (explorer.exe on Windows): its desktop window ("Progman") over
// the whole primary screen at the bottom of the stacking order, so that wherever no
// application window lies the point is the shell's, and its taskbar ("Shell_TrayWnd"),
// topmost, along one edge.
class DesktopShell : public Model {
public:
    // The taskbar's thickness at a display scale (percent): 48 logical pixels, the bar of
    // current Windows releases (older ones drew 40).
    static int DefaultThickness(int scalePercent);

    // Shows the shell's two windows, owned by the process (replacing earlier ones).
    void Start(DWORD shellPid, const Taskbar& bar);
    // Takes its windows away; the base desktop shows again.
    void Stop();

    DWORD pid = 0;
    HWND desktop = nullptr;  // what GetShellWindow answers
    HWND taskbar = nullptr;

    void OnProcessExit(Machine& m, DWORD exited) override;
};

}  // namespace sim
