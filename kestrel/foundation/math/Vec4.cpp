#include "kestrel/foundation/math/Vec4.h"

#include <bit>
#include <cstdint>

namespace ks {

namespace {

uint32_t rotl(uint32_t v, int shift) { return (v << shift) | (v >> (32 - shift)); }

uint32_t mixPair(uint32_t lo, uint32_t hi) {
    uint32_t k = (lo + (hi << 6U) + (hi >> 2U)) ^ hi;
    k *= 0xCC9E2D51U;
    k = rotl(k, 15);
    k *= 0x1B873593U;
    return k;
}

// -0.0 == 0.0 as keys, so both must hash alike.
uint32_t keyBits(float f) { return f == 0.0F ? 0U : std::bit_cast<uint32_t>(f); }

uint32_t fold(uint32_t h, uint32_t k) {
    h ^= k;
    h = rotl(h, 13);
    return h * 5U + 0xE6546B64U;
}

} // namespace

std::size_t Vec4Hasher::operator()(const Vec4& v) const {
    uint32_t h = 0;
    h = fold(h, mixPair(keyBits(v.x), keyBits(v.y)));
    h = fold(h, mixPair(keyBits(v.z), keyBits(v.w)));
    return static_cast<std::size_t>(h);
}

} // namespace ks
