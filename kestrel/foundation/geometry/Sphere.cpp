/*
 * Classifies a sphere against a plane or a frustum by comparing the centre's projection on the
 * normal, widened by the scaled radius, with the plane's d.
 */
#include "kestrel/foundation/geometry/Sphere.h"

#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Plane.h"

namespace ks::geometry {

int32_t Sphere::intersect(const Plane& plane) const {
    const float dot = Vec3::dot(plane.n, _center);
    // The radius is scaled by |n| so unnormalized planes classify correctly.
    const float r = _radius * plane.n.length();
    if (dot + r < plane.d) return -1;
    // Strict, so a sphere that just touches from the inner side returns 1.
    if (plane.d < dot - r) return 0;
    return 1;
}

int32_t Sphere::intersect(const Frustum& frustum) const {
    for (const auto& plane : frustum.planes) {
        if (Vec3::dot(plane->n, _center) + _radius * plane->n.length() < plane->d) return 0;
    }
    return 1;
}

} // namespace ks::geometry
