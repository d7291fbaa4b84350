/*
 * Declares an attachment that is just a local position and an angle. The compute methods take the
 * bone as an argument, so one attachment can be evaluated against different bones.
 */
#pragma once

#include "kestrel/editor-support/spine/Attachment.h"

namespace spine {

class Bone;

// A single point with a rotation, in the bone's space.
class PointAttachment : public Attachment {
    SPINE_RTTI_DECL
public:
    explicit PointAttachment(const String& name);
    ~PointAttachment() override;
    Attachment* copy() override;

    // The result comes back through ox and oy.
    void computeWorldPosition(Bone& bone, float& ox, float& oy);
    float computeWorldRotation(Bone& bone);

    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }

private:
    // The rotation is in degrees and is measured in bone space.
    float _x = 0, _y = 0, _rotation = 0;
};

} // namespace spine
