#pragma once

#include "kestrel/gfx/base/GFXBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace ks::gfx {

// Main-thread face of a backend buffer. Buffers updated every frame get a double staging area:
// the main thread writes the half of the frame it records while the render thread reads the
// other half. On a cache line of its own: an update reads the vtable and size from the first line
// and the actor and staging area from the second, and never a third.
class alignas(64) BufferAgent final : public Buffer {
public:
    // Sizes up to this many bytes of host-visible buffers get no staging area of their own.
    static constexpr uint32_t STAGING_THRESHOLD = 32768;

    // Takes ownership of the backend buffer.
    explicit BufferAgent(Buffer* actor);
    ~BufferAgent() override;

    // Copies `size` bytes (at most the buffer's size) and records the upload.
    void update(const void* buffer, uint32_t size) override;
    // Records an upload of the whole buffer that reads `buffer` when it executes; a pointer
    // outside this buffer's staging area is copied like an update instead.
    void flush(const uint8_t* buffer) override;
    uint8_t* getStagingAddress() const override;

    Buffer* getActor() const { return _actor; }
    bool hasStagingBuffer() const { return _stagingBuffer != nullptr; }
    // The whole staging area (both halves), null without one.
    const uint8_t* getStagingBuffer() const { return _stagingBuffer.get(); }

protected:
    void doInit(const BufferInfo& info) override;
    void doInit(const BufferViewInfo& info) override;
    void doResize(uint32_t size, uint32_t count) override;
    void doDestroy() override;

private:
    struct FreeDeleter {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    using StagingArea = std::unique_ptr<uint8_t, FreeDeleter>;

    // Every update that the inline path does not take: checks, queue blocks, heap copies, taps.
    [[gnu::noinline]] void updateSlow(const void* buffer, uint32_t size);
    bool needsStaging(uint32_t size) const;
    void createStagingBuffer(uint32_t size);

    Buffer* _actor{nullptr};
    StagingArea _stagingBuffer;
};

} // namespace ks::gfx
