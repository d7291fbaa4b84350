#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr float HALF_PI = std::numbers::pi_v<float> / 2;

// q and -q are the same rotation.
void expectSameRotation(const ks::Quaternion& a, const ks::Quaternion& b, float tol = 1e-5F) {
    const float sign = (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) < 0.0F ? -1.0F : 1.0F;
    EXPECT_NEAR(a.x, sign * b.x, tol);
    EXPECT_NEAR(a.y, sign * b.y, tol);
    EXPECT_NEAR(a.z, sign * b.z, tol);
    EXPECT_NEAR(a.w, sign * b.w, tol);
}

TEST(Quaternion, IdentityAndZeroHandling) {
    EXPECT_EQ(ks::Quaternion(), ks::Quaternion(0, 0, 0, 1));
    EXPECT_EQ(ks::Quaternion::identity(), ks::Quaternion(0, 0, 0, 1));
    EXPECT_EQ(&ks::Quaternion::identity(), &ks::Quaternion::identity());

    // A zero quaternion stays zero: it does not turn into the identity.
    ks::Quaternion q(0, 0, 0, 0);
    q.normalize();
    EXPECT_EQ(q, ks::Quaternion(0, 0, 0, 0));
    q.inverse();
    EXPECT_EQ(q, ks::Quaternion(0, 0, 0, 0));

    ks::Quaternion r(0, 0, 3, 4);
    r.normalize();
    EXPECT_FLOAT_EQ(r.z, 0.6F);
    EXPECT_FLOAT_EQ(r.w, 0.8F);
    ks::Quaternion inv(0, 0, 2, 0);
    inv.inverse();
    EXPECT_EQ(inv, ks::Quaternion(0, 0, -0.5F, 0));
    EXPECT_EQ(ks::Quaternion(1, 2, 3, 4).getConjugated(), ks::Quaternion(-1, -2, -3, 4));
}

TEST(Quaternion, MultiplyComposesRotations) {
    // i * j = k.
    ks::Quaternion i(1, 0, 0, 0);
    i.multiply(ks::Quaternion(0, 1, 0, 0));
    EXPECT_EQ(i, ks::Quaternion(0, 0, 1, 0));

    // Two quarter turns about Z make a half turn.
    ks::Quaternion q;
    ks::Quaternion::fromAngleZ(90, q);
    ks::Quaternion twice = q;
    twice.multiply(q);
    expectSameRotation(twice, ks::Quaternion(0, 0, 1, 0));

    // this * q applies q first.
    ks::Quaternion aboutX(ks::Vec3(1, 0, 0), HALF_PI);
    const ks::Quaternion aboutZ(ks::Vec3(0, 0, 1), HALF_PI);
    aboutX.multiply(aboutZ);
    ks::Vec3 v(1, 0, 0);
    v.transformQuat(aboutX); // x -> y (Z turn) -> z (X turn)
    EXPECT_NEAR(v.x, 0.0F, 1e-6F);
    EXPECT_NEAR(v.y, 0.0F, 1e-6F);
    EXPECT_NEAR(v.z, 1.0F, 1e-6F);
}

TEST(Quaternion, EulerRoundTrip) {
    struct Case {
        float x, y, z;
    };
    for (const Case c : {Case{30, 40, 50}, Case{-10, 170, 20}, Case{0, 0, -45}, Case{89, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        ks::Quaternion q;
        ks::Quaternion::fromEuler(c.x, c.y, c.z, q);
        ks::Vec3 e;
        ks::Quaternion::toEuler(q, false, e);
        EXPECT_NEAR(e.x, c.x, 1e-3F);
        EXPECT_NEAR(e.y, c.y, 1e-3F);
        EXPECT_NEAR(e.z, c.z, 1e-3F);

        // The outer-Z solution is another set of angles for the same rotation.
        ks::Quaternion::toEuler(q, true, e);
        ks::Quaternion other;
        ks::Quaternion::fromEuler(e.x, e.y, e.z, other);
        expectSameRotation(other, q, 1e-4F);
    }

    ks::Quaternion q;
    ks::Quaternion::fromEuler(30, 40, 50, q);
    ks::Vec3 e;
    ks::Quaternion::toEuler(q, true, e);
    EXPECT_NEAR(e.x, -150.0F, 1e-3F);
    EXPECT_NEAR(e.y, -140.0F, 1e-3F);
    EXPECT_NEAR(e.z, 130.0F, 1e-3F);
}

TEST(Quaternion, EulerPolesAreNotAdjusted) {
    // A quarter turn about Z: test = x*y + z*w = 0.5.
    ks::Quaternion up;
    ks::Quaternion::fromAngleZ(90, up);
    ks::Quaternion down;
    ks::Quaternion::fromAngleZ(-90, down);
    for (bool outerZ : {false, true}) {
        SCOPED_TRACE(outerZ);
        ks::Vec3 e;
        ks::Quaternion::toEuler(up, outerZ, e);
        EXPECT_EQ(e.x, 0.0F);
        EXPECT_EQ(e.z, 90.0F);
        EXPECT_NEAR(e.y, 0.0F, 1e-6F);
        ks::Quaternion::toEuler(down, outerZ, e);
        EXPECT_EQ(e.x, 0.0F);
        EXPECT_EQ(e.z, -90.0F);
    }

    // At the pole the heading takes the X/W angle: twice atan2(x, w).
    const ks::Quaternion mixed(0.5F, 0.5F, 0.5F, 0.5F); // test = 0.5
    ks::Vec3 e;
    ks::Quaternion::toEuler(mixed, false, e);
    EXPECT_FLOAT_EQ(e.y, 90.0F);
    EXPECT_EQ(e.z, 90.0F);
}

TEST(Quaternion, FromAngleZ) {
    ks::Quaternion q(1, 2, 3, 4);
    ks::Quaternion::fromAngleZ(60, q);
    EXPECT_EQ(q.x, 0.0F);
    EXPECT_EQ(q.y, 0.0F);
    EXPECT_FLOAT_EQ(q.z, 0.5F);
    EXPECT_FLOAT_EQ(q.w, std::sqrt(3.0F) / 2);
}

TEST(Quaternion, FromMat3EachBranch) {
    // Half turns have w = 0 and pick the x, y or z branch; the others the w branch.
    const ks::Quaternion cases[] = {
        ks::Quaternion(ks::Vec3(1, 0, 0), 2 * HALF_PI),
        ks::Quaternion(ks::Vec3(0, 1, 0), 2 * HALF_PI),
        ks::Quaternion(ks::Vec3(0, 0, 1), 2 * HALF_PI),
        ks::Quaternion(ks::Vec3(1, 2, 3), 0.7F),
        ks::Quaternion(ks::Vec3(-1, 0.5F, 0.2F), 2.9F),
    };
    for (const ks::Quaternion& q : cases) {
        ks::Quaternion back;
        ks::Quaternion::fromMat3(ks::Mat3(q), back);
        expectSameRotation(back, q);
    }
}

TEST(Quaternion, FromMat4TakesTheRotationPart) {
    const ks::Quaternion q(ks::Vec3(0.3F, -1, 0.4F), 1.2F);
    ks::Mat4 m;
    ks::Mat4::fromRTS(q, ks::Vec3(5, 6, 7), ks::Vec3(2, 3, 4), m);
    expectSameRotation(ks::Quaternion(m), q);
}

TEST(Quaternion, FromViewDirection) {
    ks::Quaternion q(1, 2, 3, 4);
    ks::Quaternion::fromViewDirection(ks::Vec3(0, 0, 1), q);
    expectSameRotation(q, ks::Quaternion());

    // Looking along +X: the basis' third column is the view direction.
    ks::Quaternion::fromViewDirection(ks::Vec3(1, 0, 0), q);
    ks::Vec3 z(0, 0, 1);
    z.transformQuat(q);
    EXPECT_NEAR(z.x, 1.0F, 1e-6F);
    EXPECT_NEAR(z.y, 0.0F, 1e-6F);

    // Degenerate view or an up parallel to it: identity basis.
    ks::Mat3 basis(2, 2, 2, 2, 2, 2, 2, 2, 2);
    ks::Mat3::fromViewDirection(ks::Vec3(0, 0, 0), ks::Vec3(0, 1, 0), basis);
    EXPECT_EQ(basis, ks::Mat3());
    basis = ks::Mat3(2, 2, 2, 2, 2, 2, 2, 2, 2);
    ks::Mat3::fromViewDirection(ks::Vec3(0, 3, 0), ks::Vec3(0, 1, 0), basis);
    EXPECT_EQ(basis, ks::Mat3());
}

} // namespace
