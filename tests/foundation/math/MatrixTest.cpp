/*
 * Checks Mat4 and Mat3 arithmetic, inversion, decomposition and the projection builders against
 * values worked out by hand. Matrices are column-major: element (row, column) sits at column * 4 +
 * row, which puts translation in m[12] to m[14], and a product A * B applies B first. Many
 * functions write to an output argument that may also be an input, so aliasing is checked by
 * comparing with a separate result. Failure handling differs by type: Mat4 leaves a matrix it
 * cannot invert as it was, while Mat3 turns it into zeros.
 */
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/foundation/math/Vec4.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <string>

namespace {

// A general invertible matrix (no special structure).
const ks::Mat4 GENERAL(2, 1, 0, 0.5F, -1, 3, 1, 0, 0.5F, 0, 4, 1, 1, 2, 3, 1);

// A tolerance of zero demands equal elements, which the comparison of inverse and inverted uses.
void expectNear(const ks::Mat4& a, const ks::Mat4& b, float tol = 1e-5F) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

ks::Mat4 product(const ks::Mat4& a, const ks::Mat4& b) {
    ks::Mat4 out;
    ks::Mat4::multiply(a, b, out);
    return out;
}

// The text keeps its log prefix, so callers search it for a line instead of comparing the whole.
std::string captureLog(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

TEST(Mat4, MultiplyIsColumnMajorAndMayAlias) {
    ks::Mat4 t;
    t.m[12] = 5; // translate x by 5
    ks::Mat4 s;
    s.m[0] = 2; // scale x by 2
    // T * S maps x to 2x + 5.
    ks::Vec3 p;
    // The scale acts first: 2 * 1 + 5 = 7. The opposite order would give 2 * (1 + 5) = 12.
    ks::Vec3::transformMat4(ks::Vec3(1, 0, 0), product(t, s), p);
    EXPECT_EQ(p.x, 7.0F);

    const ks::Mat4 expected = product(GENERAL, GENERAL);
    ks::Mat4 aliased = GENERAL;
    // Both inputs are also the output, so an element written before the inputs are fully read
    // would spoil later sums. The arithmetic is the same, hence the exact comparison.
    ks::Mat4::multiply(aliased, aliased, aliased);
    EXPECT_EQ(aliased, expected);
    ks::Mat4 member = GENERAL;
    member.multiply(member);
    EXPECT_EQ(member, expected);
}

TEST(Mat4, ScaleAndTranslateMultiplyOnTheRight) {
    ks::Mat4 m = GENERAL;
    // Multiplying on the right scales the first three columns and leaves the translation column
    // alone; on the left it would scale rows, translation included.
    m.scale(2, 3, 4);
    ks::Mat4 s;
    s.m[0] = 2;
    s.m[5] = 3;
    s.m[10] = 4;
    expectNear(m, product(GENERAL, s));

    ks::Mat4 byVec = GENERAL;
    byVec.scale(ks::Vec3(2, 3, 4));
    EXPECT_EQ(byVec, m);

    m = GENERAL;
    // The offset passes through the existing matrix instead of being added as it is: m[12] becomes
    // 2 * 1 + (-1) * (-2) + 0.5 * 3 + 1 = 6.5.
    m.translate(1, -2, 3);
    ks::Mat4 t;
    t.m[12] = 1;
    t.m[13] = -2;
    t.m[14] = 3;
    expectNear(m, product(GENERAL, t));
}

TEST(Mat4, TransposeAndTransformVec4) {
    ks::Mat4 t;
    ks::Mat4::transpose(GENERAL, t);
    EXPECT_EQ(t.m[1], GENERAL.m[4]);
    EXPECT_EQ(t.m[14], GENERAL.m[11]);
    t.transpose();
    EXPECT_EQ(t, GENERAL);
    ks::Mat4 aliased = GENERAL;
    // An in-place transpose has to swap pairs. Plain copying would lose one half and leave a
    // symmetric matrix, which the second transpose could not restore.
    ks::Mat4::transpose(aliased, aliased);
    aliased.transpose();
    EXPECT_EQ(aliased, GENERAL);

    ks::Vec4 v(1, 2, 3, 1);
    // The vector is both input and output, so its old components are needed until the last sum is
    // done. The resulting w of 4.5 is kept, with no division by it.
    GENERAL.transformVec4(v);
    EXPECT_EQ(v, ks::Vec4(2 - 2 + 1.5F + 1, 1 + 6 + 0 + 2, 0 + 2 + 12 + 3, 0.5F + 0 + 3 + 1));
}

TEST(Mat4, DeterminantAndInverse) {
    ks::Mat4 diag;
    diag.m[0] = 2;
    diag.m[5] = 3;
    diag.m[10] = 4;
    EXPECT_FLOAT_EQ(diag.determinant(), 24.0F);

    ks::Mat4 inv = GENERAL;
    // The rest is meaningless without an inverse, so a refusal ends the test here.
    ASSERT_TRUE(inv.inverse());
    expectNear(product(GENERAL, inv), ks::Mat4());
    expectNear(GENERAL.inverted(), inv, 0.0F);
}

TEST(Mat4, InverseRefusesNearSingular) {
    struct Case {
        float scale;
        bool invertible;
    };
    // The bound is 2e-37 on |determinant|: 1e-38 is refused, 1e-36 inverted.
    for (const Case c : {Case{1e-38F, false}, Case{-1e-38F, false}, Case{0.0F, false},
                         Case{1e-36F, true}, Case{-1e-36F, true}}) {
        SCOPED_TRACE(c.scale);
        ks::Mat4 m;
        // In an otherwise identity matrix this entry is the determinant, and the translation below
        // does not alter it. Negative cases show that the bound applies to the magnitude.
        m.m[0] = c.scale;
        m.m[12] = 3;
        const ks::Mat4 before = m;
        EXPECT_EQ(m.inverse(), c.invertible);
        if (c.invertible) {
            EXPECT_FLOAT_EQ(m.m[0], 1.0F / c.scale);
        } else {
            EXPECT_EQ(m, before);
            // inverted hands back an unchanged copy on refusal and gives no sign of it; only the
            // return value of inverse tells the caller.
            EXPECT_EQ(before.inverted(), before);
        }
    }
}

TEST(Mat4, InverseTranspose) {
    ks::Mat4 scaled;
    ks::Mat4::fromRTS(ks::Quaternion(), ks::Vec3(7, 8, 9), ks::Vec3(2, 4, 8), scaled);
    // Starting from a full matrix shows that each element is written. The translation (7,8,9) must
    // not leave a trace in the result, which holds just the reciprocal scales 1/2, 1/4 and 1/8.
    ks::Mat4 out(GENERAL);
    ks::Mat4::inverseTranspose(scaled, out);
    ks::Mat4 expected;
    expected.m[0] = 0.5F;
    expected.m[5] = 0.25F;
    expected.m[10] = 0.125F;
    EXPECT_EQ(out, expected);

    // A singular matrix leaves out as it was.
    ks::Mat4 singular;
    singular.m[5] = 0.0F;
    out = GENERAL;
    ks::Mat4::inverseTranspose(singular, out);
    EXPECT_EQ(out, GENERAL);
}

TEST(Mat4, DecomposeRoundTrip) {
    const ks::Quaternion q(ks::Vec3(1, -2, 0.5F), 2.2F);
    ks::Mat4 m;
    ks::Mat4::fromRTS(q, ks::Vec3(1, 2, 3), ks::Vec3(2, 0.5F, 3), m);

    ks::Vec3 s, t;
    ks::Quaternion r;
    ASSERT_TRUE(ks::Mat4::decompose(m, &s, &r, &t));
    EXPECT_EQ(t, ks::Vec3(1, 2, 3));
    EXPECT_NEAR(s.x, 2.0F, 1e-5F);
    EXPECT_NEAR(s.y, 0.5F, 1e-5F);
    EXPECT_NEAR(s.z, 3.0F, 1e-5F);
    // q and -q are the same rotation, so the signs are aligned first. Using w for this works
    // because q.w is cos(1.1), well away from zero.
    const float sign = r.w * q.w < 0 ? -1.0F : 1.0F;
    EXPECT_NEAR(r.x, sign * q.x, 1e-5F);
    EXPECT_NEAR(r.y, sign * q.y, 1e-5F);
    EXPECT_NEAR(r.z, sign * q.z, 1e-5F);
    EXPECT_NEAR(r.w, sign * q.w, 1e-5F);

    ks::Quaternion r2;
    ks::Vec3 t2, s2;
    // The output order differs: decompose takes scale, rotation, translation, but toRTS takes
    // rotation, translation, scale. Scale and translation have the same type, so a mix-up would
    // still compile.
    EXPECT_TRUE(ks::Mat4::toRTS(m, &r2, &t2, &s2));
    EXPECT_EQ(r2, r);
    EXPECT_EQ(s2, s);
    ks::Quaternion r3;
    EXPECT_TRUE(ks::Mat4::getRotation(m, &r3));
    EXPECT_EQ(r3, r);

    // Every output is optional.
    EXPECT_TRUE(ks::Mat4::decompose(m, nullptr, nullptr, nullptr));
    EXPECT_TRUE(ks::Mat4::decompose(m, &s, nullptr, nullptr));
}

TEST(Mat4, DecomposeMirroredAndDegenerate) {
    ks::Mat4 mirrored;
    mirrored.m[0] = -2;
    ks::Vec3 s;
    ks::Quaternion r;
    // A rotation cannot mirror, so the minus sign is reported in the scale and the rotation stays
    // the identity.
    EXPECT_TRUE(ks::Mat4::decompose(mirrored, &s, &r, nullptr));
    EXPECT_EQ(s, ks::Vec3(-2, 1, 1));
    EXPECT_EQ(r, ks::Quaternion());

    ks::Mat4 flat;
    flat.m[4] = flat.m[5] = flat.m[6] = 0.0F; // zero Y column
    flat.m[0] = 3;
    // Junk values show that a failed decompose overwrites the rotation with the identity. A zero
    // column has no direction to take a rotation from.
    r.set(1, 2, 3, 4);
    EXPECT_FALSE(ks::Mat4::decompose(flat, &s, &r, nullptr));
    EXPECT_EQ(r, ks::Quaternion());
    EXPECT_EQ(s, ks::Vec3(3, 0, 1)); // scale still reported
}

TEST(Mat4, PerspectiveProjection) {
    ks::Mat4 m;
    // A 90 degree vertical fov gives f = 1 / tan(45) = 1, so x = f / aspect = 0.5. With near 1 and
    // far 3, m[10] = -(3 + 1) / (3 - 1) = -2 and m[14] = -2 * 3 * 1 / (3 - 1) = -3. Check: z = -1
    // gives (2 - 3) / 1 = -1, and z = -3 gives (6 - 3) / 3 = 1.
    ks::Mat4::createPerspective(std::numbers::pi_v<float> / 2, 2, 1, 3, true, -1, 1, 0, m);
    EXPECT_FLOAT_EQ(m.m[0], 0.5F);
    EXPECT_FLOAT_EQ(m.m[5], 1.0F);
    EXPECT_FLOAT_EQ(m.m[10], -2.0F);
    EXPECT_FLOAT_EQ(m.m[14], -3.0F);
    EXPECT_EQ(m.m[11], -1.0F);
    EXPECT_EQ(m.m[15], 0.0F);
    for (int i : {2, 3, 6, 7, 8, 9, 12, 13}) EXPECT_EQ(m.m[i], 0.0F) << i;

    // Horizontal fov, minClipZ 0, flipped Y: x = f, y = -f * aspect.
    ks::Mat4::createPerspective(std::numbers::pi_v<float> / 2, 2, 1, 3, false, 0, -1, 0, m);
    EXPECT_FLOAT_EQ(m.m[0], 1.0F);
    EXPECT_FLOAT_EQ(m.m[5], -2.0F);
    // Depth now runs from 0 to 1: z = -1 gives 1.5 - 1.5 = 0, and z = -3 gives (4.5 - 1.5) / 3 =
    // 1.
    EXPECT_FLOAT_EQ(m.m[10], -1.5F);
    EXPECT_FLOAT_EQ(m.m[14], -1.5F);
}

TEST(Mat4, PreTransformTable) {
    // Rows (a, b, c, d): m[0] = a*x, m[1] = b*x, m[4] = c*y, m[5] = d*y.
    constexpr float ROWS[4][4] = {{1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
    ks::Mat4 base;
    ks::Mat4::createPerspective(1.0F, 1.5F, 0.1F, 100, true, 0, 1, 0, base);
    const float x = base.m[0];
    const float y = base.m[5];
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE(o);
        ks::Mat4 m;
        ks::Mat4::createPerspective(1.0F, 1.5F, 0.1F, 100, true, 0, 1, o, m);
        EXPECT_EQ(m.m[0], ROWS[o][0] * x);
        EXPECT_EQ(m.m[1], ROWS[o][1] * x);
        EXPECT_EQ(m.m[4], ROWS[o][2] * y);
        EXPECT_EQ(m.m[5], ROWS[o][3] * y);
        EXPECT_EQ(m.m[10], base.m[10]);
        EXPECT_EQ(m.m[14], base.m[14]);
    }
}

TEST(Mat4, OrthographicProjection) {
    ks::Mat4 m;
    // Width is 4 and height 6, so the scales are 2/4 and 2/6. The off-centre bounds give the
    // offsets -(3 - 1)/4 and -(4 - 2)/6; depth gives -2/4 and -(5 + 1)/4.
    ks::Mat4::createOrthographic(-1, 3, -2, 4, 1, 5, -1, 1, 0, m);
    EXPECT_FLOAT_EQ(m.m[0], 0.5F);
    EXPECT_FLOAT_EQ(m.m[5], 1.0F / 3);
    EXPECT_FLOAT_EQ(m.m[10], -0.5F);
    EXPECT_FLOAT_EQ(m.m[12], -0.5F);
    EXPECT_FLOAT_EQ(m.m[13], -1.0F / 3);
    EXPECT_FLOAT_EQ(m.m[14], -1.5F);
    EXPECT_EQ(m.m[15], 1.0F);
    // (left, bottom, -near) lands on the clip corner (-1, -1, -1).
    ks::Vec3 p;
    ks::Vec3::transformMat4(ks::Vec3(-1, -2, -1), m, p);
    EXPECT_NEAR(p.x, -1.0F, 1e-6F);
    EXPECT_NEAR(p.y, -1.0F, 1e-6F);
    EXPECT_NEAR(p.z, -1.0F, 1e-6F);

    // Half a turn negates x and y, translation included.
    ks::Mat4 turned;
    ks::Mat4::createOrthographic(-1, 3, -2, 4, 1, 5, -1, 1, 2, turned);
    for (int i = 0; i < 16; ++i) {
        const bool negated = i == 0 || i == 5 || i == 12 || i == 13;
        EXPECT_EQ(turned.m[i], negated ? -m.m[i] : m.m[i]) << i;
    }
}

TEST(Mat4, ProjectionRefusesUnknownOrientation) {
    // These are the nearest values on either side of the valid range 0 to 3.
    for (int32_t orientation : {-1, 4}) {
        ks::Mat4 m = GENERAL;
        const std::string log = captureLog([&] {
            ks::Mat4::createPerspective(1, 1, 1, 2, true, 0, 1, orientation, m);
            ks::Mat4::createOrthographic(-1, 1, -1, 1, 1, 2, 0, 1, orientation, m);
        });
        const std::string line = "[ERROR]: Projection orientation " + std::to_string(orientation) +
                                 " is not 0 to 3: matrix not built.\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        // The second search starts one character after the first match, so it succeeds only if
        // both builders logged the line.
        EXPECT_NE(log.find(line, log.find(line) + 1), std::string::npos) << "once per call";
        EXPECT_EQ(m, GENERAL);
    }
}

TEST(Mat3, InverseMultiplyTranspose) {
    const ks::Mat3 a(2, 1, 0, -1, 3, 1, 0.5F, 0, 4);
    ks::Mat3 inv = a;
    inv.inverse();
    ks::Mat3 id;
    ks::Mat3::multiply(a, inv, id);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(id.m[i], ks::Mat3().m[i], 1e-6F) << i;

    ks::Mat3 aliased = a;
    // The output is also the left operand, so its elements must be read before they are replaced.
    ks::Mat3::multiply(aliased, inv, aliased);
    EXPECT_EQ(aliased, id);

    // The second triple is twice the first, so the determinant is exactly 0. inverse then clears
    // the matrix instead of keeping it, and a caller who needs the old values must save them.
    ks::Mat3 singular(1, 2, 3, 2, 4, 6, 0, 1, 1);
    singular.inverse();
    EXPECT_EQ(singular, ks::Mat3(0, 0, 0, 0, 0, 0, 0, 0, 0));

    ks::Mat3 t = a;
    t.transpose();
    EXPECT_EQ(t, ks::Mat3(2, -1, 0.5F, 1, 3, 0, 0, 1, 4));
}

TEST(Mat3, FromMat4AndQuat) {
    const ks::Mat3 upper(GENERAL);
    // The upper 3x3 part skips elements 3, 7 and 11 as well as the last column.
    EXPECT_EQ(upper, ks::Mat3(2, 1, 0, -1, 3, 1, 0.5F, 0, 4));

    const ks::Quaternion q(ks::Vec3(0, 0, 1), std::numbers::pi_v<float> / 2);
    const ks::Mat3 r(q);
    ks::Vec3 v;
    // A positive quarter turn about Z takes +X to +Y; a transposed rotation matrix would give -Y.
    ks::Vec3::transformMat3(ks::Vec3(1, 0, 0), r, v);
    EXPECT_NEAR(v.x, 0.0F, 1e-6F);
    EXPECT_NEAR(v.y, 1.0F, 1e-6F);

    // Arrays are read in storage order, column by column, so index 13 of the sixteen values lands
    // in m[13].
    const float nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ks::Mat3(nine), ks::Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9));
    const float sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(ks::Mat4(sixteen).m[13], 14.0F);
}

} // namespace
