#include "sim/journal.h"

namespace sim {

void Journal::Add(uint64_t time, std::string kind, std::string text) {
    entries_.push_back({time, std::move(kind), std::move(text)});
    if (listener) {
        listener(entries_.back());
    }
}

std::vector<JournalEntry> Journal::OfKind(const std::string& prefix) const {
    std::vector<JournalEntry> out;
    for (auto& e : entries_) {
        if (e.kind.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace sim
