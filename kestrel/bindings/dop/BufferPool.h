#pragma once

#include "kestrel/bindings/dop/BufferAllocator.h"

#include <cstdint>
#include <vector>

namespace se {

class Object;

// Chunks of 2^entryBits entries of bytesPerEntry bytes each, made as script ArrayBuffers that
// scripts lay their records into; native code reads the chunks through their data pointers.
// Chunks are never freed before the pool, and the pool roots them: native code holds their data
// pointers, which must not outlive a chunk a script dropped. Owned by its script object; script
// thread only.
class BufferPool final {
public:
    BufferPool(uint32_t type, uint32_t entryBits, uint32_t bytesPerEntry);
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Whether chunks of this layout fit 32 bits (entry bits below 32, bytes per chunk too).
    static bool isValidLayout(uint32_t entryBits, uint32_t bytesPerEntry);

    // The next chunk (allocator index = number of chunks so far); null with a log line when the
    // layout is invalid or the buffer cannot be made.
    Object* allocateNewChunk();

    const std::vector<uint8_t*>& getChunks() const { return _chunks; }
    uint32_t getEntryBits() const { return _entryBits; }
    uint32_t getBytesPerEntry() const { return _bytesPerEntry; }
    uint32_t getEntriesPerChunk() const { return _entriesPerChunk; }
    uint32_t getBytesPerChunk() const { return _bytesPerChunk; }
    uint32_t getType() const { return _type; }

private:
    BufferAllocator _allocator;
    std::vector<uint8_t*> _chunks;
    uint32_t _entryBits{0};
    uint32_t _bytesPerEntry{0};
    uint32_t _entriesPerChunk{0};
    uint32_t _bytesPerChunk{0};
    uint32_t _type{0};
    bool _valid{false};
};

} // namespace se
