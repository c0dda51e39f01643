// The few C++ runtime entry points the Windows builds of the programs need, in place of
// the toolchain's own.
//
// The programs are built without exceptions, so a failed allocation, or a growable
// array asked to grow past its largest size, can only end the process. The toolchain's
// versions of these entry points end it by throwing, and so bring in the exception
// machinery, the demangler of its messages, string support and unwinding tables: about
// 200 KB, most of the agent's size. These end the process at once and silently, as
// every failure of the programs is silent; whatever an operation left half done, the
// next start undoes, as after any other abrupt end.
#include <cstddef>
#include <new>

#include "platform/win.h"

namespace {

[[noreturn]] void OutOfMemory() {
    ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
}

void* Allocate(std::size_t bytes) {
    void* block = HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1);
    if (!block) {
        OutOfMemory();
    }
    return block;
}

void Release(void* block) {
    if (block) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

}  // namespace

void* operator new(std::size_t bytes) {
    return Allocate(bytes);
}
void* operator new[](std::size_t bytes) {
    return Allocate(bytes);
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}

// What the standard library's containers call when a size is beyond what they can hold
// or allocate.
namespace std {
[[noreturn]] void __throw_length_error(const char*);
[[noreturn]] void __throw_bad_alloc();
[[noreturn]] void __throw_bad_array_new_length();

void __throw_length_error(const char*) {
    OutOfMemory();
}
void __throw_bad_alloc() {
    OutOfMemory();
}
void __throw_bad_array_new_length() {
    OutOfMemory();
}
}  // namespace std
