/*
 * Collects buffers and padding as a list of entries and copies them into one blob only when
 * combine runs. The length is kept in 64 bits, so a blob that grows too large is noticed in
 * combine instead of wrapping. Appended buffers are retained, not copied, so they must keep their
 * size until then.
 */
#include "kestrel/3d/misc/BufferAssembler.h"

#include "kestrel/foundation/Log.h"

#include <cstring>

namespace ks {

void BufferAssembler::alignTo(uint32_t align) {
    if (align == 0 || _length % align == 0) return;
    // At length 10 an alignment of 4 adds 4 - 2 = 2 bytes. Padding goes before the data it aligns,
    // so call this ahead of append.
    const auto padding = static_cast<uint32_t>(align - _length % align);
    _entries.emplace_back(padding);
    _length += padding;
}

uint32_t BufferAssembler::append(ArrayBuffer* buffer) {
    const uint32_t offset = length();
    if (buffer == nullptr) {
        // The empty entry matches neither branch in combine and takes no room.
        _entries.emplace_back(std::monostate{});
        return offset;
    }
    _entries.emplace_back(IntrusivePtr<ArrayBuffer>(buffer));
    _length += buffer->byteLength();
    return offset;
}

IntrusivePtr<ArrayBuffer> BufferAssembler::combine() const {
    if (_length > UINT32_MAX) {
        KS_LOG_ERROR_POS("BufferAssembler: a blob of %llu bytes passes 4 GiB",
                         static_cast<unsigned long long>(_length));
        return nullptr;
    }
    IntrusivePtr<ArrayBuffer> out = new ArrayBuffer(static_cast<uint32_t>(_length));
    if (out->getJSArrayBuffer() == nullptr) return nullptr; // logged by the buffer
    uint8_t* dst = out->getData();
    uint64_t cursor = 0;
    for (const Entry& entry : _entries) {
        if (const auto* buffer = std::get_if<IntrusivePtr<ArrayBuffer>>(&entry)) {
            const uint32_t size = (*buffer)->byteLength();
            if (size > 0) std::memcpy(dst + cursor, (*buffer)->getData(), size);
            cursor += size;
        } else if (const auto* padding = std::get_if<uint32_t>(&entry)) {
            cursor += *padding; // the new buffer is zero-filled
        }
    }
    return out;
}

} // namespace ks
