#include "agent/observe/id_set.h"

namespace {

constexpr size_t kFirstCapacity = 64;

// Process ids are multiples of four and often close together: the multiplication
// spreads them over the high bits, and the shift folds those into the low bits that
// pick the slot.
size_t Home(DWORD id, size_t mask) {
    const uint32_t h = static_cast<uint32_t>(id) * 2654435769u;
    return static_cast<size_t>(h ^ (h >> 15)) & mask;
}

}  // namespace

void ProcessIdSet::Clear() {
    used_ = 0;
    if (++generation_ == 0) {
        // After four billion refreshes the stamps would repeat: start them again.
        for (Slot& slot : slots_) {
            slot.generation = 0;
        }
        generation_ = 1;
    }
}

size_t ProcessIdSet::Probe(DWORD id) const {
    const size_t mask = slots_.size() - 1;
    size_t i = Home(id, mask);
    while (slots_[i].generation == generation_ && slots_[i].id != id) {
        i = (i + 1) & mask;
    }
    return i;
}

void ProcessIdSet::Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? kFirstCapacity : old.size() * 2, Slot{0, 0, 0});
    for (const Slot& slot : old) {
        if (slot.generation == generation_) {
            slots_[Probe(slot.id)] = slot;
        }
    }
}

void ProcessIdSet::Mark(DWORD id, uint32_t roles) {
    if (slots_.empty()) {
        Grow();
    }
    size_t i = Probe(id);
    if (slots_[i].generation != generation_) {
        if ((used_ + 1) * 2 > slots_.size()) {
            Grow();
            i = Probe(id);
        }
        slots_[i] = {id, generation_, 0};
        ++used_;
    }
    slots_[i].roles |= roles;
}

void ProcessIdSet::Unmark(DWORD id, uint32_t roles) {
    if (slots_.empty()) {
        return;
    }
    const size_t i = Probe(id);
    if (slots_[i].generation == generation_) {
        slots_[i].roles &= ~roles;
    }
}

bool ProcessIdSet::Has(DWORD id, uint32_t roles) const {
    if (slots_.empty()) {
        return false;
    }
    const size_t i = Probe(id);
    return slots_[i].generation == generation_ && (slots_[i].roles & roles) != 0;
}
