#pragma once

#include "kestrel/gfx/base/GFXCommandBuffer.h"

namespace ks::gfx {

class EmptyCommandBuffer final : public CommandBuffer {
public:
    using CommandBuffer::copyBuffersToTexture; // the checked form stays visible
    void begin(RenderPass* /*renderPass*/, uint32_t /*subpass*/, Framebuffer* /*fbo*/) override {}
    void end() override {}
    void beginRenderPass(RenderPass* /*renderPass*/, Framebuffer* /*fbo*/,
                         const Rect& /*renderArea*/, const Color* /*colors*/, float /*depth*/,
                         uint32_t /*stencil*/, CommandBuffer* const* /*secondaryCBs*/,
                         uint32_t /*secondaryCBCount*/) override {}
    void endRenderPass() override {}
    void insertMarker(const MarkerInfo& /*marker*/) override {}
    void beginMarker(const MarkerInfo& /*marker*/) override {}
    void endMarker() override {}
    void bindPipelineState(PipelineState* /*pso*/) override {}
    void bindDescriptorSet(uint32_t /*set*/, DescriptorSet* /*descriptorSet*/,
                           uint32_t /*dynamicOffsetCount*/,
                           const uint32_t* /*dynamicOffsets*/) override {}
    void bindInputAssembler(InputAssembler* /*ia*/) override {}
    void setViewport(const Viewport& /*vp*/) override {}
    void setScissor(const Rect& /*rect*/) override {}
    void setLineWidth(float /*width*/) override {}
    void setDepthBias(float /*constant*/, float /*clamp*/, float /*slope*/) override {}
    void setBlendConstants(const Color& /*constants*/) override {}
    void setDepthBound(float /*minBounds*/, float /*maxBounds*/) override {}
    void setStencilWriteMask(StencilFace /*face*/, uint32_t /*mask*/) override {}
    void setStencilCompareMask(StencilFace /*face*/, uint32_t /*reference*/,
                               uint32_t /*mask*/) override {}
    void nextSubpass() override {}
    void draw(const DrawInfo& /*info*/) override {}
    void updateBuffer(Buffer* /*buff*/, const void* /*data*/, uint32_t /*size*/) override {}
    void copyBuffersToTexture(const uint8_t* const* /*buffers*/, Texture* /*texture*/,
                              const BufferTextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void blitTexture(Texture* /*srcTexture*/, Texture* /*dstTexture*/,
                     const TextureBlit* /*regions*/, uint32_t /*count*/,
                     Filter /*filter*/) override {}
    void copyTexture(Texture* /*srcTexture*/, Texture* /*dstTexture*/,
                     const TextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void resolveTexture(Texture* /*srcTexture*/, Texture* /*dstTexture*/,
                        const TextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void execute(CommandBuffer* const* /*cmdBuffs*/, uint32_t /*count*/) override {}
    void dispatch(const DispatchInfo& /*info*/) override {}
    void beginQuery(QueryPool* /*queryPool*/, uint32_t /*id*/) override {}
    void endQuery(QueryPool* /*queryPool*/, uint32_t /*id*/) override {}
    void resetQueryPool(QueryPool* /*queryPool*/) override {}
    void pipelineBarrier(const GeneralBarrier* /*barrier*/,
                         const BufferBarrier* const* /*bufferBarriers*/,
                         const Buffer* const* /*buffers*/, uint32_t /*bufferBarrierCount*/,
                         const TextureBarrier* const* /*textureBarriers*/,
                         const Texture* const* /*textures*/,
                         uint32_t /*textureBarrierCount*/) override {}

protected:
    void doInit(const CommandBufferInfo& /*info*/) override {}
    void doDestroy() override {}
};

} // namespace ks::gfx
