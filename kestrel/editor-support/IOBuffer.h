#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace ks::middleware {

// A growable byte buffer with a write position, the staging memory of the middleware writers.
// A write that does not fit is dropped and flagged, never cut. Main thread only.
class IOBuffer {
public:
    using Handler = std::function<void()>;

    IOBuffer() = default;
    // A zeroed array of that many bytes.
    explicit IOBuffer(std::size_t size);
    virtual ~IOBuffer();
    IOBuffer(const IOBuffer&) = delete;
    IOBuffer& operator=(const IOBuffer&) = delete;

    // Makes room for needSize more bytes at the write position. True when that passes the full
    // limit (the full handler ran, and the writer continues in a fresh buffer); the buffer grows
    // by a quarter over the need when the capacity falls short.
    bool ensureRoom(std::size_t needSize, bool needCopy) {
        // Writers call this for every block: the common case stays inline.
        const std::size_t needLen = _writePosition + needSize;
        if ((_fullLimit == 0 || needLen <= _fullLimit) && needLen <= _capacity) return false;
        return ensureRoomSlow(needLen, needCopy);
    }

    void appendFloat(float value) { appendBytes(&value, sizeof value); }
    void appendUint32(uint32_t value) { appendBytes(&value, sizeof value); }
    void appendBytes(const void* data, std::size_t length) {
        if (length > _capacity || _writePosition > _capacity - length) {
            _overflow = true;
            return;
        }
        if (length > 0) std::memcpy(_data + _writePosition, data, length);
        _writePosition += length;
    }

    // Write and read positions back to 0; the contents stay.
    void rewind() { _writePosition = 0, _readPosition = 0; }

    uint8_t* data() const { return _data; }
    std::size_t capacity() const { return _capacity; }
    // The bytes written since the last rewind.
    std::size_t writePosition() const { return _writePosition; }
    std::size_t readPosition() const { return _readPosition; }
    bool isOverflow() const { return _overflow; }
    void setOverflow(bool overflow) { _overflow = overflow; }

    void setFullHandler(Handler handler) { _fullHandler = std::move(handler); }
    void setGrowHandler(Handler handler) { _growHandler = std::move(handler); }
    // 0: no limit.
    void setFullLimit(std::size_t limit) { _fullLimit = limit; }
    std::size_t fullLimit() const { return _fullLimit; }

    // A zero-filled array of newLength bytes in place of a smaller one, keeping the old bytes
    // when needCopy; nothing when the capacity already suffices.
    virtual void grow(std::size_t newLength, bool needCopy);

protected:
    bool ensureRoomSlow(std::size_t needLen, bool needCopy);

    uint8_t* _data{nullptr};
    std::size_t _capacity{0};
    std::size_t _writePosition{0};
    std::size_t _readPosition{0};
    bool _overflow{false};
    std::size_t _fullLimit{0};
    Handler _fullHandler;
    Handler _growHandler;
};

} // namespace ks::middleware
