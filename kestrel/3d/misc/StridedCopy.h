#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ks {

namespace detail {

template <size_t BYTES>
inline void stridedCopyFixed(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                             uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(dst + i * dstStride, src + i * srcStride, BYTES);
    }
}

} // namespace detail

// Copies `count` elements of `bytes` bytes from src (srcStride apart) to dst (dstStride apart);
// the ranges must not overlap. The usual vertex sizes get a copy of a constant size, which the
// compiler turns into plain loads and stores.
inline void stridedCopy(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride,
                        size_t bytes, uint32_t count) {
    switch (bytes) {
    case 1: return detail::stridedCopyFixed<1>(dst, dstStride, src, srcStride, count);
    case 2: return detail::stridedCopyFixed<2>(dst, dstStride, src, srcStride, count);
    case 3: return detail::stridedCopyFixed<3>(dst, dstStride, src, srcStride, count);
    case 4: return detail::stridedCopyFixed<4>(dst, dstStride, src, srcStride, count);
    case 6: return detail::stridedCopyFixed<6>(dst, dstStride, src, srcStride, count);
    case 8: return detail::stridedCopyFixed<8>(dst, dstStride, src, srcStride, count);
    case 12: return detail::stridedCopyFixed<12>(dst, dstStride, src, srcStride, count);
    case 16: return detail::stridedCopyFixed<16>(dst, dstStride, src, srcStride, count);
    default:
        for (uint32_t i = 0; i < count; ++i) {
            std::memcpy(dst + i * dstStride, src + i * srcStride, bytes);
        }
    }
}

} // namespace ks
