#include "kestrel/renderer/render-graph/memory/FrameArena.h"

#include "kestrel/renderer/render-graph/memory/Poison.h"

#include <algorithm>
#include <new>

namespace ks::render {

namespace {
// A first block large enough for a small graph's setup.
constexpr size_t kFirstBlockBytes = 16 * 1024;
} // namespace

FrameArena::FrameArena(ksstd::pmr::memory_resource* upstream) : _upstream(upstream) {}

FrameArena::~FrameArena() { freeBlocks(_first); }

size_t FrameArena::blockCount() const noexcept {
    size_t count = 0;
    for (const Block* b = _first; b != nullptr; b = b->next) ++count;
    return count;
}

FrameArena::Block* FrameArena::newBlock(size_t size) {
    void* raw = _upstream->allocate(sizeof(Block) + size, alignof(std::max_align_t));
    auto* block = new (raw) Block{nullptr, size};
    _capacity += size;
    KS_POOL_POISON(dataOf(block), size);
    return block;
}

void FrameArena::freeBlocks(Block* first) noexcept {
    while (first != nullptr) {
        Block* next = first->next;
        KS_POOL_UNPOISON(dataOf(first), first->size);
        _capacity -= first->size;
        _upstream->deallocate(first, sizeof(Block) + first->size, alignof(std::max_align_t));
        first = next;
    }
}

void FrameArena::enter(Block* block) noexcept {
    _current = block;
    _begin = dataOf(block);
    _cursor = _begin;
    _end = _begin + block->size;
}

void FrameArena::reset() noexcept {
    if (_first == nullptr) return;
    // The blocks stay chained: the next setup walks them in order and asks for no new one
    // until it needs more than all of them.
    for (Block* b = _first; b != nullptr; b = b->next) KS_POOL_POISON(dataOf(b), b->size);
    _usedBefore = 0;
    enter(_first);
}

// Whether the bytes fit at the current block's cursor, taken there into out when they do (a
// flag, not a null pointer, answers: a null test would cost the bump an instruction pair).
[[gnu::always_inline]] inline bool FrameArena::bumpCurrent(size_t bytes, size_t alignment,
                                                           void*& out) {
    const auto at = reinterpret_cast<uintptr_t>(_cursor);
    const uintptr_t aligned = (at + alignment - 1) & ~(uintptr_t(alignment) - 1);
    const auto room = static_cast<size_t>(reinterpret_cast<uintptr_t>(_end) - at);
    if (aligned - at > room || bytes > room - (aligned - at)) return false;
    char* p = reinterpret_cast<char*>(aligned);
    _cursor = p + bytes;
    KS_POOL_UNPOISON(p, bytes);
    out = p;
    return true;
}

// The bump in the current block, which nearly every call is; a step to a further block is out
// of line, so this path saves no registers.
void* FrameArena::do_allocate(size_t bytes, size_t alignment) {
    if (alignment == 0) alignment = 1;
    void* p = nullptr;
    if (_current != nullptr && bumpCurrent(bytes, alignment, p)) [[likely]]
        return p;
    return allocateFurther(bytes, alignment);
}

void* FrameArena::allocateFurther(size_t bytes, size_t alignment) {
    for (;;) {
        if (_current != nullptr) {
            if (void* p = nullptr; bumpCurrent(bytes, alignment, p)) return p;
            if (_current->next != nullptr) {
                _usedBefore += _current->size;
                enter(_current->next);
                continue;
            }
        }
        // A new block at the end of the chain: at least double the last one.
        const size_t last = _current != nullptr ? _current->size : kFirstBlockBytes / 2;
        Block* block = newBlock(std::max(last * 2, bytes + alignment));
        if (_current == nullptr) {
            _first = block;
        } else {
            _usedBefore += _current->size;
            _current->next = block;
        }
        enter(block);
    }
}

} // namespace ks::render
