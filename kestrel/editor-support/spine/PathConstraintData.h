/*
 * Holds the setup values of a path constraint: the bones and target slot as data objects, three
 * modes that select how values are read, and the starting numbers. It does no work of its own.
 * PathConstraint takes a reference to it and keeps a pointer, so a change made here is visible to
 * every constraint built on the same object.
 */
#pragma once

#include "kestrel/editor-support/spine/ConstraintData.h"
#include "kestrel/editor-support/spine/PositionMode.h"
#include "kestrel/editor-support/spine/RotateMode.h"
#include "kestrel/editor-support/spine/SpacingMode.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class BoneData;
class SlotData;

class PathConstraintData : public ConstraintData {
    SPINE_RTTI_DECL
public:
    explicit PathConstraintData(const String& name);
    ~PathConstraintData() override;

    Vector<BoneData*>& getBones() { return _bones; }
    // Null until setTarget has been called.
    SlotData* getTarget() const { return _target; }
    void setTarget(SlotData* v) { _target = v; }
    PositionMode getPositionMode() const { return _positionMode; }
    void setPositionMode(PositionMode v) { _positionMode = v; }
    SpacingMode getSpacingMode() const { return _spacingMode; }
    void setSpacingMode(SpacingMode v) { _spacingMode = v; }
    RotateMode getRotateMode() const { return _rotateMode; }
    void setRotateMode(RotateMode v) { _rotateMode = v; }
    float getOffsetRotation() const { return _offsetRotation; }
    void setOffsetRotation(float v) { _offsetRotation = v; }
    float getPosition() const { return _position; }
    void setPosition(float v) { _position = v; }
    float getSpacing() const { return _spacing; }
    void setSpacing(float v) { _spacing = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }

private:
    // Holds plain pointers, and the destructor is defaulted, so this class itself does not delete
    // the bone data.
    Vector<BoneData*> _bones;
    SlotData* _target = nullptr;
    // The modes have explicit defaults because an enum member without one would start with an
    // indeterminate value.
    PositionMode _positionMode = PositionMode_Fixed;
    SpacingMode _spacingMode = SpacingMode_Length;
    RotateMode _rotateMode = RotateMode_Tangent;
    float _offsetRotation = 0;
    float _position = 0, _spacing = 0;
    float _rotateMix = 0, _translateMix = 0;
};

} // namespace spine
