/*
 * Aims a ray from one point towards another, storing a normalized direction.
 */
#include "kestrel/foundation/geometry/Ray.h"

namespace ks::geometry {

Ray* Ray::fromPoints(Ray* out, const Vec3& origin, const Vec3& lookAt) {
    out->o = origin;
    out->d = Vec3(origin, lookAt).getNormalized();
    return out;
}

} // namespace ks::geometry
