/*
 * Turns journal entries into readable events and hands them to a writer in time order with the
 * ticks. Read queues the events, Tick releases the tick held before together with the events up to
 * it, and End flushes the rest. The entries of a tick's moment must be read before the next Tick
 * call, or they reach the writer after their tick.
 */
#include "laptop/events.h"

#include <utility>

#include "sim/known_guids.h"
#include "sim/text.h"

namespace korvasim {

namespace {

// Journal text with the identifiers a person knows by name.
std::string Readable(std::string text) {
    using namespace sim::guids;
    const std::pair<const GUID*, const char*> names[] = {{&kAgentScheme, "agent scheme"},
                                                         {&kBalanced, "Balanced"},
                                                         {&kPowerSaver, "Power saver"},
                                                         {&kProcessorSubgroup, "processor"},
                                                         {&kMarker, "marker"},
                                                         {&kNoSubgroup, "no subgroup"}};
    for (auto& [guid, name] : names) {
        std::string g = sim::Narrow(sim::GuidText(*guid));
        // Searching again from the start ends because no name put in contains the identifier.
        for (size_t at = text.find(g); at != std::string::npos; at = text.find(g)) {
            text.replace(at, g.size(), name);
        }
    }
    return text;
}

}  // namespace

void EventStream::Read(sim::Journal& journal) {
    const std::vector<sim::JournalEntry>& entries = journal.Entries();
    for (; read_ < entries.size(); ++read_) {
        const sim::JournalEntry& e = entries[read_];
        double t = e.time / 1000.0;
        // A prefix test: "power.write.dc" and its like are all folded into "power.write".
        bool write = e.kind.rfind("power.write", 0) == 0;
        // Comparing doubles exactly works here, as equal whole milliseconds divide to equal
        // seconds.
        if (write && t == lastTime_ && lastKind_ == "power.write") {
            ++writes_;
            std::string text =
                std::to_string(writes_) + " scheme values written, last " + Readable(e.text);
            // The event already queued is rewritten, not added to: after three writes of a moment
            // it reads "3 scheme values written, last ...".
            if (writer_ && !pending_.empty()) {
                pending_.back().text = text;
            }
            if (kept_ && !kept_->empty()) {
                kept_->back().text = text;
            }
            continue;
        }
        writes_ = 1;
        Event event{t, write ? "power.write" : e.kind, Readable(e.text)};
        lastTime_ = event.time;
        lastKind_ = event.kind;
        if (writer_) {
            pending_.push_back(event);
        }
        if (kept_) {
            kept_->push_back(std::move(event));
        }
    }
    if (emptyJournal_) {
        journal.Clear();
        // The position must go back with the emptied journal, or the next entries would be
        // skipped.
        read_ = 0;
    }
}

void EventStream::Tick(const TickRecord& t) {
    if (!writer_) {
        return;
    }
    if (held_) {
        Hand(&*held_);
    }
    held_ = t;
}

void EventStream::End() {
    if (!writer_) {
        return;
    }
    if (held_) {
        Hand(&*held_);
        // Dropped so that a second End does not hand the tick on again.
        held_.reset();
    }
    Hand(nullptr);
}

void EventStream::Hand(const TickRecord* tick) {
    // Events at the tick's moment or before are complete: the next tick is later.
    size_t n = 0;
    while (n < pending_.size() && (!tick || pending_[n].time <= tick->time)) {
        writer_->OnEvent(pending_[n++]);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    if (tick) {
        writer_->OnTick(*tick);
    }
}

}  // namespace korvasim
