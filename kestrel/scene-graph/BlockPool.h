#pragma once

#include <atomic>
#include <cstddef>

namespace ks {

// Blocks of one size for the objects a frame's walks visit by the ten thousand (nodes, their 2D
// entities). The heap scatters them among everything else, a few to a page, more pages than the
// processor's translation cache holds; here they lie side by side in 2 MiB spans that the kernel
// may back with large pages, each block on its own cache lines. A freed block is kept for the
// next one; the spans are never given back. Any thread (nodes are made on the main thread, but a
// lock costs nothing next to making one). Sanitized builds take each block from the heap, so
// that their checks still see every object.
class BlockPool final {
public:
    // blockBytes is rounded up to whole cache lines.
    explicit BlockPool(size_t blockBytes);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    size_t blockBytes() const { return _blockBytes; }
    // Cache-line aligned; throws std::bad_alloc as operator new does when no memory is left.
    void* take();
    void give(void* block);

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    void lock();
    void unlock() { _locked.clear(std::memory_order_release); }

    size_t _blockBytes;
    FreeBlock* _free{nullptr};
    char* _next{nullptr}; // the rest of the newest span
    char* _end{nullptr};
    std::atomic_flag _locked = ATOMIC_FLAG_INIT;
};

} // namespace ks
