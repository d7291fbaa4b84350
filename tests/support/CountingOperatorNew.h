#pragma once

// Replaces the program's global operator new with one that counts the calling thread's
// allocations while `countingOn` is set, so a test can show a steady frame takes nothing from the
// heap without disturbing other threads. Defines the replacement functions: include it in one
// file of a test program only.

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

thread_local bool countingOn = false;
thread_local uint64_t countedAllocations = 0;

void* countedNew(size_t size) {
    if (countingOn) ++countedAllocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

} // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) { return countedNew(size); }
void* operator new[](size_t size) { return countedNew(size); }
// The nothrow forms too: their blocks reach the deletes below (V8 frees its nothrow arrays with
// delete[]), so a sanitizer's own nothrow new would pair with free here.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (countingOn) ++countedAllocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
