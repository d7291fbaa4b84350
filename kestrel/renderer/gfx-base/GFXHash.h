#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

// The one 32-bit combine every graphics record hash is built from (the MurmurHash3 mixing step).
// Written out here because library combines mix 64 bits on 64-bit Linux and would change every
// pinned hash.
namespace ks::gfx {

constexpr uint32_t hashMix(uint32_t k) { return std::rotl(k * 0xCC9E2D51U, 15) * 0x1B873593U; }

constexpr void hashCombine(uint32_t& seed, uint32_t value) {
    seed = std::rotl(seed ^ hashMix(value), 13) * 5U + 0xE6546B64U;
}

// A 64-bit value folded to 32 bits: high half first, then the low half mixed in.
constexpr uint32_t hashFold(uint64_t word) {
    const auto hi = static_cast<uint32_t>(word >> 32);
    const auto lo = static_cast<uint32_t>(word);
    return hi ^ (lo + (hi << 6) + (hi >> 2));
}

inline uint32_t hashPointer(const void* pointer) {
    const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
    return low + (low >> 3);
}

// Both zeros hash alike; everything else by its bits.
inline uint32_t hashFloat(float value) {
    return value == 0.0F ? 0U : std::bit_cast<uint32_t>(value);
}

// One 64-bit word of a record's memory image: the earlier 32-bit field in the low half.
constexpr uint64_t hashWord(uint32_t low, uint32_t high) {
    return static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
}
inline uint64_t hashWord(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

constexpr uint32_t hashWords(std::initializer_list<uint64_t> words) {
    uint32_t seed = 0;
    for (const uint64_t word : words) hashCombine(seed, hashFold(word));
    return seed;
}

} // namespace ks::gfx
