#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ks {

// Lock-free bump allocator over one fixed block; pieces are freed together with the allocator.
// Any number of threads may allocate at once.
class AtomicLinearAllocator final {
public:
    AtomicLinearAllocator(size_t capacity, size_t alignment);
    ~AtomicLinearAllocator();

    AtomicLinearAllocator(const AtomicLinearAllocator&) = delete;
    AtomicLinearAllocator& operator=(const AtomicLinearAllocator&) = delete;

    // Null for length 0, for an alignment that is not a power of two, and when the aligned
    // piece would pass the end of the block.
    void* allocate(size_t length, size_t alignment);

private:
    uint8_t* _buffer{nullptr};
    size_t _capacity{0};
    std::atomic<size_t> _offset{0};
};

} // namespace ks
