// The machine's journal as the events a person reads, handed on with the ticks in time
// order: the writes of one moment (the marker in every scheme, the 18 values of a profile)
// become one event, and identifiers are named.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/tick.h"
#include "sim/journal.h"
#include "model/writer.h"

namespace korvasim {

class EventStream {
public:
    // `writer` takes the events and ticks as they come (none: none are handed on);
    // `kept`, when given, keeps every event; `emptyJournal` empties the journal as it is
    // read, so that a run over days keeps none of its writes.
    EventStream(RunWriter* writer, std::vector<Event>* kept, bool emptyJournal)
        : writer_(writer), kept_(kept), emptyJournal_(emptyJournal) {}

    // Takes the journal's new entries.
    void Read(sim::Journal& journal);
    // A tick is handed on once the next one is due, when the events of its moment are
    // complete; this one is held until then.
    void Tick(const TickRecord& t);
    // The run has ended: the held tick and every event left are handed on.
    void End();

private:
    // Hands on the events up to the tick (all of them without one), then the tick.
    void Hand(const TickRecord* tick);

    RunWriter* writer_;
    std::vector<Event>* kept_;
    bool emptyJournal_;
    // The journal as far as it became events, and the events not yet handed on.
    size_t read_ = 0;
    std::vector<Event> pending_;
    std::optional<TickRecord> held_;
    // The last event, to which writes of its moment are added.
    int writes_ = 0;
    double lastTime_ = -1;
    std::string lastKind_;
};

}  // namespace korvasim
