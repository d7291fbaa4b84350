#pragma once

#include "kestrel/renderer/render-graph/memory/Pmr.h"

#include <cstddef>
#include <cstdint>

namespace ks::render {

// The memory of one setup's render graph: allocations are bumped out of blocks taken from the
// upstream resource, a deallocation does nothing, and reset() rewinds to the first block while
// keeping every block. A steady frame therefore asks the upstream for nothing. Only reset while
// nothing allocated here is alive; in sanitized builds the rewound memory is poisoned so a
// record that outlived its setup is caught. Equal only to itself. Main thread only.
class FrameArena final : public ksstd::pmr::memory_resource {
public:
    explicit FrameArena(ksstd::pmr::memory_resource* upstream);
    ~FrameArena() override;
    FrameArena(const FrameArena&) = delete;
    FrameArena& operator=(const FrameArena&) = delete;

    // Rewinds to the first block; every block is kept for the next setup.
    void reset() noexcept;

    // Bytes held in blocks, and the blocks' count.
    size_t capacity() const noexcept { return _capacity; }
    size_t blockCount() const noexcept;
    // Bytes handed out since the last reset (padding included).
    size_t used() const noexcept { return _usedBefore + static_cast<size_t>(_cursor - _begin); }

protected:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* /*p*/, size_t /*bytes*/, size_t /*alignment*/) override {}
    bool do_is_equal(const ksstd::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

private:
    struct Block {
        Block* next;
        size_t size; // usable bytes after the header
    };
    static char* dataOf(Block* block) { return reinterpret_cast<char*>(block + 1); }
    Block* newBlock(size_t size);
    bool bumpCurrent(size_t bytes, size_t alignment, void*& out);
    // An allocation past the current block's room: the next kept block, else a new one.
    [[gnu::noinline]] void* allocateFurther(size_t bytes, size_t alignment);
    void freeBlocks(Block* first) noexcept;
    void enter(Block* block) noexcept;

    ksstd::pmr::memory_resource* _upstream;
    Block* _first{nullptr};
    Block* _current{nullptr};
    char* _begin{nullptr};
    char* _cursor{nullptr};
    char* _end{nullptr};
    size_t _usedBefore{0}; // bytes of the blocks before the current one
    size_t _capacity{0};
};

} // namespace ks::render
