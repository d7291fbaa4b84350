#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks {
struct Mat4;
} // namespace ks

namespace ks::geometry {

class Frustum;

// The fields scripts map (see ScriptSpareBytes); the mapped bytes run to 48.
struct AABBFields {
    ScriptSpareBytes _scriptSpare{};
    Vec3 center;
    Vec3 halfExtents;
    // Users of boxes skip one whose flag is 0; the shape operations never read it. A byte, not a
    // bool: scripts may write any value into it.
    uint8_t valid = 1;
    std::byte _scriptTail[7]{};
};

class AABB final : public ShapeBase, public AABBFields {
public:
    explicit AABB(float px = 0.0F, float py = 0.0F, float pz = 0.0F, float hw = 1.0F,
                  float hh = 1.0F, float hd = 1.0F)
        : ShapeBase(SHAPE_AABB), AABBFields{{}, Vec3(px, py, pz), Vec3(hw, hh, hd), 1, {}} {}
    AABB(const AABB&) = default;
    AABB& operator=(const AABB&) = default;

    static AABB* fromPoints(const Vec3& minPos, const Vec3& maxPos, AABB* out);

    void set(const Vec3& centerPos, const Vec3& halfExtentsValue);
    void getMinMax(Vec3* outMin, Vec3* outMax) const;

    // Grows the box to contain the point (or the frustum's eight corners).
    void merge(const Vec3& point);
    void merge(const Frustum& frustum);

    // The box bounding this box transformed by m.
    void transform(const Mat4& m, AABB* out) const;

    // Same as intersectsAabbAabb(*this, other).
    int32_t aabbAabb(const AABB& other) const;
};

} // namespace ks::geometry
