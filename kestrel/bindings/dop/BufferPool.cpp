/*
 * Makes script ArrayBuffers numbered in order of creation and records the data pointer of each at
 * the same position in _chunks, so the chunk count is also the next allocator index. Each chunk
 * gets one root here, taken back in the destructor body, which runs before the allocator member
 * drops its references.
 */
#include "kestrel/bindings/dop/BufferPool.h"

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"

namespace se {

bool BufferPool::isValidLayout(uint32_t entryBits, uint32_t bytesPerEntry) {
    // The first test keeps the shift defined, the 64-bit operand keeps it from wrapping: 16 bytes
    // with 28 entry bits give 2^32, one past UINT32_MAX, and are refused.
    return entryBits < 32 && (static_cast<uint64_t>(bytesPerEntry) << entryBits) <= UINT32_MAX;
}

BufferPool::BufferPool(uint32_t type, uint32_t entryBits, uint32_t bytesPerEntry)
    : _allocator(type),
      _entryBits(entryBits),
      _bytesPerEntry(bytesPerEntry),
      _type(type),
      _valid(isValidLayout(entryBits, bytesPerEntry)) {
    // A shift of 32 or more, or a chunk size past 32 bits, has no meaning: such a pool makes no
    // chunks.
    if (_valid) {
        _entriesPerChunk = 1U << entryBits;
        _bytesPerChunk = bytesPerEntry << entryBits;
    }
}

BufferPool::~BufferPool() {
    for (uint32_t i = 0; i < _chunks.size(); ++i) {
        if (Object* chunk = _allocator.find(i)) chunk->unroot();
    }
}

Object* BufferPool::allocateNewChunk() {
    if (!_valid) {
        SE_REPORT_E("BufferPool: no chunk for %u entry bits of %u bytes\n", _entryBits,
                    _bytesPerEntry);
        return nullptr;
    }
    Object* chunk = _allocator.alloc(static_cast<uint32_t>(_chunks.size()), _bytesPerChunk);
    if (chunk == nullptr) return nullptr;
    uint8_t* data = nullptr;
    chunk->getArrayBufferData(&data, nullptr);
    chunk->root();
    _chunks.push_back(data);
    return chunk;
}

} // namespace se
