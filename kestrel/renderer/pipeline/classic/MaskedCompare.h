#pragma once

// Whether two arrays of 32-byte records agree in every bit a mask keeps: the repeat checks of
// the render queues and the forward stage compare whole records with their padding masked off.
// A block of eight records is asked at once, so arrays that differ early cost little.

#include "kestrel/foundation/CpuFeatures.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ks::pipeline::detail {

inline bool sameMaskedRecordsPlain(const unsigned char* x, const unsigned char* y, size_t count,
                                   const uint64_t (&mask)[4]) {
    using Lanes = uint64_t __attribute__((vector_size(16)));
    Lanes low;
    Lanes high;
    std::memcpy(&low, mask, 16);
    std::memcpy(&high, mask + 2, 16);
    constexpr size_t BLOCK = 8;
    for (size_t i = 0; i < count;) {
        const size_t end = count - i < BLOCK ? count : i + BLOCK;
        Lanes diff{0, 0};
        for (; i != end; ++i) {
            Lanes x0;
            Lanes x1;
            Lanes y0;
            Lanes y1;
            std::memcpy(&x0, x + i * 32, 16);
            std::memcpy(&x1, x + i * 32 + 16, 16);
            std::memcpy(&y0, y + i * 32, 16);
            std::memcpy(&y1, y + i * 32 + 16, 16);
            diff |= ((x0 ^ y0) & low) | ((x1 ^ y1) & high);
        }
        if ((diff[0] | diff[1]) != 0) return false;
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
// A whole record a step, for processors with 256-bit integer vectors (asked once).
__attribute__((target("avx2"))) inline bool sameMaskedRecordsWide(const unsigned char* x,
                                                                  const unsigned char* y,
                                                                  size_t count,
                                                                  const uint64_t (&mask)[4]) {
    using Lanes = long long __attribute__((vector_size(32)));
    Lanes kept;
    std::memcpy(&kept, mask, 32);
    const auto addDifference = [&](Lanes & diff, size_t index) __attribute__((always_inline)) {
        Lanes u;
        Lanes v;
        std::memcpy(&u, x + index * 32, 32);
        std::memcpy(&v, y + index * 32, 32);
        diff |= u ^ v;
    };
    constexpr size_t BLOCK = 8;
    size_t i = 0;
    for (; count - i >= BLOCK; i += BLOCK) {
        Lanes diff{0, 0, 0, 0};
#pragma GCC unroll 8
        for (size_t k = 0; k != BLOCK; ++k) addDifference(diff, i + k);
        if (__builtin_ia32_ptestz256(diff, kept) == 0) return false;
    }
    Lanes diff{0, 0, 0, 0};
    for (; i != count; ++i) addDifference(diff, i);
    return __builtin_ia32_ptestz256(diff, kept) != 0;
}

inline bool hasWideIntegerVectors() {
    static const bool has = wideVectorPathsAllowed() && __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

inline bool sameMaskedRecords(const unsigned char* x, const unsigned char* y, size_t count,
                              const uint64_t (&mask)[4]) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
    if (hasWideIntegerVectors()) return sameMaskedRecordsWide(x, y, count, mask);
#endif
    return sameMaskedRecordsPlain(x, y, count, mask);
}

} // namespace ks::pipeline::detail
