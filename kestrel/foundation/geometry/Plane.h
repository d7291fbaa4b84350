#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks::geometry {

// The fields scripts map (see ScriptSpareBytes).
struct PlaneFields {
    ScriptSpareBytes _scriptSpare{};
    Vec3 n;
    float d;
};

// Points p with n . p >= d are on the inner side. n need not be unit length.
class Plane final : public ShapeBase, public PlaneFields {
public:
    explicit Plane(float nx = 0.0F, float ny = 1.0F, float nz = 0.0F, float d = 0.0F)
        : ShapeBase(SHAPE_PLANE), PlaneFields{{}, Vec3(nx, ny, nz), d} {}
    Plane(const Plane&) = default;
    Plane& operator=(const Plane&) = default; // n and d only: the count is not copied

    // n = normalize((b - a) x (c - a)), d = n . a.
    static Plane* fromPoints(Plane* out, const Vec3& a, const Vec3& b, const Vec3& c);
};

} // namespace ks::geometry
