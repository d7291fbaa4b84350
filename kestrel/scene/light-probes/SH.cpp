/*
 * Evaluates nine spherical-harmonic basis functions, damps their coefficients and packs them for
 * the shaders. One coefficient order ties the functions, the factors and the packing together: the
 * constant, then y, z, x, then the five quadratic terms. A change to that order has to be made in
 * all of them.
 */
#include "kestrel/scene/light-probes/SH.h"

#include "kestrel/core/data/TypedArray.h"

namespace ks::gi {

const std::vector<SH::BasisFunction>& SH::getBasisFunctions() {
    static const std::vector<BasisFunction> basis = {
        [](const Vec3& /*v*/) { return 0.282095F; },
        [](const Vec3& v) { return 0.488603F * v.y; },
        [](const Vec3& v) { return 0.488603F * v.z; },
        [](const Vec3& v) { return 0.488603F * v.x; },
        [](const Vec3& v) { return 1.09255F * v.x * v.y; },
        [](const Vec3& v) { return 1.09255F * v.y * v.z; },
        [](const Vec3& v) { return 0.946175F * (v.z * v.z - 1.0F / 3.0F); },
        [](const Vec3& v) { return 1.09255F * v.x * v.z; },
        [](const Vec3& v) { return 0.546274F * (v.x * v.x - v.y * v.y); },
    };
    return basis;
}

// Indexed like getBasisFunctions, whose constants these follow: 0.488603 / pi gives 0.155527.
const std::vector<float>& SH::getNormalizationFactors() {
    static const std::vector<float> factors = {0.0897936F, 0.155527F, 0.155527F,
                                               0.155527F,  0.347769F, 0.347769F,
                                               0.301177F,  0.347769F, 0.173884F};
    return factors;
}

void SH::updateUBOData(float* data, size_t length, int32_t offset,
                       const std::vector<Vec3>& coefficients) {
    if (!data || offset < 0 || coefficients.size() < COEFFICIENT_COUNT) return;
    const auto start = static_cast<size_t>(offset);
    // Testing start first keeps the unsigned subtraction from wrapping, and subtracting avoids an
    // overflow in start + 28. With length 30, offset 2 fits and offset 3 does not.
    if (start > length || length - start < UBO_FLOAT_COUNT) return;
    const std::vector<float>& k = getNormalizationFactors();
    const std::vector<Vec3>& c = coefficients;
    float* out = data + start;
    const auto channel = [](const Vec3& v, int ch) {
        return ch == 0 ? v.x : (ch == 1 ? v.y : v.z);
    };
    for (int ch = 0; ch < 3; ++ch) {
        // Linear terms in x, y, z order; the constant last, with basis 6's -1/3 folded in.
        float* linear = out + ch * 4;
        // Coefficients 1 to 3 are stored as y, z, x, hence the indices 3, 1, 2.
        linear[0] = channel(c[3], ch) * k[3];
        linear[1] = channel(c[1], ch) * k[1];
        linear[2] = channel(c[2], ch) * k[2];
        // Basis 6 is z^2 - 1/3, so its constant part moves here and the quadratic term can use
        // plain z^2. With c0 = 1 and c6 = 0.3 this gives 0.0897936 - 0.0301177 = 0.0596759.
        linear[3] = channel(c[0], ch) * k[0] - channel(c[6], ch) * k[6] / 3.0F;
        float* quadratic = out + 12 + ch * 4;
        quadratic[0] = channel(c[4], ch) * k[4];
        quadratic[1] = channel(c[5], ch) * k[5];
        quadratic[2] = channel(c[6], ch) * k[6];
        quadratic[3] = channel(c[7], ch) * k[7];
    }
    // The x^2 - y^2 term takes one float per channel, so the three channels share the last vec4.
    out[24] = c[8].x * k[8];
    out[25] = c[8].y * k[8];
    out[26] = c[8].z * k[8];
    out[27] = 0.0F;
}

// The offset counts floats, not bytes.
void SH::updateUBOData(Float32Array& data, int32_t offset, const std::vector<Vec3>& coefficients) {
    updateUBOData(reinterpret_cast<float*>(data.data()), data.length(), offset, coefficients);
}

// Works in place, so a second call damps again. With lambda 0.01 band 0 keeps its value, band 1 is
// scaled by 1 / 1.04 and band 2 by 1 / 1.36.
void SH::reduceRinging(std::vector<Vec3>& coefficients, float lambda) {
    if (lambda == 0.0F) return;
    for (size_t i = 0; i < coefficients.size() && i < COEFFICIENT_COUNT; ++i) {
        const float band = i == 0 ? 0.0F : (i < 4 ? 1.0F : 2.0F);
        const float scale = 1.0F / (1.0F + lambda * band * band * (band + 1.0F) * (band + 1.0F));
        Vec3& v = coefficients[i];
        v.set(v.x * scale, v.y * scale, v.z * scale);
    }
}

} // namespace ks::gi
