/*
 * Keeps a box as centre and half extents, going through its minimum and maximum corners to build
 * it from points or to grow it. None of these operations writes the valid flag.
 */
#include "kestrel/foundation/geometry/AABB.h"

#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/math/Mat3.h"
#include "kestrel/foundation/math/Mat4.h"

#include <cmath>

namespace ks::geometry {

// Corners (0, 0, 0) and (2, 4, 6) give centre and half extents (1, 2, 3). A minimum above its
// maximum gives a negative half extent.
AABB* AABB::fromPoints(const Vec3& minPos, const Vec3& maxPos, AABB* out) {
    out->center.set((minPos.x + maxPos.x) * 0.5F, (minPos.y + maxPos.y) * 0.5F,
                    (minPos.z + maxPos.z) * 0.5F);
    out->halfExtents.set((maxPos.x - minPos.x) * 0.5F, (maxPos.y - minPos.y) * 0.5F,
                         (maxPos.z - minPos.z) * 0.5F);
    return out;
}

void AABB::set(const Vec3& centerPos, const Vec3& halfExtentsValue) {
    center = centerPos;
    halfExtents = halfExtentsValue;
}

void AABB::getMinMax(Vec3* outMin, Vec3* outMax) const {
    if (outMin) Vec3::subtract(center, halfExtents, *outMin);
    if (outMax) Vec3::add(center, halfExtents, *outMax);
}

// A box spanning -1 to 1 on x, merged with a point at x = 3, spans -1 to 3: centre 1, half extent
// 2.
void AABB::merge(const Vec3& point) {
    Vec3 lo;
    Vec3 hi;
    getMinMax(&lo, &hi);
    if (lo.x > point.x) lo.x = point.x;
    if (lo.y > point.y) lo.y = point.y;
    if (lo.z > point.z) lo.z = point.z;
    if (hi.x < point.x) hi.x = point.x;
    if (hi.y < point.y) hi.y = point.y;
    if (hi.z < point.z) hi.z = point.z;
    center.set((lo.x + hi.x) * 0.5F, (lo.y + hi.y) * 0.5F, (lo.z + hi.z) * 0.5F);
    halfExtents.set(hi.x - center.x, hi.y - center.y, hi.z - center.z);
}

void AABB::merge(const Frustum& frustum) {
    for (const Vec3& v : frustum.vertices) merge(v);
}

void AABB::transform(const Mat4& m, AABB* out) const {
    const Vec3 h = halfExtents; // out may be this
    Vec3::transformMat4(center, m, out->center);
    const float* e = m.m;
    // With absolute values the contributions of the three axes add up instead of cancelling, which
    // gives the bounding extents. A quarter turn about z takes half extents (1, 2, 3) to (2, 1,
    // 3).
    const Mat3 absolute(std::fabs(e[0]), std::fabs(e[1]), std::fabs(e[2]), std::fabs(e[4]),
                        std::fabs(e[5]), std::fabs(e[6]), std::fabs(e[8]), std::fabs(e[9]),
                        std::fabs(e[10]));
    Vec3::transformMat3(h, absolute, out->halfExtents);
}

int32_t AABB::aabbAabb(const AABB& other) const { return intersectsAabbAabb(*this, other); }

} // namespace ks::geometry
