#pragma once

#include "platform-shims/metal/MTLPool.h"
#include "platform-shims/metal/MTLResource.h"
#include "platform-shims/metal/MTLTypes.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mtl {

class CommandBuffer;

// Something a command buffer presents when it completes (a layer's drawable).
class Drawable {
public:
    virtual ~Drawable() = default;
    // Runs on the completion thread once the command buffer that presents it has completed.
    virtual void present() = 0;
};

struct RenderPassAttachmentDescriptor {
    std::shared_ptr<Texture> texture;
    uint64_t level{0};
    uint64_t slice{0};
    uint64_t depthPlane{0};
    LoadAction loadAction{LoadAction::DontCare};
    StoreAction storeAction{StoreAction::DontCare};
    std::shared_ptr<Texture> resolveTexture;
    uint64_t resolveLevel{0};
    uint64_t resolveSlice{0};
    uint64_t resolveDepthPlane{0};
};

struct RenderPassColorAttachmentDescriptor : RenderPassAttachmentDescriptor {
    ClearColor clearColor{0.0, 0.0, 0.0, 1.0};
};

struct RenderPassDepthAttachmentDescriptor : RenderPassAttachmentDescriptor {
    double clearDepth{1.0};
    MultisampleDepthResolveFilter depthResolveFilter{MultisampleDepthResolveFilter::Sample0};
};

struct RenderPassStencilAttachmentDescriptor : RenderPassAttachmentDescriptor {
    uint32_t clearStencil{0};
    MultisampleStencilResolveFilter stencilResolveFilter{MultisampleStencilResolveFilter::Sample0};
};

struct RenderPassDescriptor {
    std::array<RenderPassColorAttachmentDescriptor, MAX_COLOR_ATTACHMENTS> colorAttachments{};
    RenderPassDepthAttachmentDescriptor depthAttachment;
    RenderPassStencilAttachmentDescriptor stencilAttachment;
    std::shared_ptr<Buffer> visibilityResultBuffer;
};

// Base of the encoders: every call is written to the call log (shim::CallLog) as
// "<kind>.<selector> <arguments>"; work that touches bytes runs when the command buffer
// executes, on the completion thread, in encoding order.
class CommandEncoder {
public:
    virtual ~CommandEncoder() = default;
    void endEncoding();
    bool isEnded() const { return _ended; }

protected:
    CommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer, const char* kind);
    void log(const std::string& call) const;
    void addWork(shim::PooledFunction<void()> work);

    std::shared_ptr<CommandBuffer> _commandBuffer;
    const char* _kind;
    bool _ended{false};
};

class RenderCommandEncoder final : public CommandEncoder {
public:
    // Clears the attachments whose load action is Clear when the command buffer executes.
    RenderCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer,
                         const RenderPassDescriptor& descriptor, const char* kind = "render");

    void setViewport(const Viewport& viewport);
    void setScissorRect(const ScissorRect& rect);
    void setCullMode(CullMode mode);
    void setFrontFacingWinding(Winding winding);
    void setTriangleFillMode(TriangleFillMode mode);
    void setDepthClipMode(DepthClipMode mode);
    void setDepthBias(float depthBias, float slopeScale, float clamp);
    void setBlendColor(float red, float green, float blue, float alpha);
    void setRenderPipelineState(const std::shared_ptr<RenderPipelineState>& state);
    void setDepthStencilState(const std::shared_ptr<DepthStencilState>& state);
    void setStencilReferenceValues(uint32_t front, uint32_t back);
    void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t index);
    void setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t index);
    void setVertexBytes(const void* bytes, uint64_t length, uint64_t index);
    void setFragmentBytes(const void* bytes, uint64_t length, uint64_t index);
    void setVertexTexture(const std::shared_ptr<Texture>& texture, uint64_t index);
    void setFragmentTexture(const std::shared_ptr<Texture>& texture, uint64_t index);
    void setVertexSamplerState(const std::shared_ptr<SamplerState>& sampler, uint64_t index);
    void setFragmentSamplerState(const std::shared_ptr<SamplerState>& sampler, uint64_t index);
    void setVisibilityResultMode(VisibilityResultMode mode, uint64_t offset);
    void drawPrimitives(PrimitiveType type, uint64_t vertexStart, uint64_t vertexCount);
    void drawPrimitives(PrimitiveType type, uint64_t vertexStart, uint64_t vertexCount,
                        uint64_t instanceCount);
    void drawIndexedPrimitives(PrimitiveType type, uint64_t indexCount, IndexType indexType,
                               const std::shared_ptr<Buffer>& indexBuffer, uint64_t offset);
    void drawIndexedPrimitives(PrimitiveType type, uint64_t indexCount, IndexType indexType,
                               const std::shared_ptr<Buffer>& indexBuffer, uint64_t offset,
                               uint64_t instanceCount);
    void drawPrimitives(PrimitiveType type, const std::shared_ptr<Buffer>& indirectBuffer,
                        uint64_t indirectOffset);
    void drawIndexedPrimitives(PrimitiveType type, IndexType indexType,
                               const std::shared_ptr<Buffer>& indexBuffer, uint64_t indexOffset,
                               const std::shared_ptr<Buffer>& indirectBuffer,
                               uint64_t indirectOffset);
};

class ComputeCommandEncoder final : public CommandEncoder {
public:
    explicit ComputeCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer);

    void setComputePipelineState(const std::shared_ptr<ComputePipelineState>& state);
    void setBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint64_t index);
    void setTexture(const std::shared_ptr<Texture>& texture, uint64_t index);
    void setSamplerState(const std::shared_ptr<SamplerState>& sampler, uint64_t index);
    void dispatchThreadgroups(const Size& groups, const Size& threadsPerGroup);
    void dispatchThreadgroups(const std::shared_ptr<Buffer>& indirectBuffer,
                              uint64_t indirectOffset, const Size& threadsPerGroup);
};

// Copies and fills done on the CPU when the command buffer executes. A copy that would read or
// write outside either resource is dropped and counted (shim::validationErrors).
class BlitCommandEncoder final : public CommandEncoder {
public:
    explicit BlitCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer);

    void copyFromBuffer(const std::shared_ptr<Buffer>& source, uint64_t sourceOffset,
                        const std::shared_ptr<Buffer>& destination, uint64_t destinationOffset,
                        uint64_t size);
    void copyFromBuffer(const std::shared_ptr<Buffer>& source, uint64_t sourceOffset,
                        uint64_t sourceBytesPerRow, uint64_t sourceBytesPerImage,
                        const Size& sourceSize, const std::shared_ptr<Texture>& destination,
                        uint64_t destinationSlice, uint64_t destinationLevel,
                        const Origin& destinationOrigin);
    void copyFromTexture(const std::shared_ptr<Texture>& source, uint64_t sourceSlice,
                         uint64_t sourceLevel, const Origin& sourceOrigin, const Size& sourceSize,
                         const std::shared_ptr<Buffer>& destination, uint64_t destinationOffset,
                         uint64_t destinationBytesPerRow, uint64_t destinationBytesPerImage);
    void copyFromTexture(const std::shared_ptr<Texture>& source, uint64_t sourceSlice,
                         uint64_t sourceLevel, const Origin& sourceOrigin, const Size& sourceSize,
                         const std::shared_ptr<Texture>& destination, uint64_t destinationSlice,
                         uint64_t destinationLevel, const Origin& destinationOrigin);
    void fillBuffer(const std::shared_ptr<Buffer>& buffer, Range range, uint8_t value);
    // Box-filters every level from level 0 for 8-bit four-channel formats; others are left.
    void generateMipmapsForTexture(const std::shared_ptr<Texture>& texture);
};

class ParallelRenderCommandEncoder final : public CommandEncoder {
public:
    ParallelRenderCommandEncoder(std::shared_ptr<CommandBuffer> commandBuffer,
                                 const RenderPassDescriptor& descriptor);
    // A child encoder of the same pass; the attachments are cleared once, by the parent.
    std::shared_ptr<RenderCommandEncoder> renderCommandEncoder();

private:
    RenderPassDescriptor _descriptor;
};

class CommandQueue final : public std::enable_shared_from_this<CommandQueue> {
public:
    explicit CommandQueue(std::weak_ptr<Device> device);
    std::shared_ptr<Device> device() const { return _device.lock(); }
    std::shared_ptr<CommandBuffer> commandBuffer();
    uint64_t objectID() const { return _objectID; }

private:
    std::weak_ptr<Device> _device;
    uint64_t _objectID;
};

enum class CommandBufferStatus : uint32_t {
    NotEnqueued = 0,
    Enqueued = 1,
    Committed = 2,
    Scheduled = 3,
    Completed = 4,
};

// Committed buffers execute on one completion thread, in commit order: scheduled handlers, the
// encoded work, the presented drawables, then the completed handlers.
class CommandBuffer final : public std::enable_shared_from_this<CommandBuffer> {
public:
    using Handler = shim::PooledFunction<void(CommandBuffer*)>;
    using Work = shim::PooledFunction<void()>;

    explicit CommandBuffer(std::shared_ptr<CommandQueue> queue);

    std::shared_ptr<CommandQueue> commandQueue() const { return _queue; }
    CommandBufferStatus status() const;
    uint64_t objectID() const { return _objectID; }

    void enqueue();
    void commit(); // a second commit is ignored
    void presentDrawable(std::shared_ptr<Drawable> drawable);
    void addScheduledHandler(Handler handler);
    void addCompletedHandler(Handler handler);
    void waitUntilCompleted();

    std::shared_ptr<RenderCommandEncoder> renderCommandEncoderWithDescriptor(
        const RenderPassDescriptor& descriptor);
    std::shared_ptr<ParallelRenderCommandEncoder> parallelRenderCommandEncoderWithDescriptor(
        const RenderPassDescriptor& descriptor);
    std::shared_ptr<ComputeCommandEncoder> computeCommandEncoder();
    std::shared_ptr<BlitCommandEncoder> blitCommandEncoder();

    // Shim: work an encoder wants done when this buffer executes.
    void addWork(Work work);
    // Shim: the completion thread's step.
    void execute();

private:
    std::shared_ptr<CommandQueue> _queue;
    uint64_t _objectID;
    mutable std::mutex _mutex;
    std::condition_variable _completed;
    CommandBufferStatus _status{CommandBufferStatus::NotEnqueued};
    // Pooled like the buffer itself: a frame's buffer and what it gathers come back to the pool.
    template <class T>
    using PooledVector = std::vector<T, shim::PoolAllocator<T>>;
    PooledVector<Handler> _scheduledHandlers;
    PooledVector<Handler> _completedHandlers;
    PooledVector<Work> _work;
    PooledVector<std::shared_ptr<Drawable>> _drawables;
};

namespace shim {

// The log of encoded calls; off until a test turns it on. Any thread.
class CallLog {
public:
    static void setEnabled(bool enabled);
    // Asked by every encoder call: inline, a load of one flag.
    static bool isEnabled() { return _enabled.load(); }
    static void add(std::string call);
    static std::vector<std::string> take(); // returns and clears
    static void clear();
    // When on, each commit is followed by "device objects N" (deviceObjectsMade()): a frame
    // checker sees whether a frame made device objects.
    static void setCommitNotes(bool enabled);

private:
    static inline std::atomic<bool> _enabled{false};
};

// Blits and texture writes refused for reaching outside a resource, since start.
uint64_t validationErrors();
void addValidationError(const std::string& what);

// Returns once every buffer committed so far has completed.
void waitForCompletionThread();

// Formatting used in the call log: "buffer#3", "nil".
std::string describe(const Buffer* buffer);
std::string describe(const Texture* texture);

} // namespace shim

} // namespace mtl
