#include "kestrel/editor-support/IOBuffer.h"

#include "kestrel/foundation/Log.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace ks::middleware {

IOBuffer::IOBuffer(std::size_t size) {
    _data = new (std::nothrow) uint8_t[size]();
    if (_data == nullptr && size > 0) {
        KS_LOG_ERROR("IOBuffer: cannot allocate %zu bytes", size);
        return;
    }
    _capacity = size;
}

IOBuffer::~IOBuffer() { delete[] _data; }

bool IOBuffer::ensureRoomSlow(std::size_t needLen, bool needCopy) {
    // needLen was computed once, before the full handler: it may rewind, but the growth below
    // still serves the need the writer asked for.
    bool full = false;
    if (_fullLimit != 0 && needLen > _fullLimit) {
        full = true;
        if (_fullHandler) _fullHandler();
    }
    if (_capacity < needLen) {
        // Growth in quarter steps over the need, in the single precision the sizes are kept in.
        const float needAsFloat = static_cast<float>(needLen);
        if (needAsFloat >= static_cast<float>(std::numeric_limits<int32_t>::max())) {
            KS_LOG_ERROR("IOBuffer: %zu bytes needed, more than a buffer may hold", needLen);
            _overflow = true;
            return full;
        }
        const auto need32 = static_cast<int32_t>(needAsFloat);
        grow(static_cast<std::size_t>(std::floor(static_cast<double>(need32) * 1.25)), needCopy);
        if (_growHandler) _growHandler();
    }
    return full;
}

void IOBuffer::grow(std::size_t newLength, bool needCopy) {
    if (_capacity >= newLength) return;
    auto* grown = new (std::nothrow) uint8_t[newLength]();
    if (grown == nullptr) {
        KS_LOG_ERROR("IOBuffer: cannot grow to %zu bytes", newLength);
        return;
    }
    if (needCopy && _data != nullptr) std::memcpy(grown, _data, _capacity);
    delete[] _data;
    _data = grown;
    _capacity = newLength;
    _overflow = false;
}

} // namespace ks::middleware
