#include "sim/handles.h"

#include <algorithm>
#include <iterator>

namespace sim {

HANDLE HandleTable::Add(std::shared_ptr<KernelObject> object, DWORD ownerPid) {
    HANDLE h = reinterpret_cast<HANDLE>(next_);
    next_ += 4;  // handle values are multiples of four, as on Windows
    const std::type_info* type = &typeid(*object);
    // A new handle is the one a program uses next.
    recent_ = {h, object.get(), ownerPid, type};
    entries_.push_back({h, std::move(object), ownerPid, type});
    return h;
}

std::vector<HandleTable::Entry>::const_iterator HandleTable::Position(HANDLE h) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), h,
                               [](const Entry& e, HANDLE value) { return e.handle < value; });
    return it != entries_.end() && it->handle == h ? it : entries_.end();
}

bool HandleTable::Look(HANDLE h) const {
    auto it = Position(h);
    if (it == entries_.end()) {
        return false;
    }
    recent_ = {h, it->object.get(), it->owner, it->type};
    return true;
}

std::shared_ptr<KernelObject> HandleTable::Get(HANDLE h, DWORD ownerPid) const {
    auto it = Position(h);
    if (it == entries_.end() || it->owner != ownerPid) {
        return nullptr;
    }
    return it->object;
}

bool HandleTable::Close(HANDLE h, DWORD ownerPid) {
    auto it = Position(h);
    if (it == entries_.end() || it->owner != ownerPid) {
        return false;
    }
    if (recent_.handle == h) {
        recent_ = {};
    }
    // The object goes once the table is whole again.
    std::shared_ptr<KernelObject> closing = std::move(entries_[it - entries_.begin()].object);
    entries_.erase(it);
    return true;
}

std::vector<std::string> HandleTable::HeldBy(DWORD ownerPid) const {
    std::vector<std::string> out;
    for (auto& e : entries_) {
        if (e.owner == ownerPid) {
            out.push_back(e.object->Kind());
        }
    }
    return out;
}

size_t HandleTable::CountHeldBy(DWORD ownerPid) const {
    size_t n = 0;
    for (auto& e : entries_) {
        n += e.owner == ownerPid;
    }
    return n;
}

void HandleTable::CloseAllOf(DWORD ownerPid) {
    recent_ = {};
    auto gone = std::stable_partition(entries_.begin(), entries_.end(),
                                      [&](const Entry& e) { return e.owner != ownerPid; });
    // The objects go once the table is whole again.
    std::vector<Entry> closing(std::make_move_iterator(gone),
                               std::make_move_iterator(entries_.end()));
    entries_.erase(gone, entries_.end());
}

}  // namespace sim
