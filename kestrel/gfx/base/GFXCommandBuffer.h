/*
 * Declares the recording interface that a graphics backend implements, together with the little
 * state shared by all backends: the queue, the type and three draw counters. Callers go through
 * initialize, record commands through the virtual methods and finish with destroy; the public pair
 * wraps the protected doInit and doDestroy hooks. Optional features have default bodies, so a
 * backend overrides them when it supports them.
 */
#pragma once

#include "kestrel/foundation/RefCounted.h"
#include "kestrel/gfx/base/GFXObject.h"
#include "kestrel/gfx/base/GFXUploadStaging.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace ks::gfx {

using CustomCommand = std::function<void(void*)>;

// Commands are virtual and mostly pure, so a backend must supply them before it can be
// instantiated.
class CommandBuffer : public GFXObject, public RefCounted {
public:
    CommandBuffer();
    ~CommandBuffer() override;

    void initialize(const CommandBufferInfo& info);
    // Resets the queue to null and the type to PRIMARY after the backend's teardown; the counters
    // are left as they are.
    void destroy();

    virtual void begin(RenderPass* renderPass, uint32_t subpass, Framebuffer* frameBuffer) = 0;
    virtual void end() = 0;
    virtual void beginRenderPass(RenderPass* renderPass, Framebuffer* fbo, const Rect& renderArea,
                                 const Color* colors, float depth, uint32_t stencil,
                                 CommandBuffer* const* secondaryCBs, uint32_t secondaryCBCount) = 0;
    virtual void endRenderPass() = 0;
    virtual void insertMarker(const MarkerInfo& marker) = 0;
    virtual void beginMarker(const MarkerInfo& marker) = 0;
    virtual void endMarker() = 0;
    virtual void bindPipelineState(PipelineState* pso) = 0;
    // dynamicOffsetCount is the length of the dynamicOffsets array.
    virtual void bindDescriptorSet(uint32_t set, DescriptorSet* descriptorSet,
                                   uint32_t dynamicOffsetCount, const uint32_t* dynamicOffsets) = 0;
    virtual void bindInputAssembler(InputAssembler* ia) = 0;
    virtual void setViewport(const Viewport& vp) = 0;
    virtual void setScissor(const Rect& rect) = 0;
    virtual void setLineWidth(float width) = 0;
    virtual void setDepthBias(float constant, float clamp, float slope) = 0;
    virtual void setBlendConstants(const Color& constants) = 0;
    virtual void setDepthBound(float minBounds, float maxBounds) = 0;
    virtual void setStencilWriteMask(StencilFace face, uint32_t mask) = 0;
    virtual void setStencilCompareMask(StencilFace face, uint32_t reference, uint32_t mask) = 0;
    virtual void nextSubpass() = 0;
    virtual void draw(const DrawInfo& info) = 0;
    virtual void updateBuffer(Buffer* buff, const void* data, uint32_t size) = 0;
    // The unchecked form: it is given no source sizes, so the caller must guarantee that each
    // region stays inside its buffer. A backend class that overrides one overload of this name
    // hides the others from calls made through its own type, unless it brings them in with a using
    // declaration.
    virtual void copyBuffersToTexture(const uint8_t* const* buffers, Texture* texture,
                                      const BufferTextureCopy* regions, uint32_t count) = 0;
    // The checked form for callers that know their source sizes (scripts): `bufferSizes` holds
    // the byte size of each of the `bufferCount` buffers; a region reading past one refuses the
    // whole copy (false, with a log line) before anything is recorded.
    virtual bool copyBuffersToTexture(const uint8_t* const* buffers, const uint32_t* bufferSizes,
                                      uint32_t bufferCount, Texture* texture,
                                      const BufferTextureCopy* regions, uint32_t count);
    // As on the device: staging memory for one upload (any thread), and the copy from it.
    virtual UploadStaging allocateUploadStaging(size_t /*size*/) { return {}; }
    // The default ignores the staging memory and records an ordinary copy. It pairs with
    // allocateUploadStaging, whose default hands out an empty staging, so callers can use the
    // staged path with a backend that overrides neither.
    virtual void copyStagedBuffersToTexture(const UploadStaging& /*staging*/,
                                            const uint8_t* const* buffers, Texture* texture,
                                            const BufferTextureCopy* regions, uint32_t count) {
        copyBuffersToTexture(buffers, texture, regions, count);
    }
    virtual void blitTexture(Texture* srcTexture, Texture* dstTexture, const TextureBlit* regions,
                             uint32_t count, Filter filter) = 0;
    virtual void copyTexture(Texture* srcTexture, Texture* dstTexture, const TextureCopy* regions,
                             uint32_t count) = 0;
    virtual void resolveTexture(Texture* srcTexture, Texture* dstTexture,
                                const TextureCopy* regions, uint32_t count) = 0;
    virtual void execute(CommandBuffer* const* cmdBuffs, uint32_t count) = 0;
    virtual void dispatch(const DispatchInfo& info) = 0;
    virtual void beginQuery(QueryPool* queryPool, uint32_t id) = 0;
    virtual void endQuery(QueryPool* queryPool, uint32_t id) = 0;
    virtual void resetQueryPool(QueryPool* queryPool) = 0;
    // An empty default: a backend with nothing to complete need not override it.
    virtual void completeQueryPool(QueryPool* /*queryPool*/) {}
    // The default drops the command without running it.
    virtual void customCommand(CustomCommand&& /*cmd*/) {}
    // Each count covers two parallel arrays: bufferBarriers[i] goes with buffers[i], and
    // textureBarriers[i] with textures[i].
    virtual void pipelineBarrier(const GeneralBarrier* barrier,
                                 const BufferBarrier* const* bufferBarriers,
                                 const Buffer* const* buffers, uint32_t bufferBarrierCount,
                                 const TextureBarrier* const* textureBarriers,
                                 const Texture* const* textures, uint32_t textureBarrierCount) = 0;
    // A relaxed load gives a whole value but orders no other memory. The three counters are read
    // separately, so together they may not describe the same moment while recording goes on.
    virtual uint32_t getNumDrawCalls() const {
        return _numDrawCalls.load(std::memory_order_relaxed);
    }
    virtual uint32_t getNumInstances() const {
        return _numInstances.load(std::memory_order_relaxed);
    }
    virtual uint32_t getNumTris() const { return _numTris.load(std::memory_order_relaxed); }

protected:
    // Called from initialize, once the queue and type are in place.
    virtual void doInit(const CommandBufferInfo& info) = 0;
    virtual void doDestroy() = 0;

public:
    Queue* getQueue() const { return _queue; }
    CommandBufferType getType() const { return _type; }

protected:
    // Null before initialize and again after destroy.
    Queue* _queue{nullptr}; // not owned
    CommandBufferType _type{CommandBufferType::PRIMARY};
    // Counted by the backend on the render thread, read by the main thread: atomic.
    std::atomic<uint32_t> _numDrawCalls{0};
    // Like the draw-call counter, written and read on different threads.
    std::atomic<uint32_t> _numInstances{0};
    std::atomic<uint32_t> _numTris{0};
};

} // namespace ks::gfx
