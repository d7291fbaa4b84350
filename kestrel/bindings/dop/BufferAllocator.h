#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace se {

class Object;

// Zero-filled script ArrayBuffers made for scripts under numeric indices. The allocator holds
// one reference on each buffer but does not root it: a buffer lives while scripts reach it.
// Owned by its script object; script thread only.
class BufferAllocator final {
public:
    // The largest buffer handed out: far above any pool a game lays out, and a request beyond
    // it is refused instead of asking the system for gigabytes at once.
    static constexpr uint32_t MAX_BUFFER_BYTES = 1U << 30U;

    explicit BufferAllocator(uint32_t type);
    ~BufferAllocator();
    BufferAllocator(const BufferAllocator&) = delete;
    BufferAllocator& operator=(const BufferAllocator&) = delete;

    // A new buffer of the byte count under the index, replacing (and letting go of) the one held
    // there. Null, with a log line and the index unchanged, when the buffer cannot be made.
    Object* alloc(uint32_t index, uint32_t bytes);
    // Lets go of the buffer under the index; nothing for an unused index.
    void free(uint32_t index);

    Object* find(uint32_t index) const;
    size_t size() const { return _buffers.size(); }
    uint32_t getType() const { return _type; }

private:
    std::unordered_map<uint32_t, Object*> _buffers;
    uint32_t _type{0};
};

} // namespace se
