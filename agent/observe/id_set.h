// Which process ids one refresh has met, and in which role: a hash table of ids with a
// few flags each, so that "is this id listed, tracked, being descended into" costs the
// same with ten processes as with thousands.
//
// The table keeps its capacity from refresh to refresh and is emptied by moving to a
// new generation rather than by clearing it, so a steady tick neither allocates nor
// touches slots it does not use. It only grows, when a refresh meets more ids than any
// before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win.h"

class ProcessIdSet {
public:
    // Roles an id can have within one refresh.
    static constexpr uint32_t kListed = 1;   // in the id list
    static constexpr uint32_t kOnPath = 2;   // its descent is in progress
    static constexpr uint32_t kTracked = 4;  // the table holds a record for it

    // Forgets every id.
    void Clear();
    // Gives the id these roles in addition to those it has.
    void Mark(DWORD id, uint32_t roles);
    // Takes these roles from the id (it stays known, with no role left maybe).
    void Unmark(DWORD id, uint32_t roles);
    // True when the id has any of these roles.
    bool Has(DWORD id, uint32_t roles) const;

private:
    struct Slot {
        DWORD id;
        uint32_t generation;  // the slot is in use when this is the set's generation
        uint32_t roles;
    };
    size_t Probe(DWORD id) const;  // the slot of the id, or the free slot it would take
    void Grow();

    std::vector<Slot> slots_;  // a power of two in size, at most half full
    size_t used_ = 0;
    uint32_t generation_ = 1;
};
