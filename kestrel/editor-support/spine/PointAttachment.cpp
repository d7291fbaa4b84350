/*
 * Turns a point and angle stored in bone space into world values, using the bone passed in on each
 * call, so nothing is cached here.
 */
#include "kestrel/editor-support/spine/PointAttachment.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/MathUtil.h"

namespace spine {

SPINE_RTTI_IMPL(PointAttachment, Attachment)

PointAttachment::PointAttachment(const String& name) : Attachment(name) {}
PointAttachment::~PointAttachment() = default;

void PointAttachment::computeWorldPosition(Bone& bone, float& ox, float& oy) {
    bone.localToWorld(_x, _y, ox, oy);
}

// Builds the unit direction for the local angle and sends it through the bone's 2x2 matrix,
// leaving out translation because a direction has no place. With rotation 90 and an identity
// matrix, the direction (0, 1) gives 90 degrees.
float PointAttachment::computeWorldRotation(Bone& bone) {
    const float cs = MathUtil::cosDeg(_rotation), sn = MathUtil::sinDeg(_rotation);
    const float x = cs * bone.getA() + sn * bone.getB();
    const float y = cs * bone.getC() + sn * bone.getD();
    return MathUtil::atan2(y, x) * RAD_DEG;
}

// Returns a new object with the same name and fields; the caller takes charge of it.
Attachment* PointAttachment::copy() {
    PointAttachment* copy = new (__FILE__, __LINE__) PointAttachment(getName());
    copy->_x = _x;
    copy->_y = _y;
    copy->_rotation = _rotation;
    return copy;
}

} // namespace spine
