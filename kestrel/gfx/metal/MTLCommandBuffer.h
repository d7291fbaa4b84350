#pragma once

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/gfx/base/GFXCommandBuffer.h"
#include "kestrel/gfx/metal/MTLCommandEncoder.h"
#include "platform-shims/metal/MTLTypes.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

namespace mtl {
class CommandBuffer;
class ParallelRenderCommandEncoder;
} // namespace mtl

namespace ks::gfx {

class KSMTLDevice;
class KSMTLSemaphore;
struct KSMTLGPUCommandBufferObject;
struct KSMTLGPUDescriptorSet;

// Records the command stream into Metal: one Metal command buffer per frame, made at the first
// operation that encodes. Carries the in-flight semaphore (3) that bounds the frames in flight.
// Render thread (the main thread in immediate mode).
class KSMTLCommandBuffer final : public CommandBuffer {
public:
    using CommandBuffer::copyBuffersToTexture; // the checked form stays visible
    KSMTLCommandBuffer();
    ~KSMTLCommandBuffer() override;

    void begin(RenderPass* renderPass, uint32_t subpass, Framebuffer* frameBuffer) override;
    void end() override;
    void beginRenderPass(RenderPass* renderPass, Framebuffer* fbo, const Rect& renderArea,
                         const Color* colors, float depth, uint32_t stencil,
                         CommandBuffer* const* secondaryCBs, uint32_t secondaryCBCount) override;
    void endRenderPass() override;
    void insertMarker(const MarkerInfo& /*marker*/) override {}
    void beginMarker(const MarkerInfo& /*marker*/) override {}
    void endMarker() override {}
    void bindPipelineState(PipelineState* pso) override;
    void bindDescriptorSet(uint32_t set, DescriptorSet* descriptorSet, uint32_t dynamicOffsetCount,
                           const uint32_t* dynamicOffsets) override;
    void bindInputAssembler(InputAssembler* ia) override;
    void setViewport(const Viewport& vp) override;
    void setScissor(const Rect& rect) override;
    void setLineWidth(float width) override;
    void setDepthBias(float constant, float clamp, float slope) override;
    void setBlendConstants(const Color& constants) override;
    void setDepthBound(float minBounds, float maxBounds) override;
    void setStencilWriteMask(StencilFace face, uint32_t mask) override;
    void setStencilCompareMask(StencilFace face, uint32_t reference, uint32_t mask) override;
    void nextSubpass() override;
    void draw(const DrawInfo& info) override;
    void updateBuffer(Buffer* buff, const void* data, uint32_t size) override;
    void copyBuffersToTexture(const uint8_t* const* buffers, Texture* texture,
                              const BufferTextureCopy* regions, uint32_t count) override;
    // The device's upload buffers: the agent packs texels where the blit reads them.
    UploadStaging allocateUploadStaging(size_t size) override;
    void copyStagedBuffersToTexture(const UploadStaging& staging, const uint8_t* const* buffers,
                                    Texture* texture, const BufferTextureCopy* regions,
                                    uint32_t count) override;
    void blitTexture(Texture* srcTexture, Texture* dstTexture, const TextureBlit* regions,
                     uint32_t count, Filter filter) override;
    void copyTexture(Texture* srcTexture, Texture* dstTexture, const TextureCopy* regions,
                     uint32_t count) override;
    void resolveTexture(Texture* /*srcTexture*/, Texture* /*dstTexture*/,
                        const TextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void execute(CommandBuffer* const* cmdBuffs, uint32_t count) override;
    void dispatch(const DispatchInfo& info) override;
    void beginQuery(QueryPool* queryPool, uint32_t id) override;
    void endQuery(QueryPool* queryPool, uint32_t id) override;
    void resetQueryPool(QueryPool* queryPool) override;
    void completeQueryPool(QueryPool* queryPool) override;
    void customCommand(CustomCommand&& /*cmd*/) override {}
    void pipelineBarrier(const GeneralBarrier* /*barrier*/,
                         const BufferBarrier* const* /*bufferBarriers*/,
                         const Buffer* const* /*buffers*/, uint32_t /*bufferBarrierCount*/,
                         const TextureBarrier* const* /*textureBarriers*/,
                         const Texture* const* /*textures*/,
                         uint32_t /*textureBarrierCount*/) override {}

    // Fills the caller's buffers; waits for the GPU unless the texture is shared.
    void copyTextureToBuffers(Texture* src, uint8_t* const* buffers,
                              const BufferTextureCopy* regions, uint32_t count);

    // The frame's Metal command buffer, made and enqueued on first use.
    const std::shared_ptr<mtl::CommandBuffer>& getMTLCommandBuffer();
    const std::shared_ptr<mtl::CommandBuffer>& currentMTLCommandBuffer() const;
    // After the queue committed this buffer: forget the frame's bindings and take the frame's
    // slot.
    void afterCommit();
    // frameSync: wait for a free slot and give it back.
    void waitInFlight();
    // At present: the frame's slot (taken now if nothing was submitted) goes with the presented
    // frame, whose completion gives it back.
    void handFrameSlotToPresent();
    // A presented frame completed (Metal's thread).
    void signalInFlight();
    KSMTLGPUCommandBufferObject* gpuCommandBufferObject() const {
        return _gpuCommandBufferObj.get();
    }
    KSMTLRenderCommandEncoder& renderEncoder() { return _renderEncoder; }

protected:
    void doInit(const CommandBufferInfo& info) override;
    void doDestroy() override;

private:
    void takeFrameSlot();
    void bindDescriptorSets();
    void setupDepthStencil(uint32_t subpassIndex);
    void uploadToTexture(const UploadStaging* staging, const uint8_t* const* buffers,
                         Texture* texture, const BufferTextureCopy* regions, uint32_t count);
    bool regionsInside(const Texture* texture, const BufferTextureCopy* regions, uint32_t count,
                       const char* operation) const;
    // Whether indices firstIndex .. firstIndex + indexCount lie inside the index buffer.
    static bool indicesInside(const Buffer* indexBuffer, uint32_t firstIndex, uint32_t indexCount);

    std::vector<KSMTLGPUDescriptorSet*> _boundDescriptorSets;
    // What the stream names is held until replaced, the next begin or the commit: a script may
    // let go of any of it between its bind and the draw that reads it.
    struct Held {
        IntrusivePtr<RefCounted> renderPass;
        IntrusivePtr<RefCounted> framebuffer;
        IntrusivePtr<RefCounted> inputAssembler;
        IntrusivePtr<RefCounted> pipelineState;
    };
    Held _held;
    std::vector<IntrusivePtr<RefCounted>> _heldDescriptorSets;
    std::vector<std::vector<uint32_t>> _dynamicOffsets;
    uint32_t _firstDirtyDescriptorSet{0xFFFFFFFFU};
    bool _indirectDrawSupported{false};
    bool _commandBufferBegan{false};
    KSMTLDevice* _device{nullptr};
    KSMTLRenderCommandEncoder _renderEncoder;
    KSMTLComputeCommandEncoder _computeEncoder;
    std::shared_ptr<mtl::ParallelRenderCommandEncoder> _parallelEncoder;
    mtl::PrimitiveType _mtlPrimitiveType{mtl::PrimitiveType::Triangle};
    std::unique_ptr<KSMTLGPUCommandBufferObject> _gpuCommandBufferObj;
    std::unique_ptr<KSMTLSemaphore> _readbackSemaphore;
    std::bitset<16> _colorSlotsSetUp;
    std::unique_ptr<KSMTLSemaphore> _inFlightSem;
    // A frame holds one slot from its first submit until its present, however often a script
    // submits in between: a slot per submit would never come back and stall the render thread.
    bool _frameSlotHeld{false};
    int32_t _renderTargetWidth{0};
    int32_t _renderTargetHeight{0};
};

} // namespace ks::gfx
