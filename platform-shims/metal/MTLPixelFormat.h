#pragma once

#include <cstdint>

namespace mtl {

// The platform's numbering; the layer and the renderer exchange these values.
enum class PixelFormat : uint32_t {
    Invalid = 0,
    RGBA8Unorm = 70,
    BGRA8Unorm = 80, // 8-bit blue, green, red, alpha, normalised: the view's drawable format
};

} // namespace mtl
