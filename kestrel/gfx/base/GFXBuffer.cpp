#include "kestrel/gfx/base/GFXBuffer.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/base/GFXDevice.h"

#include <algorithm>
#include <cstring>

namespace ks::gfx {

Buffer::Buffer() : GFXObject(ObjectType::BUFFER) {}

Buffer::~Buffer() = default;

bool Buffer::fitsDevice(uint32_t size, const char* what) {
    const Device* device = Device::getInstance();
    const uint32_t limit = device != nullptr ? device->getCapabilities().maxBufferSize : 0;
    // Checked before any byte is had: a size past the limit would only fail after a long fill.
    KS_FAIL_IF(limit != 0 && size > limit, false,
               "%s refused: %u bytes exceed the device's buffer limit of %u", what, size, limit);
    return true;
}

void Buffer::initialize(const BufferInfo& info) {
    if (!fitsDevice(info.size, "Buffer")) return;
    _usage = info.usage;
    _memUsage = info.memUsage;
    _size = info.size;
    _flags = info.flags;
    _stride = std::max(info.stride, 1U);
    _count = _size / _stride;

    doInit(info);

    if (hasFlag(_flags, BufferFlagBit::ENABLE_STAGING_WRITE) && getStagingAddress() == nullptr) {
        _data = std::make_unique<uint8_t[]>(_size); // value-initialised: zero-filled
    }
}

void Buffer::initialize(const BufferViewInfo& info) {
    const Buffer* parent = info.buffer;
    KS_FAIL_IF(parent == nullptr, , "Buffer view refused: no buffer to view");
    KS_FAIL_IF(info.offset > parent->getSize() || info.range > parent->getSize() - info.offset, ,
               "Buffer view refused: range %u at offset %u exceeds the buffer's %u bytes",
               info.range, info.offset, parent->getSize());
    _usage = parent->getUsage();
    _memUsage = parent->getMemUsage();
    _flags = parent->getFlags();
    _offset = info.offset;
    _size = _stride = info.range;
    _count = 1;
    _isBufferView = true;

    doInit(info);
}

void Buffer::resize(uint32_t size) {
    if (size == _size) return;
    KS_FAIL_IF(_isBufferView, , "Buffer view %u cannot be resized", _objectID);
    // A buffer never initialised, or destroyed, has no stride to count elements with.
    KS_FAIL_IF(_stride == 0, , "Buffer %u is not initialized and cannot be resized", _objectID);
    if (!fitsDevice(size, "Buffer resize")) return;
    const uint32_t count = size / _stride;
    doResize(size, count);

    // The base's host copy follows the size, so write and flush stay inside it.
    if (_data) {
        auto data = std::make_unique<uint8_t[]>(size);
        std::memcpy(data.get(), _data.get(), std::min(size, _size));
        _data = std::move(data);
    }
    _size = size;
    _count = count;
}

void Buffer::destroy() {
    doDestroy();
    _size = 0;
    _stride = 0;
    _count = 0;
    _offset = 0;
}

void Buffer::write(const uint8_t* value, uint32_t offset, uint32_t size) {
    uint8_t* staging = getStagingAddress();
    // Written as a subtraction so an offset near 2^32 cannot wrap past the test.
    if (staging == nullptr || value == nullptr || offset > _size || size > _size - offset) return;
    std::memcpy(staging + offset, value, size);
}

void Buffer::flush() {
    uint8_t* staging = getStagingAddress();
    if (staging == nullptr) return; // nothing to send; update would read from null
    flush(staging);
}

void Buffer::flush(const uint8_t* buffer) { update(buffer, _size); }

} // namespace ks::gfx
