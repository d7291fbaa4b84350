/*
 * A shape made of two points, s and e, by default (0, 0, 0) and (0, 0, -1), kept in a block that
 * scripts can map.
 */
#pragma once

#include "kestrel/foundation/geometry/ShapeBase.h"
#include "kestrel/foundation/math/Vec3.h"

namespace ks::geometry {

// The fields scripts map (see ScriptSpareBytes).
struct LineFields {
    // Must stay first, so that s and e keep their offsets in the script's view.
    ScriptSpareBytes _scriptSpare{};
    Vec3 s;
    Vec3 e;
};

class Line final : public ShapeBase, public LineFields {
public:
    explicit Line(float sx = 0.0F, float sy = 0.0F, float sz = 0.0F, float ex = 0.0F,
                  float ey = 0.0F, float ez = -1.0F)
        : ShapeBase(SHAPE_LINE), LineFields{{}, Vec3(sx, sy, sz), Vec3(ex, ey, ez)} {}
    Line(const Line&) = default;
    Line& operator=(const Line&) = default;
};

} // namespace ks::geometry
