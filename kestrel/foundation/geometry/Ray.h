#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks::geometry {

// The fields scripts map (see ScriptSpareBytes).
struct RayFields {
    ScriptSpareBytes _scriptSpare{};
    Vec3 o;
    Vec3 d;
};

class Ray final : public ShapeBase, public RayFields {
public:
    // The direction is kept as given, not normalized.
    explicit Ray(float ox = 0.0F, float oy = 0.0F, float oz = 0.0F, float dx = 0.0F,
                 float dy = 0.0F, float dz = -1.0F)
        : ShapeBase(SHAPE_RAY), RayFields{{}, Vec3(ox, oy, oz), Vec3(dx, dy, dz)} {}
    Ray(const Ray&) = default;
    Ray& operator=(const Ray&) = default;

    // o = origin, d = normalize(lookAt - origin); a zero difference stays zero.
    static Ray* fromPoints(Ray* out, const Vec3& origin, const Vec3& lookAt);
};

} // namespace ks::geometry
