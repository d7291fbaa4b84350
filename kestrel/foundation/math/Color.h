/*
 * Holds a colour as four bytes and converts it from a packed integer or byte array and to floats.
 * Packed 0x80FF0001, for example, unpacks to r = 1, g = 0, b = 255, a = 128. The constructor
 * taking two colours subtracts them, so a channel going from 20 to 10 gives 246.
 */
#pragma once

#include <cstdint>

#include "kestrel/foundation/math/Vec4.h"

namespace ks {

// An 8-bit RGBA colour, 4 bytes in r, g, b, a order.
struct Color {
    // The default colour is fully transparent black, since alpha starts at 0 too.
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    constexpr Color() = default;
    constexpr Color(uint8_t rr, uint8_t gg, uint8_t bb, uint8_t aa) : r(rr), g(gg), b(bb), a(aa) {}
    // Reads four bytes, so array must be non-null and at least that long.
    explicit Color(const uint8_t* array) : r(array[0]), g(array[1]), b(array[2]), a(array[3]) {}
    // Packed as r in bits 0-7, g in 8-15, b in 16-23, a in 24-31.
    explicit constexpr Color(uint32_t packed)
        : r(static_cast<uint8_t>(packed & 0xFFU)),
          g(static_cast<uint8_t>((packed >> 8U) & 0xFFU)),
          b(static_cast<uint8_t>((packed >> 16U) & 0xFFU)),
          a(static_cast<uint8_t>((packed >> 24U) & 0xFFU)) {}
    // Channel-wise c2 - c1, wrapping modulo 256.
    constexpr Color(const Color& c1, const Color& c2)
        : r(static_cast<uint8_t>(c2.r - c1.r)),
          g(static_cast<uint8_t>(c2.g - c1.g)),
          b(static_cast<uint8_t>(c2.b - c1.b)),
          a(static_cast<uint8_t>(c2.a - c1.a)) {}
    constexpr Color(const Color&) = default;
    constexpr Color& operator=(const Color&) = default;

    void set(uint8_t rr, uint8_t gg, uint8_t bb, uint8_t aa) {
        r = rr;
        g = gg;
        b = bb;
        a = aa;
    }
    void set(const Color& c) { *this = c; }

    Vec4 toVec4() const {
        // Dividing by 255 maps the byte range onto 0 to 1 with both ends exact.
        return {static_cast<float>(r) / 255.0F, static_cast<float>(g) / 255.0F,
                static_cast<float>(b) / 255.0F, static_cast<float>(a) / 255.0F};
    }

    constexpr bool operator==(const Color& c) const {
        return r == c.r && g == c.g && b == c.b && a == c.a;
    }
    constexpr bool operator!=(const Color& c) const { return !(*this == c); }
};

// Rules out padding, so an array of colours is a tight run of bytes.
static_assert(sizeof(Color) == 4, "Color is four bytes");

} // namespace ks
