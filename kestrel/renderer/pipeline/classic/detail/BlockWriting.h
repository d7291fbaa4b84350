#pragma once

// What the classic queues and the global blocks' writer share when they fill uniform blocks:
// the batching scheme that draws through an instancing buffer, the shadow block's layout and
// the writes of vectors and matrices at float offsets.

#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec4.h"

#include <cstdint>
#include <cstring>

namespace ks::pipeline::detail {

inline constexpr uint32_t BATCHING_INSTANCING = 1;

// Float offsets of the shadow block's members.
inline constexpr uint32_t MAT_LIGHT_VIEW = 0;
inline constexpr uint32_t MAT_LIGHT_VIEW_PROJ = 16;
inline constexpr uint32_t SHADOW_INV_PROJ_DEPTH_INFO = 32;
inline constexpr uint32_t SHADOW_PROJ_DEPTH_INFO = 36;
inline constexpr uint32_t SHADOW_PROJ_INFO = 40;
inline constexpr uint32_t SHADOW_NFLS_INFO = 44;
inline constexpr uint32_t SHADOW_WHPB_INFO = 48;
inline constexpr uint32_t SHADOW_LPNN_INFO = 52;
inline constexpr uint32_t SHADOW_COLOR = 56;
inline constexpr uint32_t PLANAR_ND_INFO = 60;

inline void put4(float* out, uint32_t at, float x, float y, float z, float w) {
    out[at] = x;
    out[at + 1] = y;
    out[at + 2] = z;
    out[at + 3] = w;
}
inline void put4(float* out, uint32_t at, const Vec4& v) { put4(out, at, v.x, v.y, v.z, v.w); }
inline void putMat(float* out, uint32_t at, const Mat4& m) {
    std::memcpy(out + at, m.m, sizeof(m.m));
}

} // namespace ks::pipeline::detail
