/*
 * Checks that a view volume gets the right corners and inward-facing planes whether it is built
 * from sizes, from a field of view or from a projection matrix. Several tests share one box, 2 by
 * 2 and reaching from z = -1 to z = -3, so their planes can be compared with one table. Corner
 * order depends on the route: creation puts the near face first, update the far face. Later tests
 * transform and copy a frustum, then try spheres and boxes against planes and against the whole
 * volume.
 */
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/geometry/Plane.h"
#include "kestrel/foundation/geometry/Sphere.h"
#include "kestrel/foundation/math/Mat4.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ks::geometry;
using ks::Vec3;

void expectNear(const Vec3& a, const Vec3& b, float tol = 1e-4F) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// A plane is the set of points p with dot(n, p) = d, and points with a larger dot product are
// inside. The left plane, n = (1, 0, 0) and d = -1, keeps x > -1; the near one, n = (0, 0, -1) and
// d = 1, keeps z < -1.
struct PlaneValue {
    Vec3 n;
    float d;
};

// The 2 x 2 box from z = -1 to z = -3: left, right, bottom, top, near, far.
constexpr PlaneValue BOX_PLANES[6] = {
    {Vec3(1, 0, 0), -1},  {Vec3(-1, 0, 0), -1}, {Vec3(0, 1, 0), -1},
    {Vec3(0, -1, 0), -1}, {Vec3(0, 0, -1), 1},  {Vec3(0, 0, 1), -3},
};

// Taking the array by reference fixes its length at six, so a shorter table does not compile.
void expectPlanes(const Frustum& f, const PlaneValue (&expected)[6]) {
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        expectNear(f.planes[i]->n, expected[i].n);
        EXPECT_NEAR(f.planes[i]->d, expected[i].d, 1e-4F);
    }
}

TEST(Frustum, OrthographicCornersAndPlanes) {
    Frustum f;
    Frustum::createOrthographic(&f, 2, 2, 1, 3, ks::Mat4());
    // Each face starts at its top right corner and goes on to top left, bottom left and bottom
    // right. Corners i and i + 4 therefore lie on the same side edge.
    const Vec3 corners[8] = {Vec3(1, 1, -1), Vec3(-1, 1, -1), Vec3(-1, -1, -1), Vec3(1, -1, -1),
                             Vec3(1, 1, -3), Vec3(-1, 1, -3), Vec3(-1, -1, -3), Vec3(1, -1, -3)};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.vertices[i], corners[i]) << i;
    expectPlanes(f, BOX_PLANES);

    // The member form is the same operation.
    Frustum g;
    g.createOrthographic(2, 2, 1, 3, ks::Mat4());
    EXPECT_EQ(g.vertices, f.vertices);
}

TEST(Frustum, PerspectiveCornersAndPlacement) {
    Frustum f;
    ks::Mat4 moved;
    moved.translate(0, 0, 10);
    // fov 90 degrees: t = 1.
    Frustum::createPerspective(&f, std::atan(1.0F) * 2, 2, 1, 4, moved);
    // At distance 1 the half height is 1 and the half width, with aspect 2, is 2, so the corner is
    // (2, 1, -1) before the move adds 10 to z. At distance 4 they are 4 and 8, which puts the far
    // bottom left corner at (-8, -4, 6).
    expectNear(f.vertices[0], Vec3(2, 1, 9));
    expectNear(f.vertices[6], Vec3(-8, -4, 6));
    // Planes face inwards: a point on the axis between near and far is inside all of them.
    for (const auto& plane : f.planes) EXPECT_GT(Vec3::dot(plane->n, Vec3(0, 0, 7)), plane->d);

    // split takes near, far, aspect, fov.
    Frustum g;
    g.split(1, 4, 2, std::atan(1.0F) * 2, moved);
    EXPECT_EQ(g.vertices, f.vertices);
}

TEST(Frustum, UpdateMatchesCreation) {
    // Orthographic view-projection of the same box: same planes, far corners first.
    ks::Mat4 proj;
    ks::Mat4::createOrthographic(-1, 1, -1, 1, 1, 3, -1, 1, 0, proj);
    Frustum f;
    f.update(proj, proj.inverted());
    expectPlanes(f, BOX_PLANES);
    expectNear(f.vertices[0], Vec3(1, 1, -3));
    expectNear(f.vertices[4], Vec3(1, 1, -1));

    // Perspective: planes come out unit length and agree with the corner-built ones.
    ks::Mat4::createPerspective(1.1F, 1.5F, 0.5F, 20, true, -1, 1, 0, proj);
    f.update(proj, proj.inverted());
    Frustum built;
    Frustum::createPerspective(&built, 1.1F, 1.5F, 0.5F, 20, ks::Mat4());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(f.planes[i]->n.length(), 1.0F, 1e-5F);
        expectNear(f.planes[i]->n, built.planes[i]->n);
        // The tolerance is wider than for the normals, as d grows with distance and the far plane
        // is at 20.
        EXPECT_NEAR(f.planes[i]->d, built.planes[i]->d, 1e-3F);
    }
    // Pairs the two corner orders: corner 0 from update is on the far face and matches built
    // corner 4, and corner 5 matches built corner 1.
    for (int i = 0; i < 8; ++i) expectNear(f.vertices[i], built.vertices[(i + 4) % 8], 1e-3F);
}

// The planes follow the depth range the projection maps to: with a 0..1 clip space (the Metal
// device's) a box just behind an orthographic camera's near plane is outside, as it is with
// -1..1, and one inside stays inside.
TEST(Frustum, PlanesFollowTheClipSpaceDepthRange) {
    for (const float minZ : {-1.0F, 0.0F}) {
        SCOPED_TRACE(minZ);
        ks::Mat4 proj;
        ks::Mat4::createOrthographic(-1, 1, -1, 1, 1, 3, minZ, 1, 0, proj);
        Frustum f;
        f.update(proj, proj.inverted(), minZ);
        expectPlanes(f, BOX_PLANES);
        expectNear(f.vertices[0], Vec3(1, 1, -3));
        expectNear(f.vertices[4], Vec3(1, 1, -1));
        const AABB behind(0, 0, -0.25F, 0.5F, 0.5F, 0.5F); // z from -0.75 to 0.25
        const AABB inside(0, 0, -2, 0.5F, 0.5F, 0.5F);
        // With a 0..1 range, z = -0.75 maps to depth -0.125. That is outside 0..1 but inside
        // -1..1, so a near plane derived for the wrong range would let this box through.
        EXPECT_EQ(intersectsAabbFrustum(behind, f), 0);
        EXPECT_NE(intersectsAabbFrustum(inside, f), 0);
    }
}

TEST(Frustum, TransformMovesCornersAndPlanes) {
    Frustum f;
    Frustum::createOrthographic(&f, 2, 2, 1, 3, ks::Mat4());
    ks::Mat4 m;
    m.translate(0, 5, 0);
    f.transform(m);
    EXPECT_EQ(f.vertices[0], Vec3(1, 6, -1));
    expectNear(f.planes[2]->n, Vec3(0, 1, 0));
    // Moving a plane adds dot(n, offset) to d: here -1 + 5 = 4.
    EXPECT_NEAR(f.planes[2]->d, 4.0F, 1e-5F); // bottom now at y = 4
}

TEST(Frustum, CopiesOwnTheirPlanes) {
    Frustum source;
    Frustum::createOrthographic(&source, 2, 2, 1, 3, ks::Mat4());
    source._type = 256;

    ks::IntrusivePtr<Frustum> copy(new Frustum(source));
    EXPECT_EQ(copy->getRefCount(), 1); // only our pointer: a copy starts at 0
    EXPECT_EQ(copy->_type, 256);
    EXPECT_EQ(copy->vertices, source.vertices);
    for (int i = 0; i < 6; ++i) {
        // The plane objects must differ while their values agree; otherwise the write to d below
        // would reach the source.
        EXPECT_NE(copy->planes[i].get(), source.planes[i].get());
        EXPECT_EQ(copy->planes[i]->n, source.planes[i]->n);
    }
    copy->planes[0]->d = 42;
    EXPECT_EQ(source.planes[0]->d, -1.0F);

    Frustum assigned;
    // Assignment copies values into the planes the target already owns, so a pointer taken before
    // it still names the same plane.
    Plane* kept = assigned.planes[3].get();
    assigned = source;
    EXPECT_EQ(assigned.planes[3].get(), kept);
    EXPECT_EQ(assigned.planes[3]->n, source.planes[3]->n);
    EXPECT_EQ(assigned.vertices, source.vertices);

    Frustum& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.vertices, source.vertices);
}

TEST(Sphere, AgainstPlane) {
    struct Case {
        Plane plane;
        Sphere sphere;
        // 0 means wholly on the side n points to, -1 wholly on the other side, and 1 crossing or
        // touching.
        int32_t expected;
        const char* what;
    };
    // In the row with n = (0, 2, 0) and centre y = 0.75, the dot product is 1.5. Against the
    // scaled radius 1 * 2 = 2 that is a crossing; against a plain radius of 1 it would wrongly
    // count as inside.
    const Case cases[] = {
        {Plane(0, 1, 0, 0), Sphere(0, 1, 0, 1), 1, "touching from inside counts as crossing"},
        {Plane(0, 1, 0, 0), Sphere(0, 3, 0, 1), 0, "wholly inside"},
        {Plane(0, 1, 0, 0), Sphere(0, -3, 0, 1), -1, "wholly outside"},
        {Plane(0, 1, 0, 0), Sphere(0, -1, 0, 1), 1, "touching from outside"},
        {Plane(0, 2, 0, 0), Sphere(0, 0.75F, 0, 1), 1, "radius scaled by |n|"},
        {Plane(0, 2, 0, 0), Sphere(0, -1.5F, 0, 1), -1, "unnormalized, outside"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.sphere.intersect(c.plane), c.expected) << c.what;
}

TEST(Intersect, ShapesAgainstFrustum) {
    Frustum f;
    Frustum::createOrthographic(&f, 2, 2, 1, 3, ks::Mat4());
    struct Case {
        // Given as centre and half extents: (0, 0, -3.5) with 0.5 spans z from -4 to -3 and just
        // meets the far plane.
        AABB box;
        bool intersects;
        // Kept apart from intersects because a box may overlap the volume without being contained,
        // as the one around the whole frustum does.
        bool inside;
        const char* what;
    };
    const Case cases[] = {
        {AABB(0, 0, -2, 0.5F, 0.5F, 0.5F), true, true, "wholly inside"},
        {AABB(1, 0, -2, 0.5F, 0.5F, 0.5F), true, false, "centred on the right plane"},
        {AABB(0, 0, -3.5F, 0.5F, 0.5F, 0.5F), true, false, "touching the far plane"},
        {AABB(3, 0, -2, 0.5F, 0.5F, 0.5F), false, false, "right of the box"},
        {AABB(0, 0, 0, 0.5F, 0.5F, 0.4F), false, false, "in front of the near plane"},
        {AABB(0, 0, -2, 10, 10, 10), true, false, "around the whole frustum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(intersectsAabbFrustum(c.box, f) != 0, c.intersects);
        EXPECT_EQ(aabbInsideFrustum(c.box, f) != 0, c.inside);
    }

    EXPECT_EQ(Sphere(0, 0, -2, 0.5F).intersect(f), 1);
    // The right plane is at x = 1. A radius of 1 reaches back to 0.9 from 1.9 and hits, but to 1.1
    // from 2.1 and misses.
    EXPECT_EQ(Sphere(1.9F, 0, -2, 1).intersect(f), 1);
    EXPECT_EQ(Sphere(2.1F, 0, -2, 1).intersect(f), 0);
    EXPECT_EQ(intersectsSphereFrustum(Sphere(2.1F, 0, -2, 1), f), 0);
    // The centre is 0.5 in front of the near plane, but the radius of 1 still reaches into the
    // volume.
    EXPECT_EQ(intersectsSphereFrustum(Sphere(0, 0, -0.5F, 1), f), 1);
}

} // namespace
