#pragma once

#include "kestrel/foundation/threading/Semaphore.h"
#include "kestrel/gfx/base/GFXDevice.h"

#include <cstdint>
#include <memory>
#include <unordered_set>

namespace ks {
class MessageQueue;
} // namespace ks

namespace ks::gfx {

class CommandBufferAgent;

// The device the engine talks to while a render thread runs the backend: every call made on the
// main thread is recorded into the main queue and executed in order on the render thread, or
// run at once in immediate mode. Main thread only.
class DeviceAgent final : public Device {
public:
    static DeviceAgent* getInstance() { return agentInstance; }

    // Takes ownership of the backend device.
    explicit DeviceAgent(Device* actor);
    ~DeviceAgent() override;

    KS_GFX_DEVICE_USING_CREATE_WRAPPERS()

    // Recorded for the render thread, or run at once in immediate mode; present, and a frame
    // sync that hands over a frame that presented nothing, also publish the batch and wait until
    // the render thread has run the batch handed over before it;
    // copyTextureToBuffers returns once the render thread has filled the caller's buffers.
    KS_GFX_DECLARE_DEVICE_BACKEND()
    KS_GFX_DEVICE_FORWARDED_OPERATIONS(KS_GFX_DECLARE_DEVICE_OPERATION)
    void flushCommands(CommandBuffer* const* cmdBuffs, uint32_t count) override;
    const MemoryStatus& getMemoryStatus() const override;

    // The checked copyBuffersToTexture (sources with sizes) is one of the forwarded operations:
    // the agent checks while it packs the sources for the render thread.

    Device* getActor() const { return _actor; }
    MessageQueue* getMessageQueue() const { return _mainQueue.get(); }
    // Frames that present nothing and record nothing but their frame sync hand their batch to
    // the render thread together, this many at a time (about half a second at 60 frames).
    static constexpr int32_t IDLE_FRAMES_PER_HAND_OFF = 30;
    uint32_t getCurrentIndex() const { return _currentIndex; }
    bool isMultithreaded() const { return _multithreaded; }

    // Starts (true) or joins (false) the render thread; nothing when already in that state.
    void setMultithreaded(bool enable);

protected:
    bool doInit(const DeviceInfo& info) override;
    void doDestroy() override;

private:
    friend class CommandBufferAgent; // keeps its own entry in the registry

    static DeviceAgent* agentInstance;

    // Copies the queue and frame parity into the state the agents read inline, while this is
    // the instance.
    void publishMainState();
    // Publishes the batch, whose last message signals the frame semaphore, flips the staging
    // parity and waits until the render thread has run the batch handed over before it.
    void handOverBatch();

    // What a frame sync reads comes first, side by side: an idle frame touches one or two lines
    // of the agent, not the semaphore's too.
    Device* _actor{nullptr};
    std::unique_ptr<MessageQueue> _mainQueue;
    bool _presentedSinceFrameSync{false};
    bool _multithreaded{false};
    // Idle frames held back since the batch was last handed over, and the queue's unpublished
    // count right after the last frame sync: any other count means something else was recorded
    // or handed over since (see frameSync).
    int32_t _heldFrameSyncs{0};
    int32_t _unpublishedAfterFrameSync{0};
    uint32_t _currentIndex{0};
    Semaphore _frameSemaphore{1};
    std::unordered_set<CommandBufferAgent*> _commandBufferAgents;
    mutable MemoryStatus _memoryStatusCopy; // what getMemoryStatus() last read from the actor
};

// Packs the source layers of a buffer-to-texture copy tightly into memory owned by the copy, so
// the caller may reuse its buffers at once, and records (or runs) the copy on `actor`. The same
// routine serves the device (main queue) and command buffers (their own queue).
// `bufferSizes`, when given, bounds every read from the `bufferCount` source buffers.
// Returns false, with a log line, for a copy it refuses.
bool doBufferTextureCopy(const uint8_t* const* buffers, Texture* texture,
                         const BufferTextureCopy* regions, uint32_t count, MessageQueue* queue,
                         Device* actor, const uint32_t* bufferSizes = nullptr,
                         uint32_t bufferCount = 0);
bool doBufferTextureCopy(const uint8_t* const* buffers, Texture* texture,
                         const BufferTextureCopy* regions, uint32_t count, MessageQueue* queue,
                         CommandBuffer* actor, const uint32_t* bufferSizes = nullptr,
                         uint32_t bufferCount = 0);

} // namespace ks::gfx
