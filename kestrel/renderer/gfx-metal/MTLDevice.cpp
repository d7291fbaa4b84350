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

} // namespace ks::gfx
