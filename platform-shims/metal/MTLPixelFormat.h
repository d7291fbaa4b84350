#pragma once

#include <cstdint>

namespace mtl {

// The platform's numbering; the layer and the renderer exchange these values. Only the formats
// the engine names are spelled out; any other platform number may be cast in.
enum class PixelFormat : uint32_t {
    Invalid = 0,
    A8Unorm = 1,
    R8Unorm = 10,
    RGBA8Unorm = 70,
    RGBA8Unorm_sRGB = 71,
    BGRA8Unorm = 80, // 8-bit blue, green, red, alpha, normalised: the view's drawable format
    RGBA16Float = 115,
    RGBA32Float = 125,
    Depth32Float = 252,
    Stencil8 = 253,
    Depth32Float_Stencil8 = 260,
    X32_Stencil8 = 261,
};

// The storage footprint of a pixel format: bytes per block of blockWidth x blockHeight pixels
// (1 x 1 for uncompressed formats). Unknown formats count as 4 bytes per pixel.
struct PixelFormatLayout {
    uint32_t bytesPerBlock{4};
    uint32_t blockWidth{1};
    uint32_t blockHeight{1};
};
PixelFormatLayout pixelFormatLayout(PixelFormat format);
bool isCompressed(PixelFormat format);
bool isPVRTC(PixelFormat format);

// Bytes of a width x height image in `format`, whole blocks.
uint64_t imageBytes(PixelFormat format, uint32_t width, uint32_t height);

// Half-float bits of a float for RGBA16Float pixels: the mantissa truncated, too large a value
// gives infinity and too small a one (subnormals included) a signed zero.
uint16_t floatToHalf(float value);

} // namespace mtl
