/*
 * Checks the geometry shapes: their default values, construction from points, derived data and
 * overlap tests. Static functions fill a caller's shape through an output pointer, and the tests
 * then read its public fields back. Some data is derived: a capsule's ellipse centres follow its
 * axis, rotation and centre once updateEllipseCenters runs, and a box holds centre and half
 * extents, from which getMinMax gives the corners. Results that a rotation touches are compared
 * with a tolerance, plain arithmetic mostly exactly. The tests share no state, but steps inside
 * one test build on the values left by earlier steps.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Capsule.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/geometry/Line.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/geometry/Ray.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/foundation/geometry/Spline.h"
#include "kestrel/foundation/geometry/Triangle.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Quaternion.h"

#include <gtest/gtest.h>

#include <numbers>

// Its own names: the test programs compile several files as one unit.
namespace shapes_test {
namespace {

using namespace ks::geometry;
using ks::Vec3;

void expectNear(const Vec3& a, const Vec3& b, float tol = 1e-5F) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(ShapeBase, TypeCodesAndDefaults) {
    struct Case {
        int32_t actual;
        int32_t expected;
        const char* what;
    };
    // The expected codes are distinct powers of two, written as literals so that renumbering a
    // shape type fails here.
    const Case cases[] = {
        {Ray()._type, 1, "ray"},           {Line()._type, 2, "line"},
        {Sphere()._type, 4, "sphere"},     {AABB()._type, 8, "aabb"},
        {Plane()._type, 32, "plane"},      {Triangle()._type, 64, "triangle"},
        {Frustum()._type, 128, "frustum"}, {Capsule()._type, 512, "capsule"},
        {Spline()._type, 1024, "spline"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;

    const AABB box;
    EXPECT_EQ(box.center, Vec3(0, 0, 0));
    EXPECT_EQ(box.halfExtents, Vec3(1, 1, 1));
    EXPECT_TRUE(box.valid);
    EXPECT_EQ(Plane().n, Vec3(0, 1, 0));
    EXPECT_EQ(Ray().d, Vec3(0, 0, -1));
    EXPECT_EQ(Line().e, Vec3(0, 0, -1));
    EXPECT_EQ(Sphere()._radius, 1.0F);
    EXPECT_EQ(Triangle().c, Vec3(0, 1, 0));
    const Capsule capsule;
    EXPECT_EQ(capsule.axis, 1);
    EXPECT_EQ(capsule.ellipseCenter0, Vec3(0, 0.5F, 0));
    EXPECT_EQ(capsule.ellipseCenter1, Vec3(0, -0.5F, 0));
    const Frustum frustum;
    for (const auto& plane : frustum.planes) {
        EXPECT_EQ(plane->n, Vec3(0, 1, 0));
        // A count of 1 means the frustum's own pointer is the sole owner of each plane; a plane
        // object shared between slots would count higher.
        EXPECT_EQ(plane->getRefCount(), 1);
    }
}

TEST(PlaneAndRay, FromPoints) {
    Plane plane;
    // Point order sets the side the normal faces: (1,0,0) x (0,0,-1) = (0,1,0). Swapping the last
    // two points would turn it to -Y. The expected 2 is the dot product of the normal with a point
    // on the plane, so the sign convention is n.p = d.
    Plane::fromPoints(&plane, Vec3(0, 2, 0), Vec3(1, 2, 0), Vec3(0, 2, -1));
    EXPECT_EQ(plane.n, Vec3(0, 1, 0));
    EXPECT_EQ(plane.d, 2.0F);

    Ray ray;
    // The second argument is a point, not a direction: the difference (0,0,4) is normalised to
    // (0,0,1).
    Ray::fromPoints(&ray, Vec3(1, 1, 1), Vec3(1, 1, 5));
    EXPECT_EQ(ray.o, Vec3(1, 1, 1));
    EXPECT_EQ(ray.d, Vec3(0, 0, 1));
    // Coincident points have no direction; the result is a zero vector, not NaN from dividing by a
    // zero length.
    Ray::fromPoints(&ray, Vec3(1, 1, 1), Vec3(1, 1, 1));
    EXPECT_EQ(ray.d, Vec3(0, 0, 0));
}

TEST(Capsule, EllipseCentersFollowAxisRotationAndCenter) {
    Capsule capsule(0.25F, 2.0F, 0);
    // The centres lie the full 2.0 from the middle; the 0.25 is not taken off.
    EXPECT_EQ(capsule.ellipseCenter0, Vec3(2, 0, 0));
    EXPECT_EQ(capsule.ellipseCenter1, Vec3(-2, 0, 0));

    // Writing the public fields does not move the ellipse centres. They stay stale until
    // updateEllipseCenters is called.
    capsule.axis = 2;
    capsule.center.set(1, 1, 1);
    ks::Quaternion::fromAngleZ(90, capsule.rotation); // Z axis is unchanged by it
    capsule.updateEllipseCenters();
    expectNear(capsule.ellipseCenter0, Vec3(1, 1, 3));
    expectNear(capsule.ellipseCenter1, Vec3(1, 1, -1));

    // The quarter turn and the centre (1,1,1) are still in force: local (2,0,0) turns to (0,2,0),
    // and adding the centre gives (1,3,1).
    capsule.axis = 0;
    capsule.updateEllipseCenters();
    expectNear(capsule.ellipseCenter0, Vec3(1, 3, 1)); // +X turned to +Y
    expectNear(capsule.ellipseCenter1, Vec3(1, -1, 1));

    // An unknown axis keeps the current centres as the local ones, then places them.
    capsule.axis = 7;
    capsule.rotation.setIdentity();
    capsule.center.set(0, 0, 1);
    capsule.updateEllipseCenters();
    // The former (1,3,1) is taken as local and moved by the new centre (0,0,1) to (1,3,2). With
    // such an axis the call is not repeatable: a second one would start from (1,3,2) and move it
    // again.
    expectNear(capsule.ellipseCenter0, Vec3(1, 3, 2));
}

TEST(AABB, FromPointsMinMaxAndMerge) {
    AABB box;
    AABB::fromPoints(Vec3(-1, 0, 2), Vec3(3, 4, 4), &box);
    EXPECT_EQ(box.center, Vec3(1, 2, 3));
    EXPECT_EQ(box.halfExtents, Vec3(2, 2, 1));
    Vec3 lo, hi;
    box.getMinMax(&lo, &hi);
    EXPECT_EQ(lo, Vec3(-1, 0, 2));
    EXPECT_EQ(hi, Vec3(3, 4, 4));

    box.merge(Vec3(0, 10, -2)); // inside on X, above on Y, below on Z
    box.getMinMax(&lo, &hi);
    EXPECT_EQ(lo, Vec3(-1, 0, -2));
    EXPECT_EQ(hi, Vec3(3, 10, 4));

    Frustum frustum;
    // With an identity transform this view volume spans -1 to 1 on X and Y, and -1 to -30 on Z
    // because it looks down -Z. Only the box's lower Y and Z bounds have to grow.
    Frustum::createOrthographic(&frustum, 2, 2, 1, 30, ks::Mat4());
    box.merge(frustum);
    box.getMinMax(&lo, &hi);
    EXPECT_EQ(lo, Vec3(-1, -1, -30));
    EXPECT_EQ(hi, Vec3(3, 10, 4));
}

TEST(AABB, TransformBoundsTheRotatedBox) {
    const AABB box(1, 0, 0, 2, 1, 0.5F);
    ks::Mat4 m;
    ks::Mat4::fromRTS(ks::Quaternion(Vec3(0, 0, 1), std::numbers::pi_v<float> / 2), Vec3(0, 0, 5),
                      Vec3(1, 1, 1), m);
    AABB out;
    box.transform(m, &out);
    // The centre (1,0,0) turns to (0,1,0) and then moves by 5 on Z. The half extents swap on X and
    // Y, (2,1) to (1,2), and stay positive although the rotation holds a -1 entry.
    expectNear(out.center, Vec3(0, 1, 5));
    expectNear(out.halfExtents, Vec3(1, 2, 0.5F));

    AABB inPlace(1, 0, 0, 2, 1, 0.5F);
    // Output may be the box itself, so the old centre and extents must be read before they are
    // overwritten.
    inPlace.transform(m, &inPlace);
    expectNear(inPlace.halfExtents, Vec3(1, 2, 0.5F));
}

TEST(AABB, BoxAndPointTests) {
    struct Case {
        AABB other;
        bool intersects;
        const char* what;
    };
    const AABB a(0, 0, 0, 1, 1, 1);
    const Case cases[] = {
        {AABB(2, 0, 0, 1, 1, 1), true, "shared face"},
        {AABB(2.001F, 0, 0, 1, 1, 1), false, "just apart on X"},
        {AABB(0, 0, -3, 1, 1, 1), false, "apart on Z"},
        {AABB(0.5F, 0.5F, 0.5F, 0.1F, 0.1F, 0.1F), true, "inside"},
        {AABB(0, 0, 0, 5, 5, 5), true, "around"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Overlap is symmetric, so both argument orders and the member form must agree. Touching
        // counts: centres 2 apart equal the summed half extents 1 + 1, while 2.001 exceeds them.
        EXPECT_EQ(intersectsAabbAabb(a, c.other) != 0, c.intersects);
        EXPECT_EQ(intersectsAabbAabb(c.other, a) != 0, c.intersects);
        EXPECT_EQ(a.aabbAabb(c.other) != 0, c.intersects);
    }

    EXPECT_TRUE(aabbContainsPoint(a, Vec3(1, 0, -1))); // on a face and an edge
    EXPECT_TRUE(aabbContainsPoint(a, Vec3(0, 0, 0)));
    EXPECT_FALSE(aabbContainsPoint(a, Vec3(1.01F, 0, 0)));
    EXPECT_FALSE(aabbContainsPoint(a, Vec3(0, 0, -1.5F)));
}

} // namespace

} // namespace shapes_test
