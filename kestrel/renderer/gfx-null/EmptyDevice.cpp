/*
 * Builds a device whose objects come from the Empty classes, so rendering code can run with no GPU
 * behind it. doInit makes the default queue, query pool and command buffer through the info-taking
 * create calls inherited from Device, while the overrides here just allocate the bare object.
 * doDestroy takes those three apart in reverse order. The static instance pointer follows the most
 * recently constructed device.
 */
#include "kestrel/renderer/gfx-null/EmptyDevice.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/renderer/gfx-null/EmptyBuffer.h"
#include "kestrel/renderer/gfx-null/EmptyCommandBuffer.h"
#include "kestrel/renderer/gfx-null/EmptyDescriptorSet.h"
#include "kestrel/renderer/gfx-null/EmptyDescriptorSetLayout.h"
#include "kestrel/renderer/gfx-null/EmptyFramebuffer.h"
#include "kestrel/renderer/gfx-null/EmptyInputAssembler.h"
#include "kestrel/renderer/gfx-null/EmptyPipelineLayout.h"
#include "kestrel/renderer/gfx-null/EmptyPipelineState.h"
#include "kestrel/renderer/gfx-null/EmptyQueryPool.h"
#include "kestrel/renderer/gfx-null/EmptyQueue.h"
#include "kestrel/renderer/gfx-null/EmptyRenderPass.h"
#include "kestrel/renderer/gfx-null/EmptyShader.h"
#include "kestrel/renderer/gfx-null/EmptySwapchain.h"
#include "kestrel/renderer/gfx-null/EmptyTexture.h"

#include <chrono>
#include <new>
#include <thread>

namespace ks::gfx {

EmptyDevice* EmptyDevice::emptyInstance = nullptr;

EmptyDevice::EmptyDevice() { emptyInstance = this; }

// Clears the pointer only if it still names this device: with A built and then B, deleting A
// leaves getInstance() returning B.
EmptyDevice::~EmptyDevice() {
    if (emptyInstance == this) emptyInstance = nullptr;
}

bool EmptyDevice::doInit(const DeviceInfo& /*info*/) {
    // Made first, since the command buffer's info below carries this pointer.
    _queue = createQueue(QueueInfo{QueueType::GRAPHICS});

    QueryPoolInfo queryPoolInfo;
    queryPoolInfo.type = QueryType::OCCLUSION;
    queryPoolInfo.maxQueryObjects = 32767;
    queryPoolInfo.forceWait = true;
    _queryPool = createQueryPool(queryPoolInfo);

    CommandBufferInfo cmdBuffInfo;
    cmdBuffInfo.queue = _queue;
    cmdBuffInfo.type = CommandBufferType::PRIMARY;
    _cmdBuff = createCommandBuffer(cmdBuffInfo);

    // Every real format claims every feature.
    _formatFeatures.fill(FormatFeatureBit(0xFFFFFFFFU));
    // Has to follow the fill, which sets the feature bits of this entry too.
    _formatFeatures[toNumber(Format::UNKNOWN)] = FormatFeatureBit::NONE;

    KS_LOG_INFO("Empty device initialized.");
    return true;
}

// Each object is destroyed before it is deleted and its pointer is then nulled, so a second call,
// or an object that was never allocated, is simply skipped.
void EmptyDevice::doDestroy() {
    if (_cmdBuff != nullptr) {
        _cmdBuff->destroy();
        delete _cmdBuff;
        _cmdBuff = nullptr;
    }
    if (_queryPool != nullptr) {
        _queryPool->destroy();
        delete _queryPool;
        _queryPool = nullptr;
    }
    if (_queue != nullptr) {
        _queue->destroy();
        delete _queue;
        _queue = nullptr;
    }
}

// Blocks the calling thread for at least 16,000,000 ns, or 16 ms, which caps the loop at 1000 / 16
// = 62.5 frames per second.
void EmptyDevice::present() { std::this_thread::sleep_for(std::chrono::nanoseconds(16000000)); }

CommandBuffer* EmptyDevice::createCommandBuffer(const CommandBufferInfo& /*info*/,
                                                bool /*hasAgent*/) {
    // With nothrow a failed allocation gives null instead of an exception, as in the create
    // functions below.
    return new (std::nothrow) EmptyCommandBuffer();
}

Queue* EmptyDevice::createQueue() { return new (std::nothrow) EmptyQueue(); }

QueryPool* EmptyDevice::createQueryPool() { return new (std::nothrow) EmptyQueryPool(); }

Swapchain* EmptyDevice::createSwapchain() { return new (std::nothrow) EmptySwapchain(); }

Buffer* EmptyDevice::createBuffer() { return new (std::nothrow) EmptyBuffer(); }

Texture* EmptyDevice::createTexture() { return new (std::nothrow) EmptyTexture(); }

Shader* EmptyDevice::createShader() { return new (std::nothrow) EmptyShader(); }

InputAssembler* EmptyDevice::createInputAssembler() {
    return new (std::nothrow) EmptyInputAssembler();
}

RenderPass* EmptyDevice::createRenderPass() { return new (std::nothrow) EmptyRenderPass(); }

Framebuffer* EmptyDevice::createFramebuffer() { return new (std::nothrow) EmptyFramebuffer(); }

DescriptorSet* EmptyDevice::createDescriptorSet() {
    return new (std::nothrow) EmptyDescriptorSet();
}

DescriptorSetLayout* EmptyDevice::createDescriptorSetLayout() {
    return new (std::nothrow) EmptyDescriptorSetLayout();
}

PipelineLayout* EmptyDevice::createPipelineLayout() {
    return new (std::nothrow) EmptyPipelineLayout();
}

PipelineState* EmptyDevice::createPipelineState() {
    return new (std::nothrow) EmptyPipelineState();
}

} // namespace ks::gfx
