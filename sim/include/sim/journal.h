// Record of the changes that matter to a user, with their virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct JournalEntry {
    uint64_t time;     // virtual milliseconds
    std::string kind;  // "registry.set", "power.activate", "backlight.write", ...
    std::string text;  // what changed, for people
};

class Journal {
public:
    void Add(uint64_t time, std::string kind, std::string text);
    const std::vector<JournalEntry>& Entries() const { return entries_; }
    std::vector<JournalEntry> OfKind(const std::string& prefix) const;
    void Clear() { entries_.clear(); }

    // Called with each entry as it is added, after the model it describes has changed,
    // for an observer that must see the machine at the moment of the change.
    std::function<void(const JournalEntry&)> listener;

private:
    std::vector<JournalEntry> entries_;
};

}  // namespace sim
