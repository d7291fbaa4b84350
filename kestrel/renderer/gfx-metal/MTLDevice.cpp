#include "kestrel/renderer/gfx-metal/MTLDevice.h"

#include "kestrel/foundation/Log.h"

namespace ks::gfx {

KSMTLDevice* KSMTLDevice::mtlInstance = nullptr;

KSMTLDevice::KSMTLDevice() {
    _gfxAPI = API::METAL;
    mtlInstance = this;
}

KSMTLDevice::~KSMTLDevice() {
    if (mtlInstance == this) mtlInstance = nullptr;
}

bool KSMTLDevice::doInit(const DeviceInfo& /*info*/) {
    // No Metal backend in this build yet: the caller falls back to the Empty device.
    KS_LOG_DEBUG("KSMTLDevice: the Metal backend is not available");
    return false;
}

void KSMTLDevice::frameSync() {}

void KSMTLDevice::acquire(Swapchain* const* /*swapchains*/, uint32_t /*count*/) {}

void KSMTLDevice::present() {}

void KSMTLDevice::copyBuffersToTexture(const uint8_t* const* /*buffers*/, Texture* /*dst*/,
                                       const BufferTextureCopy* /*regions*/, uint32_t /*count*/) {}

void KSMTLDevice::copyTextureToBuffers(Texture* /*src*/, uint8_t* const* /*buffers*/,
                                       const BufferTextureCopy* /*regions*/, uint32_t /*count*/) {}

void KSMTLDevice::getQueryPoolResults(QueryPool* /*queryPool*/) {}

CommandBuffer* KSMTLDevice::createCommandBuffer(const CommandBufferInfo& /*info*/,
                                                bool /*hasAgent*/) {
    return nullptr;
}

#define KS_MTL_FACTORY(Kind)                                                                       \
    Kind* KSMTLDevice::create##Kind() { return nullptr; }
KS_GFX_DEVICE_OBJECT_KINDS(KS_MTL_FACTORY)
#undef KS_MTL_FACTORY

} // namespace ks::gfx
