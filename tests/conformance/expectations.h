// Expectations about the platform calls that the agent and Setup rely on, written once
// and run against both the simulated machine and Wine. What differs between the two
// machines (which programs exist, where files lie, what the display component holds) is
// described by an Environment that each side fills in its own setup.
#pragma once

#include <string>

#include "conformance/check.h"
#include "platform/display_control.h"

namespace conformance {

// A program that the shell can start, with its parameters.
struct Program {
    std::wstring file;
    std::wstring parameters;
};

struct Environment {
    // Ends only when it is terminated (it runs for a minute at least).
    Program runsOn;
    // Ends by itself well within a few seconds.
    Program endsSoon;
    // A file that exists and whose type no program is associated with.
    std::wstring unassociatedFile;
    // The backlight record that the display component holds when the run starts.
    BacklightRecord backlight;
};

void ExpectRegistry(Checks& c);
void ExpectKeyLifetime(Checks& c);
void ExpectWindowsAndMessages(Checks& c);
void ExpectTimers(Checks& c);
void ExpectWindowFromPoint(Checks& c);
void ExpectFormatting(Checks& c);
void ExpectNamedMutex(Checks& c);
void ExpectSessions(Checks& c);
void ExpectProcessSnapshots(Checks& c);
void ExpectProcessors(Checks& c);
void ExpectShellAndWaits(Checks& c, const Environment& env);
void ExpectFiles(Checks& c);
void ExpectDeviceInterfaces(Checks& c);
void ExpectCom(Checks& c, const Environment& env);

// Runs every group above in a fixed order.
void RunExpectations(Checks& c, const Environment& env);

// Lets about `ms` milliseconds pass by waiting on the program's own process, which
// never ends during the wait (the simulated clock moves; Wine's real one passes).
void Pause(Checks& c, DWORD ms);

}  // namespace conformance
