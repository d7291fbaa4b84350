#pragma once

#include <cstdint>

namespace ks {
struct Vec3;
} // namespace ks

namespace ks::geometry {

class AABB;
class Frustum;
class Sphere;

// Results are int32 used as booleans. Touching counts as intersecting.
int32_t intersectsAabbAabb(const AABB& a, const AABB& b);
// False at the first plane the box lies wholly outside of (planes 0 to 5 in order).
int32_t intersectsAabbFrustum(const AABB& box, const Frustum& frustum);
// True only when the box is wholly inside all six planes.
int32_t aabbInsideFrustum(const AABB& box, const Frustum& frustum);
// Bounds included.
int32_t aabbContainsPoint(const AABB& box, const Vec3& point);
int32_t intersectsSphereFrustum(const Sphere& sphere, const Frustum& frustum);

} // namespace ks::geometry
