#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks::geometry {

class Frustum;
class Plane;

// The fields scripts map (see ScriptSpareBytes): the radius comes before the centre.
struct SphereFields {
    ScriptSpareBytes _scriptSpare{};
    float _radius;
    Vec3 _center;
};

class Sphere final : public ShapeBase, public SphereFields {
public:
    explicit Sphere(float cx = 0.0F, float cy = 0.0F, float cz = 0.0F, float radius = 1.0F)
        : ShapeBase(SHAPE_SPHERE), SphereFields{{}, radius, Vec3(cx, cy, cz)} {}
    Sphere(const Sphere&) = default;
    Sphere& operator=(const Sphere&) = default;

    // -1 wholly outside, 0 wholly inside without touching, 1 crossing the plane.
    int32_t intersect(const Plane& plane) const;
    // 0 when wholly outside one of the six planes, else 1.
    int32_t intersect(const Frustum& frustum) const;
};

} // namespace ks::geometry
