#pragma once

// Small blocks for the script wrappers and the natives scripts make by the thousand, apart from
// the C library's heap. A young-generation collection frees them in bursts; from the heap that
// cost merging and splitting its chunks, and the holes it left scattered the next scene's nodes.
// Here each block size has its own slabs (aligned to their size, so a block finds its slab by
// masking), each with its own free list, and a slab that empties gives its pages back to the
// system (one empty spare kept per size), keeping only its address range for the next burst.
// Blocks are taken on any thread; a free from a thread other than the taker's, or after the
// taker's thread has ended, is safe (and rare, and slower).

#include <cstddef>
#include <new>

namespace se::slabs {

inline constexpr size_t MAX_BLOCK = 256;
inline constexpr size_t BLOCK_ALIGN = 16;

// A block of at least `size` bytes aligned to BLOCK_ALIGN; null when size is 0 or above
// MAX_BLOCK, or when no memory is left.
void* take(size_t size) noexcept;
// A block from take(); null does nothing.
void give(void* block) noexcept;
// Slabs whose pages are held now, spares and those of ended threads included (not those whose
// pages went back).
size_t heldSlabs() noexcept;

// For allocate_shared: one object's room from the slabs when it fits, from the heap otherwise
// (the same choice both ways, made by the size alone).
template <typename T>
class Allocator {
public:
    using value_type = T;

    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>& /*other*/) noexcept {}

    T* allocate(size_t n) {
        if (fits(n)) {
            if (void* block = take(n * sizeof(T))) return static_cast<T*>(block);
            throw std::bad_alloc(); // as the heap's own allocation would
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* block, size_t n) noexcept {
        if (fits(n)) {
            give(block);
        } else {
            ::operator delete(block);
        }
    }

    template <typename U>
    friend bool operator==(const Allocator& /*a*/, const Allocator<U>& /*b*/) {
        return true;
    }

private:
    static constexpr bool fits(size_t n) {
        return alignof(T) <= BLOCK_ALIGN && n == 1 && sizeof(T) <= MAX_BLOCK;
    }
};

} // namespace se::slabs
