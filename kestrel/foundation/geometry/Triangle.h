#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks::geometry {

class Triangle final : public ShapeBase {
public:
    explicit Triangle(float ax = 0.0F, float ay = 0.0F, float az = 0.0F, float bx = 1.0F,
                      float by = 0.0F, float bz = 0.0F, float cx = 0.0F, float cy = 1.0F,
                      float cz = 0.0F)
        : ShapeBase(SHAPE_TRIANGLE), a(ax, ay, az), b(bx, by, bz), c(cx, cy, cz) {}
    Triangle(const Triangle&) = default;
    Triangle& operator=(const Triangle&) = default;

    Vec3 a;
    Vec3 b;
    Vec3 c;
};

} // namespace ks::geometry
