#include "kestrel/foundation/threading/AtomicLinearAllocator.h"

#include "kestrel/foundation/Log.h"

#include <cstdlib>

namespace ks {

namespace {
bool isPowerOfTwo(size_t value) { return value != 0 && (value & (value - 1)) == 0; }
} // namespace

AtomicLinearAllocator::AtomicLinearAllocator(size_t capacity, size_t alignment)
    : _capacity(capacity) {
    if (alignment <= 1) {
        _buffer = static_cast<uint8_t*>(std::malloc(capacity));
    } else if (isPowerOfTwo(alignment)) {
        void* block = nullptr;
        // posix_memalign, unlike aligned_alloc, takes a size that is not a multiple of the
        // alignment and wants at least pointer alignment.
        const size_t align = alignment < sizeof(void*) ? sizeof(void*) : alignment;
        if (posix_memalign(&block, align, capacity) == 0) _buffer = static_cast<uint8_t*>(block);
    } else {
        KS_LOG_ERROR_POS("AtomicLinearAllocator: alignment %zu is not a power of two", alignment);
    }
    if (_buffer == nullptr) _capacity = 0; // every allocation then returns null
}

AtomicLinearAllocator::~AtomicLinearAllocator() { std::free(_buffer); }

void* AtomicLinearAllocator::allocate(size_t length, size_t alignment) {
    if (length == 0 || _buffer == nullptr) return nullptr;
    if (!isPowerOfTwo(alignment)) {
        KS_LOG_ERROR_POS("AtomicLinearAllocator: alignment %zu is not a power of two", alignment);
        return nullptr;
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(_buffer);
    size_t offset = _offset.load(std::memory_order_relaxed);
    while (true) {
        // Offsets, not addresses, so a huge length cannot wrap the end test around.
        const size_t aligned =
            ((base + offset + alignment - 1) & ~(uintptr_t(alignment) - 1)) - base;
        if (aligned > _capacity || length > _capacity - aligned) return nullptr;
        const size_t end = aligned + length;
        if (_offset.compare_exchange_weak(offset, end, std::memory_order_relaxed)) {
            return _buffer + aligned;
        }
    }
}

} // namespace ks
