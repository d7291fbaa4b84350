#pragma once

#include "kestrel/foundation/RefCounted.h"

#include <cstddef>
#include <cstdint>

namespace ks::geometry {

// Shape type codes: bit values that scripts read from _type to tell the kinds apart.
enum ShapeEnum : int32_t {
    SHAPE_RAY = 1,
    SHAPE_LINE = 2,
    SHAPE_SPHERE = 4,
    SHAPE_AABB = 8,
    SHAPE_PLANE = 32,
    SHAPE_TRIANGLE = 64,
    SHAPE_FRUSTUM = 128,
    SHAPE_CAPSULE = 512,
    SHAPE_SPLINE = 1024,
};

class ShapeBase : public RefCounted {
public:
    explicit ShapeBase(int32_t type) : _type(type) {}
    ~ShapeBase() override = default;

    int32_t getType() const { return _type; }
    void setType(int32_t type) { _type = type; }

    // Public: scripts read and write it directly.
    int32_t _type;
};

// Scripts map a shape's fields through one byte buffer whose first 16 bytes stand where the
// shape's header (dispatch pointer, count, type) would be. Each mapped shape keeps its fields in
// a plain block (a <Shape>Fields base) that starts with these 16 spare bytes, so a script write
// there never reaches the header; the buffer views the block, and the fields sit at the offsets
// scripts were given.
using ScriptSpareBytes = std::byte[16];

} // namespace ks::geometry
