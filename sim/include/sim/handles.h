// Kernel objects and the handle table of the simulated machine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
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

// Kernel objects that a program opens and closes hundreds of times a tick (snapshots,
// process handles) are made here: their storage goes back to a free list of its own when the
// last handle goes, so that once a program runs, opening one allocates nothing.
template <class T>
class Recycled {
public:
    using value_type = T;
    Recycled() = default;
    template <class U>
    Recycled(const Recycled<U>&) {}
    T* allocate(size_t n) {
        if (n != 1) {
            return static_cast<T*>(::operator new(n * sizeof(T)));
        }
        Block*& free = FreeList();
        if (!free) {
            return reinterpret_cast<T*>(::operator new(sizeof(Block)));
        }
        Block* block = free;
        free = block->next;
        return reinterpret_cast<T*>(block);
    }
    void deallocate(T* p, size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        Block* block = reinterpret_cast<Block*>(p);
        block->next = FreeList();
        FreeList() = block;
    }
    friend bool operator==(const Recycled&, const Recycled&) { return true; }
    friend bool operator!=(const Recycled&, const Recycled&) { return false; }

private:
    union Block {
        Block* next;
        alignas(T) unsigned char storage[sizeof(T)];
    };
    static_assert(alignof(Block) <= alignof(std::max_align_t),
                  "the heap's alignment holds a block");
    static Block*& FreeList() {
        static Block* free = nullptr;
        return free;
    }
};

template <class T, class... Args>
std::shared_ptr<T> MakeRecycled(Args&&... args) {
    return std::allocate_shared<T>(Recycled<T>(), std::forward<Args>(args)...);
}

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
        if (h != recent_.handle || !recent_.type) {
            if (!Look(h)) {
                return nullptr;
            }
        }
        if (recent_.owner != ownerPid) {
            return nullptr;
        }
        // Objects are of leaf classes: an exact type test is enough and far cheaper than
        // a cast through the hierarchy. The object's type was looked up when it was added;
        // the same type has the same description but for a copy in another module.
        return recent_.type == &typeid(T) || *recent_.type == typeid(T)
                   ? static_cast<T*>(recent_.object)
                   : nullptr;
    }
    // Find when the handle is the one last looked up, or null: no lookup and no call.
    template <class T>
    T* FindRecent(HANDLE h, DWORD ownerPid) const {
        if (h != recent_.handle || ownerPid != recent_.owner || recent_.type != &typeid(T)) {
            return nullptr;
        }
        KernelObject* object = recent_.object;
        if (!object) {
            __builtin_unreachable();  // a handle remembered always has its object
        }
        return static_cast<T*>(object);
    }
    bool Close(HANDLE h, DWORD ownerPid);
    // Descriptions ("Mutex", "Process", ...) of the handles a process holds, oldest first.
    std::vector<std::string> HeldBy(DWORD ownerPid) const;
    size_t CountHeldBy(DWORD ownerPid) const;
    void CloseAllOf(DWORD ownerPid);

private:
    struct Entry {
        HANDLE handle;
        std::shared_ptr<KernelObject> object;
        DWORD owner;
        const std::type_info* type;  // the object's own class
    };
    // By handle value: values only grow, so a new handle goes at the end. A program holds
    // a few handles at a time.
    std::vector<Entry> entries_;
    std::vector<Entry>::const_iterator Position(HANDLE h) const;
    // Finds the handle and remembers it; false when it is not open.
    bool Look(HANDLE h) const;
    // A snapshot's walk or a process's statistics use one handle hundreds of times in a
    // row: the last one found is remembered until it is closed (type null: nothing is).
    struct Recent {
        HANDLE handle = nullptr;
        KernelObject* object = nullptr;
        DWORD owner = 0;
        const std::type_info* type = nullptr;
    };
    mutable Recent recent_;
    uintptr_t next_ = 0x100;
};

}  // namespace sim
