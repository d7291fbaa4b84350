#pragma once

#include "kestrel/gfx/base/GFXDef.h"
#include "kestrel/gfx/base/GFXUploadStaging.h"
#include "platform-shims/dispatch/Dispatch.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ca {
class MetalDrawable;
class MetalLayer;
} // namespace ca

namespace mtl {
class Buffer;
class CommandBuffer;
class CommandQueue;
class Device;
} // namespace mtl

namespace ks::gfx {

class KSMTLFramebuffer;
class KSMTLInputAssembler;
class KSMTLPipelineState;
class KSMTLRenderPass;

// Frames the Metal backend keeps in flight: frame indices, garbage rows and staging pools.
inline constexpr uint32_t MAX_FRAMES_IN_FLIGHT = 3;

// A dispatch semaphore. Deleting it first signals it as many times as its initial count, so no
// waiter is left behind.
class KSMTLSemaphore final {
public:
    explicit KSMTLSemaphore(uint32_t initialValue);
    ~KSMTLSemaphore();
    KSMTLSemaphore(const KSMTLSemaphore&) = delete;
    KSMTLSemaphore& operator=(const KSMTLSemaphore&) = delete;

    void wait();
    void signal();
    uint32_t getInitialCount() const { return _initialCount; }

private:
    dispatch_semaphore_t _semaphore{nullptr};
    uint32_t _initialCount{0};
};

// Deferred destruction: Metal objects of destroyed graphics objects are released when the GPU
// has completed the frame in which they were destroyed. Row r is filled on the recording thread
// while frame index r is recorded and emptied by that frame's completion (Metal's thread). The
// in-flight semaphore keeps the two apart within a frame loop, but teardown destroys objects
// without a frameSync, so the rows are guarded by a short lock; actions run outside it.
class KSMTLGPUGarbageCollectionPool final {
public:
    using Action = std::function<void()>;

    static KSMTLGPUGarbageCollectionPool* getInstance();

    // The frame index a release belongs to. While no Metal device exists nothing is in flight,
    // so collect() releases at once.
    void initialize(std::function<uint8_t()> getFrameIndex);
    void collect(Action action);
    void clear(uint8_t row);
    void flush();

    size_t pendingCount(uint8_t row) const;

private:
    mutable std::mutex _mutex;
    std::function<uint8_t()> _getFrameIndex;
    std::array<std::vector<Action>, MAX_FRAMES_IN_FLIGHT> _releaseQueue;
    // What a row's clear runs, swapped with the row: both keep their storage from frame to frame.
    // A row is cleared by one thread at a time (its frame's completion, or teardown's flush).
    std::array<std::vector<Action>, MAX_FRAMES_IN_FLIGHT> _releasing;
};

struct KSMTLGPUStagingBuffer {
    std::shared_ptr<mtl::Buffer> mtlBuffer;
    uint8_t* mappedData{nullptr};
    uint32_t currentOffset{0};
};

// Where an upload or read-back goes inside a staging buffer.
struct KSMTLStagingAllocation {
    std::shared_ptr<mtl::Buffer> mtlBuffer;
    uint8_t* mappedData{nullptr};
    uint32_t offset{0};
};

// Upload memory of one frame index: shared 1 MiB-granular buffers handed out by bumping an
// offset, rewound when the frame completes. Only grows until the device is torn down.
class KSMTLGPUStagingBufferPool final {
public:
    static constexpr uint32_t BUFFER_GRANULARITY = 1U << 20;

    explicit KSMTLGPUStagingBufferPool(std::shared_ptr<mtl::Device> device);
    ~KSMTLGPUStagingBufferPool();

    // False, with a log line, for a size whose rounding or offset would pass 32 bits, or when no
    // buffer can be made; `alignment` 0 counts as 1.
    bool alloc(uint32_t size, uint32_t alignment, KSMTLStagingAllocation& out);
    void reset();
    size_t getBufferCount() const { return _buffers.size(); }
    const std::vector<KSMTLGPUStagingBuffer>& getBuffers() const { return _buffers; }

private:
    std::shared_ptr<mtl::Device> _mtlDevice;
    std::vector<KSMTLGPUStagingBuffer> _buffers;
};

// Texture-upload memory that the recording thread packs into (the device agent) and blits read
// from: one shared buffer per upload, reused once the command buffer that read it has completed.
// Any thread; an allocation keeps the pool alive, so one released after the device is gone is
// simply freed.
class KSMTLUploadBufferPool final : public std::enable_shared_from_this<KSMTLUploadBufferPool> {
public:
    static constexpr uint64_t GRANULARITY = uint64_t{1} << 16;
    static constexpr size_t MAX_IDLE_BUFFERS = 4;
    static constexpr uint64_t MAX_IDLE_BYTES = uint64_t{64} << 20;

    // One upload's buffer, back in the pool when the last reference goes.
    struct Allocation {
        std::shared_ptr<mtl::Buffer> mtlBuffer;
        std::shared_ptr<KSMTLUploadBufferPool> pool;
        ~Allocation();
    };

    explicit KSMTLUploadBufferPool(std::shared_ptr<mtl::Device> device);

    // Empty for size 0, past the device's buffer limit or without memory.
    UploadStaging allocate(size_t size);
    // The buffer behind staging this pool handed out, else null.
    const std::shared_ptr<mtl::Buffer>* bufferOf(const UploadStaging& staging) const {
        return staging.issuer == this && staging.owner
                   ? &static_cast<const Allocation*>(staging.owner.get())->mtlBuffer
                   : nullptr;
    }
    size_t idleCount() const;

private:
    void giveBack(std::shared_ptr<mtl::Buffer> buffer);

    std::shared_ptr<mtl::Device> _mtlDevice;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<mtl::Buffer>> _idle;
    uint64_t _idleBytes{0};
};

struct KSMTLGPUQueueObject {
    std::shared_ptr<mtl::CommandQueue> mtlCommandQueue;
    uint32_t numDrawCalls{0};
    uint32_t numInstances{0};
    uint32_t numTriangles{0};
};

struct KSMTLGPUSwapchainObject {
    std::shared_ptr<ca::MetalDrawable> currentDrawable;
    ca::MetalLayer* mtlLayer{nullptr};
};

struct KSMTLGPUCommandBufferObject {
    KSMTLRenderPass* renderPass{nullptr};
    KSMTLFramebuffer* framebuffer{nullptr};
    KSMTLInputAssembler* inputAssembler{nullptr};
    KSMTLPipelineState* pipelineState{nullptr};
    std::shared_ptr<mtl::CommandBuffer> mtlCommandBuffer;
    bool isSecondary{false};
};

struct KSMTLGPUQueryPool {
    QueryType type{QueryType::OCCLUSION};
    uint32_t maxQueryObjects{0};
    bool forceWait{true};
    std::shared_ptr<mtl::Buffer> visibilityResultBuffer;
    KSMTLSemaphore* semaphore{nullptr};
    // Completions arranged by completeQueryPool and not yet waited for.
    std::atomic<uint32_t> pendingCompletions{0};
};

} // namespace ks::gfx
