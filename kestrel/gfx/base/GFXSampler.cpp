/*
 * Builds samplers from their records, and finds the one that a long-lived holder can draw with.
 */
#include "kestrel/gfx/base/GFXSampler.h"

#include "kestrel/foundation/threading/ThreadCheck.h"
#include "kestrel/gfx/base/GFXDevice.h"

namespace ks::gfx {

Sampler::Sampler(const SamplerInfo& info)
    : GFXObject(ObjectType::SAMPLER), _info(info), _hash(computeHash(info)) {}

Sampler::~Sampler() = default;

Sampler* deviceSamplerFor(Sampler* sampler) {
    // These cases return before the thread check, so null and device-made samplers pass on any
    // thread.
    if (sampler == nullptr || sampler->isDeviceOwned()) return sampler;
    KS_CHECK_MAIN_THREAD("gfx::deviceSamplerFor"); // fills the device's cache, links weakly
    Device* device = Device::getInstance();
    return device != nullptr ? device->getSampler(sampler->getInfo()) : nullptr;
}

} // namespace ks::gfx
