#include "kestrel/renderer/gfx-base/GFXSampler.h"

namespace ks::gfx {

Sampler::Sampler(const SamplerInfo& info)
    : GFXObject(ObjectType::SAMPLER), _info(info), _hash(computeHash(info)) {}

Sampler::~Sampler() = default;

} // namespace ks::gfx
