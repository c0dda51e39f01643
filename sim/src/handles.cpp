#include "sim/handles.h"

namespace sim {

HANDLE HandleTable::Add(std::shared_ptr<KernelObject> object, DWORD ownerPid) {
    HANDLE h = reinterpret_cast<HANDLE>(next_);
    next_ += 4;  // handle values are multiples of four, as on Windows
    entries_[h] = {std::move(object), ownerPid};
    return h;
}

std::shared_ptr<KernelObject> HandleTable::Get(HANDLE h, DWORD ownerPid) const {
    auto it = entries_.find(h);
    if (it == entries_.end() || it->second.owner != ownerPid) {
        return nullptr;
    }
    return it->second.object;
}

bool HandleTable::Close(HANDLE h, DWORD ownerPid) {
    auto it = entries_.find(h);
    if (it == entries_.end() || it->second.owner != ownerPid) {
        return false;
    }
    if (&it->second == lastEntry_) {
        lastEntry_ = nullptr;
    }
    entries_.erase(it);
    return true;
}

std::vector<std::string> HandleTable::HeldBy(DWORD ownerPid) const {
    std::vector<std::string> out;
    for (auto& e : entries_) {
        if (e.second.owner == ownerPid) {
            out.push_back(e.second.object->Kind());
        }
    }
    return out;
}

size_t HandleTable::CountHeldBy(DWORD ownerPid) const {
    size_t n = 0;
    for (auto& e : entries_) {
        n += e.second.owner == ownerPid;
    }
    return n;
}

void HandleTable::CloseAllOf(DWORD ownerPid) {
    lastEntry_ = nullptr;
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = it->second.owner == ownerPid ? entries_.erase(it) : std::next(it);
    }
}

}  // namespace sim
