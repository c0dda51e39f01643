// The session of the simulated machine that the agent's user works in, and the processes
// every session has. Their ids are the machine's: a scenario's processes may not take
// them (a recording's are moved off them), and everything that starts a session here
// (the simulator, the tests, the conformance host, the benchmarks) starts this one.
#pragma once

#include "win32/types.h"

namespace sim {

class Machine;
struct Taskbar;

// The session of the agent's user, at the console.
constexpr DWORD kUserSession = 1;

struct SessionProcess {
    DWORD pid;
    DWORD parent;  // long ended
    const char* image;
    DWORD session;
    bool refusesAccess;  // to the agent's user
};

// The base desktop window belongs to the session's Windows subsystem process, whose id
// Windows never gives (not a multiple of four), so that no recorded process can take the
// desktop over. The shell owns the desktop window over it and the taskbar, and starts
// the user's programs.
inline constexpr SessionProcess kSystem = {4, 0, "System", 0, true};
inline constexpr SessionProcess kCsrss = {610, 540, "csrss.exe", kUserSession, true};
inline constexpr SessionProcess kExplorer = {3120, 3088, "explorer.exe", kUserSession, false};
inline constexpr SessionProcess kSessionProcesses[] = {kSystem, kCsrss, kExplorer};
constexpr DWORD kSystemPid = kSystem.pid;
constexpr DWORD kCsrssPid = kCsrss.pid;
constexpr DWORD kExplorerPid = kExplorer.pid;

// Starts the session's processes but the shell, and the base desktop behind every window.
void StartSession(Machine& m);
// Starts the session's shell, with its desktop window over the base one and this taskbar.
void StartShell(Machine& m, const Taskbar& bar);
// Starts the shell's process alone, with no window: a session in which no shell window
// lies over the base desktop (as under Wine).
void StartShellProcess(Machine& m);

}  // namespace sim
