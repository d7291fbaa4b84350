/*
 * Wraps the three barrier records as graphics objects that pair a record with its hash. A cache
 * can hash a record through the static computeHash, look for an existing barrier and construct one
 * when there is none; the constructor uses the same function, so both hashes agree.
 */
#pragma once

#include "kestrel/gfx/base/GFXObject.h"

#include <cstdint>

namespace ks::gfx {

// The three barrier kinds are immutable, built from their record and owned by the device's
// caches.
class GeneralBarrier : public GFXObject {
public:
    explicit GeneralBarrier(const GeneralBarrierInfo& info);
    ~GeneralBarrier() override;

    static uint32_t computeHash(const GeneralBarrierInfo& info) { return hashRecord(info); }

    // The reference points into the barrier and is valid as long as the barrier lives.
    const GeneralBarrierInfo& getInfo() const { return _info; }
    uint32_t getHash() const { return _hash; }

protected:
    GeneralBarrierInfo _info;
    // Set in the constructor from the same record as _info; the two must keep describing each
    // other.
    uint32_t _hash{0};
};

class TextureBarrier : public GFXObject {
public:
    explicit TextureBarrier(const TextureBarrierInfo& info);
    ~TextureBarrier() override;

    static uint32_t computeHash(const TextureBarrierInfo& info) { return hashRecord(info); }

    const TextureBarrierInfo& getInfo() const { return _info; }
    uint32_t getHash() const { return _hash; }

protected:
    TextureBarrierInfo _info;
    uint32_t _hash{0};
};

class BufferBarrier : public GFXObject {
public:
    explicit BufferBarrier(const BufferBarrierInfo& info);
    ~BufferBarrier() override;

    static uint32_t computeHash(const BufferBarrierInfo& info) { return hashRecord(info); }

    const BufferBarrierInfo& getInfo() const { return _info; }
    uint32_t getHash() const { return _hash; }

protected:
    BufferBarrierInfo _info;
    uint32_t _hash{0};
};

} // namespace ks::gfx
