#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The engine's hash building blocks. Many 32-bit hashes are pinned (shader hashes the program
// library compares, pipeline-state keys, asset hashes), so the combine is written out at 32 bits
// here: library combines follow size_t, which is 64 bits on Linux, and would change them all.
namespace ks {

// MurmurHash3's 32-bit block mixing.
constexpr uint32_t hashMix(uint32_t k) { return std::rotl(k * 0xCC9E2D51U, 15) * 0x1B873593U; }

// One block folded into the seed (MurmurHash3's step, as boost's 32-bit hash_combine does it).
constexpr void hashCombine(uint32_t& seed, uint32_t value) {
    seed = std::rotl(seed ^ hashMix(value), 13) * 5U + 0xE6546B64U;
}

// A 64-bit value folded to 32 bits: high half first, then the low half mixed in.
constexpr uint32_t hashFold(uint64_t word) {
    const auto hi = static_cast<uint32_t>(word >> 32);
    const auto lo = static_cast<uint32_t>(word);
    return hi ^ (lo + (hi << 6) + (hi >> 2));
}

// One 64-bit word of a record's memory image: the earlier 32-bit field in the low half.
constexpr uint64_t hashWord(uint32_t low, uint32_t high) {
    return static_cast<uint64_t>(low) | (static_cast<uint64_t>(high) << 32);
}

constexpr uint32_t hashWords(std::initializer_list<uint64_t> words) {
    uint32_t seed = 0;
    for (const uint64_t word : words) hashCombine(seed, hashFold(word));
    return seed;
}

// Both zeros compare equal, so they hash alike; everything else by its bits.
constexpr uint32_t hashFloat(float value) {
    return value == 0.0F ? 0U : std::bit_cast<uint32_t>(value);
}

inline uint32_t hashPointer(const void* pointer) {
    const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
    return low + (low >> 3);
}

// One block per byte, each taken as a signed char widened to 32 bits (bytes above 0x7F mix as
// negatives), which is how the pinned text hashes were first made.
constexpr uint32_t hashText(uint32_t seed, std::string_view text) {
    for (const char c : text) {
        hashCombine(seed, static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))));
    }
    return seed;
}

// One block per byte, unsigned.
constexpr uint32_t hashBytes(uint32_t seed, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hashCombine(seed, bytes[i]);
    return seed;
}

// 64-bit FNV-1a over the bytes.
constexpr uint64_t fnv1a64(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

} // namespace ks
