/*
 * Maps each numeric index to one script ArrayBuffer and owns one reference on it, which is given
 * back by decRef on replacement, on free or in the destructor.
 */
#include "kestrel/bindings/dop/BufferAllocator.h"

#include "kestrel/bindings/jswrapper/SeLog.h"
#include "kestrel/bindings/jswrapper/v8/Object.h"

namespace se {

BufferAllocator::BufferAllocator(uint32_t type) : _type(type) { _buffers.max_load_factor(1.0F); }

BufferAllocator::~BufferAllocator() {
    for (auto& entry : _buffers) entry.second->decRef();
    _buffers.clear();
}

Object* BufferAllocator::alloc(uint32_t index, uint32_t bytes) {
    // The limit itself is allowed: 1073741824 bytes pass, one byte more is refused.
    if (bytes > MAX_BUFFER_BYTES) {
        SE_REPORT_E("BufferAllocator: %u bytes exceed the largest buffer (%u bytes)\n", bytes,
                    MAX_BUFFER_BYTES);
        return nullptr;
    }
    // Made before the map is touched, so that a failed creation leaves the buffer already under
    // the index in place.
    Object* buffer = Object::createArrayBufferObject(nullptr, bytes); // zero-filled
    if (buffer == nullptr) {
        SE_REPORT_E("BufferAllocator: can't allocate %u bytes\n", bytes);
        return nullptr;
    }
    // Scripts that still hold the old buffer keep it; only the allocator's reference goes.
    const auto it = _buffers.find(index);
    if (it != _buffers.end()) {
        it->second->decRef();
        it->second = buffer;
    } else {
        _buffers.emplace(index, buffer);
    }
    return buffer;
}

void BufferAllocator::free(uint32_t index) {
    const auto it = _buffers.find(index);
    if (it == _buffers.end()) return;
    it->second->decRef();
    _buffers.erase(it);
}

Object* BufferAllocator::find(uint32_t index) const {
    const auto it = _buffers.find(index);
    // The pointer is borrowed: no reference is added for the caller.
    return it == _buffers.end() ? nullptr : it->second;
}

} // namespace se
