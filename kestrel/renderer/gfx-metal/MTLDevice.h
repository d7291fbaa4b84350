#pragma once

#include "kestrel/renderer/gfx-base/GFXDevice.h"

#include <cstdint>

namespace ks::gfx {

// The Metal device. The Metal backend is not built yet: initialize() fails, so the engine falls
// back to the Empty device. The factories make nothing until then.
class KSMTLDevice final : public Device {
public:
    static KSMTLDevice* getInstance() { return mtlInstance; }

    KSMTLDevice();
    ~KSMTLDevice() override;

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
    void present() override {}

    void copyBuffersToTexture(const uint8_t* const* /*buffers*/, Texture* /*dst*/,
                              const BufferTextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void copyTextureToBuffers(Texture* /*src*/, uint8_t* const* /*buffers*/,
                              const BufferTextureCopy* /*regions*/, uint32_t /*count*/) override {}
    void getQueryPoolResults(QueryPool* /*queryPool*/) override {}

    CommandBuffer* createCommandBuffer(const CommandBufferInfo& /*info*/,
                                       bool /*hasAgent*/) override {
        return nullptr;
    }
    Queue* createQueue() override { return nullptr; }
    QueryPool* createQueryPool() override { return nullptr; }
    Swapchain* createSwapchain() override { return nullptr; }
    Buffer* createBuffer() override { return nullptr; }
    Texture* createTexture() override { return nullptr; }
    Shader* createShader() override { return nullptr; }
    InputAssembler* createInputAssembler() override { return nullptr; }
    RenderPass* createRenderPass() override { return nullptr; }
    Framebuffer* createFramebuffer() override { return nullptr; }
    DescriptorSet* createDescriptorSet() override { return nullptr; }
    DescriptorSetLayout* createDescriptorSetLayout() override { return nullptr; }
    PipelineLayout* createPipelineLayout() override { return nullptr; }
    PipelineState* createPipelineState() override { return nullptr; }

protected:
    bool doInit(const DeviceInfo& info) override;
    void doDestroy() override {}

private:
    static KSMTLDevice* mtlInstance;
};

} // namespace ks::gfx
