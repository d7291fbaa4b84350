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

} // namespace ks::pixel_format
