// The recording file as the recorder writes it: a header line with what holds for the
// whole recording, then one line per reading, each written and handed to the system as
// soon as the reading is taken. A file cut at any byte therefore holds every reading
// up to its last complete line; korva-sim turns the lines into a scenario when it reads
// the file.
//
// A reading's line leaves out what is unchanged since the line before, so a laptop at
// rest costs a few bytes a reading. Of the process snapshot a line carries only the
// processes the replay needs: those tracked or owning a window now, and those that
// were carried before and still run (so that their end, or their id's reuse, shows).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "recording.h"

namespace korvarec {

// The header's key and the version of the layout that follows it.
constexpr char kJournalKey[] = "korva_recording";
constexpr int kJournalVersion = 1;

std::string HeaderLine(const std::string& name, uint32_t intervalMs, const Machine& machine);

// Something the recorder could not read.
std::string NoteLine(const std::string& text);

// Readings stopped at `from` and went on at `to`: the laptop slept, or the recorder was
// held up; nothing is known about the time between.
std::string GapLine(double from, double to);

// Written last when the recorder finished on its own terms.
std::string EndLine(size_t readings);

class ReadingLines {
public:
    // The line of the next reading; readings come in time order.
    std::string Line(const Reading& r);

private:
    // The processes the replay needs (see above), in id order; they are the ones carried.
    std::string ProcessesText(const Reading& r, const std::set<uint32_t>& owners);

    std::map<std::string, std::string> last_;  // key: its text in the line before
    std::set<uint32_t> carried_;               // processes in the line before
};

}  // namespace korvarec
