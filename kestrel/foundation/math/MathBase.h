#pragma once

#include <cstdint>

namespace ks {

// Single-precision machine epsilon (2^-23); length tests compare squared lengths with its square.
inline constexpr float EPSILON = 1.1920929e-07F;
inline constexpr float EPSILON_SQUARED = EPSILON * EPSILON;

inline constexpr float PI = 3.1415927F;
inline constexpr float RAD_TO_DEG = 180.0F / PI;

// a * (1 - t) + b * t: exact at both ends.
inline float lerp(float a, float b, float t) { return a * (1.0F - t) + b * t; }

// IEEE 754 binary16 bits widened to float32, exact (signed zeros, subnormals, infinities, NaNs).
float halfToFloat(uint16_t h);

} // namespace ks
