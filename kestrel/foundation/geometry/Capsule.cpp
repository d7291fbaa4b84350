/*
 * Derives the two cap centres of a capsule from its axis, half height, rotation and centre. They
 * are stored, not computed on reading, so updateEllipseCenters() has to run after any of those
 * fields changes.
 */
#include "kestrel/foundation/geometry/Capsule.h"

namespace ks::geometry {

Capsule::Capsule(float radius, float halfHeight, int32_t axis)
    : ShapeBase(SHAPE_CAPSULE), CapsuleFields{{}, radius, halfHeight, axis, {}, {}, {}, {}} {
    updateEllipseCenters();
}

void Capsule::updateEllipseCenters() {
    switch (axis) {
    case 0:
        ellipseCenter0.set(halfHeight, 0.0F, 0.0F);
        ellipseCenter1.set(-halfHeight, 0.0F, 0.0F);
        break;
    case 1:
        ellipseCenter0.set(0.0F, halfHeight, 0.0F);
        ellipseCenter1.set(0.0F, -halfHeight, 0.0F);
        break;
    case 2:
        ellipseCenter0.set(0.0F, 0.0F, halfHeight);
        ellipseCenter1.set(0.0F, 0.0F, -halfHeight);
        break;
    default:
        // Unknown axis: the current centres are kept, then rotated and moved like the others.
        break;
    }
    // Rotation comes before the move, so the capsule turns about its own centre, not the origin.
    ellipseCenter0.transformQuat(rotation);
    ellipseCenter1.transformQuat(rotation);
    Vec3::add(ellipseCenter0, center, ellipseCenter0);
    Vec3::add(ellipseCenter1, center, ellipseCenter1);
}

} // namespace ks::geometry
