#include "kestrel/foundation/math/MathBase.h"

#include <bit>
#include <cmath>

namespace ks {

float halfToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000U) << 16U;
    const uint32_t exponent = (h >> 10U) & 0x1FU;
    const uint32_t mantissa = h & 0x03FFU;

    if (exponent == 0) {
        // Zero or subnormal: mantissa * 2^-24, exactly representable in float32.
        const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        return std::bit_cast<float>(sign | std::bit_cast<uint32_t>(magnitude));
    }
    if (exponent == 0x1FU) {
        // Infinity, or NaN with its payload kept.
        return std::bit_cast<float>(sign | 0x7F800000U | (mantissa << 13U));
    }
    // Normal: rebias the exponent by 127 - 15 = 112 and widen the mantissa.
    return std::bit_cast<float>(sign | ((exponent + 112U) << 23U) | (mantissa << 13U));
}

} // namespace ks
