// Kernel objects and the handle table of the simulated machine.
#pragma once

#include <map>
#include <typeinfo>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include "win32/types.h"

namespace sim {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    virtual const char* Kind() const = 0;
    // For waits: true when a wait on the object would return at once.
    virtual bool Signaled() const { return false; }
};

class HandleTable {
public:
    HANDLE Add(std::shared_ptr<KernelObject> object, DWORD ownerPid);
    // The object behind a handle of the given owner, or null.
    std::shared_ptr<KernelObject> Get(HANDLE h, DWORD ownerPid) const;
    template <class T>
    std::shared_ptr<T> GetAs(HANDLE h, DWORD ownerPid) const {
        return std::dynamic_pointer_cast<T>(Get(h, ownerPid));
    }
    // The same without taking a reference, for calls made thousands of times a tick;
    // valid until the handle is closed.
    template <class T>
    T* Find(HANDLE h, DWORD ownerPid) const {
        const Entry* entry = Lookup(h);
        if (!entry || entry->owner != ownerPid) {
            return nullptr;
        }
        // Objects are of leaf classes: an exact type test is enough and far cheaper than
        // a cast through the hierarchy.
        KernelObject* object = entry->object.get();
        return typeid(*object) == typeid(T) ? static_cast<T*>(object) : nullptr;
    }
    bool Close(HANDLE h, DWORD ownerPid);
    // Descriptions ("Mutex", "Process", ...) of the handles a process holds.
    std::vector<std::string> HeldBy(DWORD ownerPid) const;
    size_t CountHeldBy(DWORD ownerPid) const;
    void CloseAllOf(DWORD ownerPid);

private:
    struct Entry {
        std::shared_ptr<KernelObject> object;
        DWORD owner;
    };
    // A snapshot's walk or a process's statistics use one handle hundreds of times in a
    // row: the last one found is kept. Entries of the map stay where they are until
    // they are erased, which forgets it.
    const Entry* Lookup(HANDLE h) const {
        if (h != lastHandle_ || !lastEntry_) {
            auto it = entries_.find(h);
            if (it == entries_.end()) {
                return nullptr;
            }
            lastHandle_ = h;
            lastEntry_ = &it->second;
        }
        return lastEntry_;
    }
    std::unordered_map<HANDLE, Entry> entries_;
    mutable HANDLE lastHandle_ = nullptr;
    mutable const Entry* lastEntry_ = nullptr;
    uintptr_t next_ = 0x100;
};

}  // namespace sim
