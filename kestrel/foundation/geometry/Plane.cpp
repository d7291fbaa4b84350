/*
 * Builds a plane through three points; swapping b and c flips the normal and so the inner side.
 */
#include "kestrel/foundation/geometry/Plane.h"

namespace ks::geometry {

Plane* Plane::fromPoints(Plane* out, const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 ab(a, b);
    const Vec3 ac(a, c);
    Vec3::cross(ab, ac, out->n);
    out->n.normalize();
    out->d = Vec3::dot(out->n, a);
    return out;
}

} // namespace ks::geometry
