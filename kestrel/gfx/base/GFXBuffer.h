#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>
#include <memory>

namespace ks::gfx {

class Buffer : public GFXObject, public RefCounted {
public:
    Buffer();
    ~Buffer() override;

    static uint32_t computeHash(const BufferInfo& info) { return hashRecord(info); }
    // False, with a line, when `size` bytes exceed the current device's buffer limit.
    static bool fitsDevice(uint32_t size, const char* what);

    void initialize(const BufferInfo& info);
    void initialize(const BufferViewInfo& info);
    void resize(uint32_t size);
    void destroy();

    // Copies into the staging area when [offset, offset + size) lies inside the buffer;
    // otherwise nothing happens.
    void write(const uint8_t* value, uint32_t offset, uint32_t size);
    // Sends the whole staging area to the backend as one update.
    void flush();

    virtual void update(const void* buffer, uint32_t size) = 0;

protected:
    virtual void doInit(const BufferInfo& info) = 0;
    virtual void doInit(const BufferViewInfo& info) = 0;
    virtual void doResize(uint32_t size, uint32_t count) = 0;
    virtual void doDestroy() = 0;

public:
    virtual void flush(const uint8_t* buffer);
    virtual uint8_t* getStagingAddress() const { return _data.get(); }

    BufferUsageBit getUsage() const { return _usage; }
    MemoryUsageBit getMemUsage() const { return _memUsage; }
    uint32_t getStride() const { return _stride; }
    uint32_t getCount() const { return _count; }
    uint32_t getSize() const { return _size; }
    uint32_t getOffset() const { return _offset; }
    BufferFlagBit getFlags() const { return _flags; }
    bool isBufferView() const { return _isBufferView; }

protected:
    BufferUsageBit _usage{BufferUsageBit::NONE};
    MemoryUsageBit _memUsage{MemoryUsageBit::NONE};
    uint32_t _stride{0};
    uint32_t _count{0};
    uint32_t _size{0};
    uint32_t _offset{0};
    BufferFlagBit _flags{BufferFlagBit::NONE};
    bool _isBufferView{false};
    std::unique_ptr<uint8_t[]> _data; // host copy for backends without a staging area
};

} // namespace ks::gfx
