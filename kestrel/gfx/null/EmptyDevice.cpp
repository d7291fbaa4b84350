/*
 * Runs the device without a GPU: copies, queries and frame sync do nothing, present only sleeps,
 * and command buffers come back as Empty objects. The constructor publishes the device for
 * getInstance, and doInit fills the format feature table.
 */
#include "kestrel/gfx/null/EmptyDevice.h"

#include "kestrel/foundation/Log.h"
#include "kestrel/gfx/null/EmptyBuffer.h"
#include "kestrel/gfx/null/EmptyCommandBuffer.h"
#include "kestrel/gfx/null/EmptyDescriptorSet.h"
#include "kestrel/gfx/null/EmptyDescriptorSetLayout.h"
#include "kestrel/gfx/null/EmptyFramebuffer.h"
#include "kestrel/gfx/null/EmptyInputAssembler.h"
#include "kestrel/gfx/null/EmptyPipelineLayout.h"
#include "kestrel/gfx/null/EmptyPipelineState.h"
#include "kestrel/gfx/null/EmptyQueryPool.h"
#include "kestrel/gfx/null/EmptyQueue.h"
#include "kestrel/gfx/null/EmptyRenderPass.h"
#include "kestrel/gfx/null/EmptyShader.h"
#include "kestrel/gfx/null/EmptySwapchain.h"
#include "kestrel/gfx/null/EmptyTexture.h"

#include <chrono>
#include <new>
#include <thread>

namespace ks::gfx {

EmptyDevice* EmptyDevice::emptyInstance = nullptr;

EmptyDevice::EmptyDevice() { emptyInstance = this; }

EmptyDevice::~EmptyDevice() {
    // A newer device may have taken the slot; destroying the older one must not clear it.
    if (emptyInstance == this) emptyInstance = nullptr;
}

bool EmptyDevice::doInit(const DeviceInfo& /*info*/) {
    // Every real format claims every feature.
    _formatFeatures.fill(FormatFeatureBit(0xFFFFFFFFU));
    // Done after the fill, which would otherwise put the full mask back on UNKNOWN.
    _formatFeatures[toNumber(Format::UNKNOWN)] = FormatFeatureBit::NONE;

    KS_LOG_INFO("Empty device initialized.");
    return true;
}

void EmptyDevice::doDestroy() { destroyDefaultObjects(); }

void EmptyDevice::frameSync() {}

void EmptyDevice::acquire(Swapchain* const* /*swapchains*/, uint32_t /*count*/) {}

// 16,000,000 ns is 16 ms, so at most 62.5 calls a second; the calling thread is blocked meanwhile.
void EmptyDevice::present() { std::this_thread::sleep_for(std::chrono::nanoseconds(16000000)); }

void EmptyDevice::copyBuffersToTexture(const uint8_t* const* /*buffers*/, Texture* /*dst*/,
                                       const BufferTextureCopy* /*regions*/, uint32_t /*count*/) {}

// The caller's buffers are left as they were, so they receive no pixels from the texture.
void EmptyDevice::copyTextureToBuffers(Texture* /*src*/, uint8_t* const* /*buffers*/,
                                       const BufferTextureCopy* /*regions*/, uint32_t /*count*/) {}

void EmptyDevice::getQueryPoolResults(QueryPool* /*queryPool*/) {}

CommandBuffer* EmptyDevice::createCommandBuffer(const CommandBufferInfo& /*info*/,
                                                bool /*hasAgent*/) {
    // nothrow gives null instead of an exception when memory runs out.
    return new (std::nothrow) EmptyCommandBuffer();
}

#define KS_EMPTY_FACTORY(Kind) KS_GFX_DEFINE_DEVICE_FACTORY(EmptyDevice, Empty, Kind)
KS_GFX_DEVICE_OBJECT_KINDS(KS_EMPTY_FACTORY)
#undef KS_EMPTY_FACTORY

} // namespace ks::gfx
