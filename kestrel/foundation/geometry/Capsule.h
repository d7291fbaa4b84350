#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Quaternion.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks::geometry {

// The fields scripts map (see ScriptSpareBytes).
struct CapsuleFields {
    ScriptSpareBytes _scriptSpare{};
    float radius;
    float halfHeight;
    int32_t axis;
    Vec3 center;
    Quaternion rotation;
    Vec3 ellipseCenter0;
    Vec3 ellipseCenter1;
};

class Capsule final : public ShapeBase, public CapsuleFields {
public:
    // axis: 0 X, 1 Y, 2 Z.
    explicit Capsule(float radius = 0.5F, float halfHeight = 0.5F, int32_t axis = 1);
    Capsule(const Capsule&) = default;
    Capsule& operator=(const Capsule&) = default;

    // Places the two cap centres at +/- halfHeight on the axis, then rotates and moves them.
    // An axis other than 0-2 keeps the current centres as the local ones.
    void updateEllipseCenters();
};

} // namespace ks::geometry
