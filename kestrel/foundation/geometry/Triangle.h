/*
 * A triangle shape stored as three corners, by default (0, 0, 0), (1, 0, 0) and (0, 1, 0), kept in
 * a block that scripts can map.
 */
#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks::geometry {

// The fields scripts map (see ScriptSpareBytes); the mapped bytes run to 56.
struct TriangleFields {
    ScriptSpareBytes _scriptSpare{};
    Vec3 a;
    Vec3 b;
    Vec3 c;
    // Fills the block up to its mapped size: 16 spare bytes and 36 of corners make 52, and these 4
    // make 56.
    std::byte _scriptTail[4]{};
};

class Triangle final : public ShapeBase, public TriangleFields {
public:
    explicit Triangle(float ax = 0.0F, float ay = 0.0F, float az = 0.0F, float bx = 1.0F,
                      float by = 0.0F, float bz = 0.0F, float cx = 0.0F, float cy = 1.0F,
                      float cz = 0.0F)
        : ShapeBase(SHAPE_TRIANGLE),
          TriangleFields{{}, Vec3(ax, ay, az), Vec3(bx, by, bz), Vec3(cx, cy, cz), {}} {}
    Triangle(const Triangle&) = default;
    Triangle& operator=(const Triangle&) = default;
};

} // namespace ks::geometry
