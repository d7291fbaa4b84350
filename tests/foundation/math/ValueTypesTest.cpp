/*
 * Pins down the behaviour of the math value types with fixed inputs: half-float widening,
 * interpolation, packed colours, the Vec4 hash, and Vec3 arithmetic with its matrix and quaternion
 * transforms. Results that must match exactly are compared with EXPECT_EQ, and those that may
 * round with EXPECT_FLOAT_EQ or EXPECT_NEAR. The tests share only constants, so they can run in
 * any order.
 */
#include "kestrel/foundation/math/Color.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/MathBase.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <unordered_map>

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

struct HalfCase {
    uint16_t bits;
    float expected;
    const char* what;
};
// A half has 1 sign bit, 5 exponent bits with a bias of 15, and 10 fraction bits. For 0x3555 the
// exponent field is 13 and the fraction 341, giving 2^-2 * (1 + 341/1024), about 0.33325. An
// exponent field of 0 means a subnormal without the implicit one, so 0x03FF is 1023 * 2^-24.
constexpr HalfCase HALF_CASES[] = {
    {0x0000, 0.0F, "zero"},
    {0x8000, -0.0F, "negative zero"},
    {0x3C00, 1.0F, "one"},
    {0xBC00, -1.0F, "minus one"},
    {0x7BFF, 65504.0F, "max finite"},
    {0xFBFF, -65504.0F, "min finite"},
    {0x0400, 0x1p-14F, "min normal"},
    {0x3555, 0x1.554p-2F, "about a third"},
    {0x0001, 0x1p-24F, "min subnormal"},
    {0x03FF, 0x3FFp-24F, "max subnormal"},
    {0x8001, -0x1p-24F, "negative subnormal"},
    {0x7C00, INF, "infinity"},
    {0xFC00, -INF, "negative infinity"},
};

TEST(HalfToFloat, WidensExactly) {
    for (const HalfCase& c : HALF_CASES) {
        SCOPED_TRACE(c.what);
        // Bits, not values: -0.0 must not pass for 0.0.
        EXPECT_EQ(std::bit_cast<uint32_t>(ks::halfToFloat(c.bits)),
                  std::bit_cast<uint32_t>(c.expected));
    }
}

TEST(HalfToFloat, NaNKeepsSignAndStaysNaN) {
    // An exponent of all ones with a nonzero fraction is NaN. 0x7C01 is one bit away from
    // infinity, so it catches a conversion that drops low fraction bits, and 0xFE00 is the one
    // case with the sign set. The payload is not compared.
    for (uint16_t bits : {uint16_t{0x7C01}, uint16_t{0x7E00}, uint16_t{0x7FFF}, uint16_t{0xFE00}}) {
        SCOPED_TRACE(bits);
        const float f = ks::halfToFloat(bits);
        EXPECT_TRUE(std::isnan(f));
        EXPECT_EQ(std::signbit(f), (bits & 0x8000U) != 0);
    }
}

TEST(Lerp, EndpointsAreExact) {
    const float a = 0.1F;
    const float b = 7.3F;
    // Exact equality is intended: computing a + (b - a) * t can miss b at t = 1, because b - a is
    // rounded first.
    EXPECT_EQ(ks::lerp(a, b, 0.0F), a);
    EXPECT_EQ(ks::lerp(a, b, 1.0F), b);
    EXPECT_FLOAT_EQ(ks::lerp(2.0F, 4.0F, 0.25F), 2.5F);
}

TEST(Color, Constructors) {
    // The lowest byte is the first channel, so 0x80402010 unpacks to 0x10, 0x20, 0x40, 0x80.
    const ks::Color packed(0x80402010U);
    EXPECT_EQ(packed, ks::Color(0x10, 0x20, 0x40, 0x80));

    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(ks::Color(bytes), ks::Color(1, 2, 3, 4));
    EXPECT_EQ(ks::Color(), ks::Color(0, 0, 0, 0));

    // c2 - c1 per channel, modulo 256.
    const ks::Color diff(ks::Color(10, 0, 200, 1), ks::Color(5, 0, 100, 0));
    // 5 - 10 = -5 wraps to 251, 100 - 200 = -100 to 156, and 0 - 1 to 255; clamping would give 0
    // for all three.
    EXPECT_EQ(diff, ks::Color(251, 0, 156, 255));

    static_assert(sizeof(ks::Color) == 4);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&packed)[0], 0x10);
}

TEST(Color, ToVec4) {
    // Channels are divided by 255, not 256, so that 255 reaches exactly 1; 51 / 255 = 0.2 and 102
    // / 255 = 0.4.
    const ks::Vec4 v = ks::Color(255, 0, 51, 102).toVec4();
    EXPECT_FLOAT_EQ(v.x, 1.0F);
    EXPECT_FLOAT_EQ(v.y, 0.0F);
    EXPECT_FLOAT_EQ(v.z, 0.2F);
    EXPECT_FLOAT_EQ(v.w, 0.4F);
}

TEST(Vec4Hasher, PinnedValues) {
    // Values worked out independently from the hash definition.
    const ks::Vec4Hasher hasher;
    EXPECT_EQ(hasher(ks::Vec4(0, 0, 0, 0)), 0xA9737B56U);
    EXPECT_EQ(hasher(ks::Vec4(0, 0, 1280, 720)), 0xD417A683U);
    EXPECT_EQ(hasher(ks::Vec4(0.5F, 0.25F, 0.5F, 0.75F)), 0x473CB8E3U);
}

TEST(Vec4Hasher, NegativeZeroFindsTheSameKey) {
    // -0.0 and 0.0 compare equal, so a cache keyed on viewports must find either.
    std::unordered_map<ks::Vec4, int, ks::Vec4Hasher> cache;
    // An unordered_map requires equal keys to hash equally. The two zeros differ in their sign
    // bit, so a hash over the raw bits would break that rule.
    cache[ks::Vec4(0.0F, 0.0F, 1.0F, 1.0F)] = 7;
    const auto it = cache.find(ks::Vec4(-0.0F, -0.0F, 1.0F, 1.0F));
    ASSERT_NE(it, cache.end());
    EXPECT_EQ(it->second, 7);
}

TEST(Vec3, NormalizeLeavesZeroAlone) {
    ks::Vec3 zero;
    // A zero vector has no direction, and dividing by its length would turn each component into
    // NaN.
    zero.normalize();
    EXPECT_EQ(zero, ks::Vec3(0, 0, 0));
    EXPECT_EQ(ks::Vec3().getNormalized(), ks::Vec3(0, 0, 0));

    const ks::Vec3 n = ks::Vec3(3, 0, 4).getNormalized();
    EXPECT_FLOAT_EQ(n.x, 0.6F);
    EXPECT_FLOAT_EQ(n.z, 0.8F);
}

TEST(Vec3, BasicOperations) {
    ks::Vec3 out;
    ks::Vec3::cross(ks::Vec3(1, 0, 0), ks::Vec3(0, 1, 0), out);
    EXPECT_EQ(out, ks::Vec3(0, 0, 1));
    ks::Vec3 a(1, 2, 3);
    // The result is (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4). If x were stored before y is computed, y
    // would read the new -3 and come out as 12 + 18 = 30.
    ks::Vec3::cross(a, ks::Vec3(4, 5, 6), a); // output aliasing an input
    EXPECT_EQ(a, ks::Vec3(-3, 6, -3));

    EXPECT_FLOAT_EQ(ks::Vec3::dot(ks::Vec3(1, 2, 3), ks::Vec3(4, 5, 6)), 32.0F);
    EXPECT_FLOAT_EQ(ks::Vec3(1, 2, 3).dot(ks::Vec3(1, 1, 1)), 6.0F);
    EXPECT_FLOAT_EQ(ks::Vec3::distance(ks::Vec3(1, 1, 1), ks::Vec3(4, 5, 1)), 5.0F);
    EXPECT_FLOAT_EQ(ks::Vec3::squaredDistance(ks::Vec3(1, 1, 1), ks::Vec3(4, 5, 1)), 25.0F);
    // The two-point constructor gives second minus first: (4 - 1, 5 - 1, 1 - 1).
    EXPECT_EQ(ks::Vec3(ks::Vec3(1, 1, 1), ks::Vec3(4, 5, 1)), ks::Vec3(3, 4, 0));

    ks::Vec3::add(ks::Vec3(1, 2, 3), ks::Vec3(1, 1, 1), out);
    EXPECT_EQ(out, ks::Vec3(2, 3, 4));
    ks::Vec3::subtract(ks::Vec3(1, 2, 3), ks::Vec3(1, 1, 1), out);
    EXPECT_EQ(out, ks::Vec3(0, 1, 2));
}

TEST(Vec3, MinMaxPreferNumbersOverNaN) {
    ks::Vec3 lo;
    ks::Vec3 hi;
    // Comparisons with NaN are false, so a plain a < b ? a : b depends on which side the NaN is.
    // Here x has it on the left and y on the right, covering both sides.
    ks::Vec3::min(ks::Vec3(NaN, 1, 5), ks::Vec3(2, NaN, -5), lo);
    ks::Vec3::max(ks::Vec3(NaN, 1, 5), ks::Vec3(2, NaN, -5), hi);
    EXPECT_EQ(lo, ks::Vec3(2, 1, -5));
    EXPECT_EQ(hi, ks::Vec3(2, 1, 5));
}

TEST(Vec3, TransformMat4DividesByWUnlessAboutZero) {
    ks::Mat4 translate;
    translate.translate(1, 2, 3);
    ks::Vec3 p;
    ks::Vec3::transformMat4(ks::Vec3(1, 1, 1), translate, p);
    EXPECT_EQ(p, ks::Vec3(2, 3, 4));

    // w = 2 for every point: divided.
    ks::Mat4 half;
    // Only this element changes, so the test relies on a default Mat4 being the identity.
    half.m[15] = 2.0F;
    ks::Vec3::transformMat4(ks::Vec3(2, 4, 6), half, p);
    EXPECT_EQ(p, ks::Vec3(1, 2, 3));

    // w = 0: left undivided instead of blowing up.
    ks::Mat4 zeroW;
    zeroW.m[15] = 0.0F;
    ks::Vec3::transformMat4(ks::Vec3(2, 4, 6), zeroW, p);
    EXPECT_EQ(p, ks::Vec3(2, 4, 6));

    // Member form writes into this.
    ks::Vec3 q(9, 9, 9);
    q.transformMat4(ks::Vec3(1, 1, 1), translate);
    EXPECT_EQ(q, ks::Vec3(2, 3, 4));
}

TEST(Vec3, TransformQuatAndInverseRTS) {
    const ks::Quaternion rotZ(ks::Vec3(0, 0, 5), std::numbers::pi_v<float> / 2); // axis normalized
    ks::Vec3 v(1, 0, 0);
    v.transformQuat(rotZ);
    EXPECT_NEAR(v.x, 0.0F, 1e-6F);
    EXPECT_NEAR(v.y, 1.0F, 1e-6F);
    EXPECT_NEAR(v.z, 0.0F, 1e-6F);

    const ks::Vec3 t(1, -2, 3);
    const ks::Vec3 s(2, 4, 0.5F);
    ks::Mat4 rts;
    ks::Mat4::fromRTS(rotZ, t, s, rts);
    ks::Vec3 world;
    // Scaling gives (1, 1, -1), the quarter turn (-1, 1, -1) and the translation (0, -1, 2). The
    // inverse has to undo these in reverse order; the unequal scales make a wrong order visible.
    ks::Vec3::transformMat4(ks::Vec3(0.5F, 0.25F, -2), rts, world);
    ks::Vec3 local;
    ks::Vec3::transformInverseRTS(world, rotZ, t, s, local);
    EXPECT_NEAR(local.x, 0.5F, 1e-5F);
    EXPECT_NEAR(local.y, 0.25F, 1e-5F);
    EXPECT_NEAR(local.z, -2.0F, 1e-5F);
}

} // namespace
