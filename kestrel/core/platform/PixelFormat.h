#pragma once

#include <cstdint>

// The pixel formats images decode to, as ks::gfx::Format numbers (Image::getFormat answers one).
// The image code sits below the graphics layer and cannot name the enum, so this is the one
// copy of those numbers: every other reader uses it, and the script bindings, which see both,
// static_assert each one against ks::gfx::Format, so a reordered enum fails the build instead of
// corrupting images.
namespace ks::pixel_format {

constexpr int32_t A8 = 1;
constexpr int32_t L8 = 2;
constexpr int32_t LA8 = 3;
constexpr int32_t R8 = 4;
constexpr int32_t R8I = 7;
constexpr int32_t RGB8 = 24;
constexpr int32_t RGBA8 = 35;
constexpr int32_t BGRA8 = 36;
constexpr int32_t R5G6B5 = 47;
constexpr int32_t RGB5A1 = 49;
constexpr int32_t RGBA4 = 50;
constexpr int32_t ETC_RGB8 = 72;
constexpr int32_t ETC2_RGB8 = 73;
constexpr int32_t ETC2_RGBA8 = 77;
constexpr int32_t PVRTC_RGB2 = 83;
constexpr int32_t PVRTC_RGBA2 = 84;
constexpr int32_t PVRTC_RGB4 = 85;
constexpr int32_t PVRTC_RGBA4 = 86;
// The first of the 14 standard 2D ASTC footprints, which follow in order.
constexpr int32_t ASTC_RGBA_4X4 = 89;

// The image side's one table of sizes: the decoders' payload checks and the script bindings'
// widening read it, and the bindings static_assert it against the device layer's table.
//
// Bytes per pixel as decoded pixels and file payloads lay them out; 0 for compressed and unknown
// formats. LA8 holds two bytes (grey, alpha) per pixel here, where the device table's size
// column says 1: that column is never used to move LA8 pixels (the Metal layer has no LA8).
constexpr uint32_t bytesPerPixel(int32_t format) {
    switch (format) {
    case A8:
    case L8:
    case R8:
    case R8I: return 1;
    case LA8:
    case R5G6B5:
    case RGB5A1:
    case RGBA4: return 2;
    case RGB8: return 3;
    case RGBA8:
    case BGRA8: return 4;
    default: return 0;
    }
}

// A compressed first level counted in whole blocks, at least minBlocks along each side.
struct BlockLayout {
    uint32_t width{1};
    uint32_t height{1};
    uint32_t bytes{0};
    uint32_t minBlocks{0};
};

// The ETC and PVRTC layouts images check their payloads with; bytes 0 for other formats (ASTC
// files carry their own block size).
constexpr BlockLayout blockLayout(int32_t format) {
    switch (format) {
    case ETC_RGB8:
    case ETC2_RGB8: return {4, 4, 8, 0};
    case ETC2_RGBA8: return {4, 4, 16, 0};
    // A PVRTC texture is at least 2 x 2 blocks, however small the image.
    case PVRTC_RGB2:
    case PVRTC_RGBA2: return {8, 4, 8, 2};
    case PVRTC_RGB4:
    case PVRTC_RGBA4: return {4, 4, 8, 2};
    default: return {};
    }
}

// Bytes of the first level of a w x h image; 0 for a format neither table above knows.
constexpr uint64_t levelSize(int32_t format, uint32_t width, uint32_t height) {
    if (const uint32_t pixel = bytesPerPixel(format); pixel != 0) {
        return uint64_t(width) * height * pixel;
    }
    const BlockLayout block = blockLayout(format);
    if (block.bytes == 0) return 0;
    const auto across = [&block](uint64_t size, uint32_t blockSize) {
        const uint64_t count = (size + blockSize - 1) / blockSize;
        return count > block.minBlocks ? count : uint64_t(block.minBlocks);
    };
    return across(width, block.width) * across(height, block.height) * block.bytes;
}

} // namespace ks::pixel_format
