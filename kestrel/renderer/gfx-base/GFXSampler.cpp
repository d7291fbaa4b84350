/*
 * Swaps a sampler the device does not own for the one the device gives for its info; null stays
 * null, and without a device the result is null.
 */
#include "kestrel/renderer/gfx-base/GFXSampler.h"

#include "kestrel/renderer/gfx-base/GFXDevice.h"

namespace ks::gfx {

Sampler::Sampler(const SamplerInfo& info)
    : GFXObject(ObjectType::SAMPLER), _info(info), _hash(computeHash(info)) {}

Sampler::~Sampler() = default;

Sampler* deviceSamplerFor(Sampler* sampler) {
    if (sampler == nullptr || sampler->isDeviceOwned()) return sampler;
    Device* device = Device::getInstance();
    return device != nullptr ? device->getSampler(sampler->getInfo()) : nullptr;
}

} // namespace ks::gfx
