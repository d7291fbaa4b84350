/*
 * Pins the numeric results of the small maths helpers, the interpolation curves and the two vertex
 * effects. Expected values are either worked out from the formula or, where random numbers are
 * involved, given as a range or recomputed from the same seed. The swirl test joins the parts: a
 * curve fades the effect's angle, and the effect takes its centre from a skeleton's position when
 * begin is called.
 */
#include "kestrel/editor-support/spine/Interpolation.h"
#include "kestrel/editor-support/spine/MathUtil.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/VertexEffect.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace spine;

TEST(SpineMathUtil, SmallFunctionsAsPinned) {
    EXPECT_EQ(MathUtil::clamp(5, 0, 1), 1);
    EXPECT_EQ(MathUtil::clamp(-1, 0, 1), 0);
    // Neither comparison with a limit is true for a NaN, so it passes through unclamped.
    EXPECT_TRUE(std::isnan(MathUtil::clamp(NAN, 0, 1)));
    EXPECT_EQ(MathUtil::signum(-0.0f), 0);
    EXPECT_EQ(MathUtil::signum(NAN), 0);
    EXPECT_EQ(MathUtil::signum(-3), -1);
    // isNan answers true for this one bit pattern only: another payload or a set sign bit gives
    // false.
    EXPECT_TRUE(MathUtil::isNan(std::bit_cast<float>(0x7FC00000u)));
    EXPECT_FALSE(MathUtil::isNan(std::bit_cast<float>(0x7FC00001u)));
    EXPECT_FALSE(MathUtil::isNan(std::bit_cast<float>(0xFFC00000u)));
    EXPECT_EQ(MathUtil::ipow(3, 4), 81u);
    EXPECT_EQ(MathUtil::ipow(2, 0), 1u);
    EXPECT_EQ(MathUtil::ipow(2, 64), 0u); // modulo 2^64
    // Compared as bits, so a constant that is off by a single rounding step is noticed.
    EXPECT_EQ(std::bit_cast<uint32_t>(DEG_RAD), 0x3C8EFA35u);
    // The remainder takes the sign of the dividend: -7 = -2 * 3 - 1.
    EXPECT_EQ(MathUtil::fmod(-7, 3), -1);

    // Triangular samples stay within [min, max] and follow rand().
    std::srand(7);
    for (int i = 0; i < 1000; ++i) {
        const float v = MathUtil::randomTriangular(-5, 5);
        EXPECT_GE(v, -5);
        EXPECT_LE(v, 5);
    }
    std::srand(11);
    const float u = float(std::rand()) / 2147483648.0f;
    // Seeding again with the same value makes randomTriangular draw the very number that u was
    // made from; another rand() call in between would break the match.
    std::srand(11);
    // The inverse of a triangular distribution from -1 to 1 with its peak at 0, where u = 0.5
    // falls. For example, u = 0.125 gives -1 + sqrt(0.25) = -0.5.
    const float expected =
        u <= 0.5f ? -1 + std::sqrt(1 * (2 * u)) : 1 - std::sqrt(1 * (2 * (1 - u)));
    EXPECT_FLOAT_EQ(MathUtil::randomTriangular(-1, 1, 0), expected);
}

TEST(SpineInterpolation, PowerCurves) {
    PowInterpolation pow2(2);
    // The curve eases in and out in two mirrored halves: 0.25 gives (2 * 0.25)^2 / 2 = 0.125, and
    // 0.75 gives 1 - 0.125 = 0.875.
    EXPECT_FLOAT_EQ(pow2.apply(0.25f), 0.125f);
    EXPECT_FLOAT_EQ(pow2.apply(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(pow2.apply(0.75f), 0.875f);
    PowInterpolation pow3(3);
    // An odd power keeps the minus sign in the second half where an even one loses it, so both are
    // tried: 1 - 0.5^3 / 2 = 0.9375.
    EXPECT_FLOAT_EQ(pow3.apply(0.75f), 0.9375f);
    PowOutInterpolation out2(2);
    EXPECT_FLOAT_EQ(out2.apply(0.5f), 0.75f);
    // Goes 0.75 of the way from 10 to 20.
    EXPECT_FLOAT_EQ(out2.interpolate(10, 20, 0.5f), 17.5f);
    EXPECT_STREQ(pow2.getRTTI().getClassName(), "PowInterpolation");
    EXPECT_STREQ(out2.getRTTI().getParent()->getClassName(), "Interpolation");
}

TEST(SpineVertexEffect, JitterStaysWithinItsRange) {
    JitterVertexEffect still(0, 0);
    float x = 3, y = 4;
    still.transform(x, y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    // With no range in x and 5 in y, the point may move only up and down, between 4 - 5 and 4 + 5.
    JitterVertexEffect vertical(0, 5);
    for (int i = 0; i < 200; ++i) {
        x = 3;
        y = 4;
        vertical.transform(x, y);
        EXPECT_EQ(x, 3);
        EXPECT_GE(y, -1);
        EXPECT_LE(y, 9);
    }
    EXPECT_STREQ(vertical.getRTTI().getParent()->getClassName(), "VertexEffect");
}

TEST(SpineVertexEffect, SwirlTurnsByTheFadedAngle) {
    kstest::spine::SkeletonBuilder b;
    b.bone("root");
    Skeleton skeleton(&b.data());
    skeleton.setPosition(100, 0);
    struct Case {
        Interpolation* curve;
        float turn;
    };
    PowInterpolation pow2(2);
    PowOutInterpolation out2(2);
    // A point half way to the radius of 100 gets the curve's value at 0.5 as its share of the 90
    // degrees: 0.5 gives 45 degrees, PI / 4, and 0.75 gives 67.5, 3 * PI / 8.
    for (Case c : {Case{&pow2, PI / 4}, Case{&out2, 3 * PI / 8}}) {
        SwirlVertexEffect swirl(100, *c.curve);
        swirl.setAngle(90);
        // The angle is set in degrees but kept and returned in radians.
        EXPECT_NEAR(swirl.getAngle(), 1.5707964f, 1e-6);
        swirl.setCenterX(10);
        // begin adds the skeleton's position to the centre, 100 + 10 = 110, so it has to come
        // after setCenterX and before the first transform.
        swirl.begin(skeleton);
        EXPECT_EQ(swirl.getWorldX(), 110);
        float x = 160, y = 0; // 50 from the centre
        swirl.transform(x, y);
        EXPECT_NEAR(x, 110 + 50 * std::cos(c.turn), 1e-3);
        EXPECT_NEAR(y, 50 * std::sin(c.turn), 1e-3);
        x = 210;
        y = 0; // at the radius: unchanged
        swirl.transform(x, y);
        EXPECT_EQ(x, 210);
        x = 110;
        swirl.transform(x, y); // the centre itself
        EXPECT_EQ(x, 110);
        EXPECT_EQ(y, 0);
        swirl.end();
    }
}
