#pragma once

#include "kestrel/foundation/WeakLink.h"
#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>

namespace ks::gfx {

// Immutable, built from its record; owned by the device's sampler cache, or by whoever made it
// (a script can make its own).
class Sampler : public GFXObject {
public:
    explicit Sampler(const SamplerInfo& info);
    ~Sampler() override;

    // The hash is a bit packing of the record, so it also identifies the sampler.
    static uint32_t computeHash(const SamplerInfo& info) { return hashRecord(info); }
    static SamplerInfo unpackFromHash(uint32_t hash) { return unpackSamplerHash(hash); }

    const SamplerInfo& getInfo() const { return _info; }
    uint32_t getHash() const { return _hash; }
    // Made by the device's cache, so it lives as long as the device does.
    bool isDeviceOwned() const { return _deviceOwned; }
    // Links that name a sampler the device did not make; it clears them as it goes.
    WeakLinks& weakLinks() { return _weakLinks; }

protected:
    SamplerInfo _info;
    uint32_t _hash{0};

private:
    friend class Device;
    bool _deviceOwned{false};
    WeakLinks _weakLinks;
};

// What a holder that may outlive the caller's sampler draws with: the sampler itself when the
// device made it, else the device's own sampler of the same record (null without a device).
// Main thread: it may fill the device's cache.
Sampler* deviceSamplerFor(Sampler* sampler);

} // namespace ks::gfx
