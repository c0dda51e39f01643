/*
 * Feeds a stored run to a writer, merging two time-ordered lists: events up to a tick's time
 * precede it, and those left follow the last tick.
 */
#include "model/writer.h"

namespace korvasim {

void Replay(const Run& run, RunWriter& writer) {
    writer.Start(run);
    size_t event = 0;
    for (const TickRecord& t : run.ticks) {
        for (; event < run.events.size() && run.events[event].time <= t.time; ++event) {
            writer.OnEvent(run.events[event]);
        }
        writer.OnTick(t);
    }
    for (; event < run.events.size(); ++event) {
        writer.OnEvent(run.events[event]);
    }
    writer.Finish(run);
}

}  // namespace korvasim
