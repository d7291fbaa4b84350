#pragma once

#include "kestrel/renderer/gfx-base/GFXObject.h"

#include <cstdint>

namespace ks::gfx {

// Immutable, built from its record; owned by the device's sampler cache.
class Sampler : public GFXObject {
public:
    explicit Sampler(const SamplerInfo& info);
    ~Sampler() override;

    // The hash is a bit packing of the record, so it also identifies the sampler.
    static uint32_t computeHash(const SamplerInfo& info) { return hashRecord(info); }
    static SamplerInfo unpackFromHash(uint32_t hash) { return unpackSamplerHash(hash); }

    const SamplerInfo& getInfo() const { return _info; }
    uint32_t getHash() const { return _hash; }

protected:
    SamplerInfo _info;
    uint32_t _hash{0};
};

} // namespace ks::gfx
