#pragma once

#include "kestrel/renderer/gfx-base/GFXDevice.h"

#include <cstdint>

namespace ks::gfx {

// A complete device that skips every GPU operation: objects keep their base state (sizes,
// hashes, tables, bindings), so the engine and scripts run without a GPU. Its owner calls
// destroy() before deleting it.
class EmptyDevice : public Device {
public:
    static EmptyDevice* getInstance() { return emptyInstance; }

    EmptyDevice();
    ~EmptyDevice() override;

    using Device::acquire;
    using Device::createBuffer;
    using Device::createCommandBuffer;
    using Device::createDescriptorSet;
    using Device::createDescriptorSetLayout;
    using Device::createFramebuffer;
    using Device::createInputAssembler;
    using Device::createPipelineLayout;
    using Device::createPipelineState;
    using Device::createQueryPool;
    using Device::createQueue;
    using Device::createRenderPass;
    using Device::createShader;
    using Device::createSwapchain;
    using Device::createTexture;

    void frameSync() override {}
    void acquire(Swapchain* const* /*swapchains*/, uint32_t /*count*/) override {}
    // Paces a display-less frame loop at about 60 frames per second.
    void present() override;

    void copyBuffersToTexture(const uint8_t* const* /*buffers*/, Texture* /*dst*/,
                              const BufferTextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void copyTextureToBuffers(Texture* /*src*/, uint8_t* const* /*buffers*/,
                              const BufferTextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void getQueryPoolResults(QueryPool* /*queryPool*/) override {}

    CommandBuffer* createCommandBuffer(const CommandBufferInfo& info, bool hasAgent) override;
    Queue* createQueue() override;
    QueryPool* createQueryPool() override;
    Swapchain* createSwapchain() override;
    Buffer* createBuffer() override;
    Texture* createTexture() override;
    Shader* createShader() override;
    InputAssembler* createInputAssembler() override;
    RenderPass* createRenderPass() override;
    Framebuffer* createFramebuffer() override;
    DescriptorSet* createDescriptorSet() override;
    DescriptorSetLayout* createDescriptorSetLayout() override;
    PipelineLayout* createPipelineLayout() override;
    PipelineState* createPipelineState() override;

protected:
    bool doInit(const DeviceInfo& info) override;
    void doDestroy() override;

private:
    static EmptyDevice* emptyInstance;
};

} // namespace ks::gfx
