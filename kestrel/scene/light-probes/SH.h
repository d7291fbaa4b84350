#pragma once

#include "kestrel/foundation/math/Vec3.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks {
template <typename T>
class TypedArrayTemp;
using Float32Array = TypedArrayTemp<float>;
} // namespace ks

namespace ks::gi {

// Third-order spherical harmonics: nine basis functions over three bands.
class SH {
public:
    using BasisFunction = float (*)(const Vec3& direction);
    static constexpr uint32_t COEFFICIENT_COUNT = 9;
    // Floats `updateUBOData` writes: seven vec4.
    static constexpr uint32_t UBO_FLOAT_COUNT = 28;

    // Basis function i of a unit direction, in coefficient order.
    static const std::vector<BasisFunction>& getBasisFunctions();
    // Each basis function's constant divided by pi.
    static const std::vector<float>& getNormalizationFactors();

    // Packs nine RGB coefficients into 28 floats from `offset`, the layout the shaders read.
    // Nothing is written when fewer than nine are given or the floats do not fit.
    static void updateUBOData(float* data, size_t length, int32_t offset,
                              const std::vector<Vec3>& coefficients);
    static void updateUBOData(Float32Array& data, int32_t offset,
                              const std::vector<Vec3>& coefficients);
    // Damps the higher bands by 1 / (1 + lambda l^2 (l + 1)^2); lambda 0 leaves them.
    static void reduceRinging(std::vector<Vec3>& coefficients, float lambda);
};

} // namespace ks::gi
