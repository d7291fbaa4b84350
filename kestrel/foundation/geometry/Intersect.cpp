/*
 * Answers overlap and containment questions between boxes, points, spheres and frustums. Box and
 * point tests compare minimum and maximum corners axis by axis. Frustum tests for boxes compare
 * the centre's projection on each plane normal, with the projected radius added or subtracted,
 * against the plane's d, while the sphere test is handed to Sphere.
 */
#include "kestrel/foundation/geometry/Intersect.h"

#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Sphere.h"

#include <cmath>

namespace ks::geometry {

namespace {

// Extent of the box projected on the plane normal.
float projectedRadius(const Vec3& h, const Vec3& n) {
    return h.x * std::fabs(n.x) + h.y * std::fabs(n.y) + h.z * std::fabs(n.z);
}

} // namespace

int32_t intersectsAabbAabb(const AABB& a, const AABB& b) {
    Vec3 aMin, aMax, bMin, bMax;
    a.getMinMax(&aMin, &aMax);
    b.getMinMax(&bMin, &bMax);
    return aMin.x <= bMax.x && aMax.x >= bMin.x && aMin.y <= bMax.y && aMax.y >= bMin.y &&
           aMin.z <= bMax.z && aMax.z >= bMin.z;
}

int32_t intersectsAabbFrustum(const AABB& box, const Frustum& frustum) {
    for (const auto& plane : frustum.planes) {
        const float r = projectedRadius(box.halfExtents, plane->n);
        // Adding r takes the box's innermost corner. With n = (0, 1, 0), d = 0, centre y = -1 and
        // half height 1, the sum is 0, not below d, so touching passes.
        if (Vec3::dot(plane->n, box.center) + r < plane->d) return 0;
    }
    return 1;
}

int32_t aabbInsideFrustum(const AABB& box, const Frustum& frustum) {
    for (const auto& plane : frustum.planes) {
        const float r = projectedRadius(box.halfExtents, plane->n);
        // Subtracting r takes the outermost corner. Touching a plane is not inside, and the
        // negated test also makes a NaN answer 0.
        if (!(Vec3::dot(plane->n, box.center) - r > plane->d)) return 0;
    }
    return 1;
}

int32_t aabbContainsPoint(const AABB& box, const Vec3& point) {
    Vec3 lo, hi;
    box.getMinMax(&lo, &hi);
    return point.x >= lo.x && point.x <= hi.x && point.y >= lo.y && point.y <= hi.y &&
           point.z >= lo.z && point.z <= hi.z;
}

int32_t intersectsSphereFrustum(const Sphere& sphere, const Frustum& frustum) {
    return sphere.intersect(frustum);
}

} // namespace ks::geometry
