/*
 * Stores the setup values that a TransformConstraint reads. The mixes, bones and target are taken
 * when the constraint is constructed, but offsets and flags are read on each apply, so changing
 * those here affects existing constraints at once.
 */
#pragma once

#include "kestrel/editor-support/spine/ConstraintData.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class BoneData;

class TransformConstraintData : public ConstraintData {
    SPINE_RTTI_DECL
public:
    explicit TransformConstraintData(const String& name);
    ~TransformConstraintData() override;

    Vector<BoneData*>& getBones() { return _bones; }
    BoneData* getTarget() const { return _target; }
    void setTarget(BoneData* v) { _target = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    float getScaleMix() const { return _scaleMix; }
    void setScaleMix(float v) { _scaleMix = v; }
    float getShearMix() const { return _shearMix; }
    void setShearMix(float v) { _shearMix = v; }
    float getOffsetRotation() const { return _offsetRotation; }
    void setOffsetRotation(float v) { _offsetRotation = v; }
    float getOffsetX() const { return _offsetX; }
    void setOffsetX(float v) { _offsetX = v; }
    float getOffsetY() const { return _offsetY; }
    void setOffsetY(float v) { _offsetY = v; }
    float getOffsetScaleX() const { return _offsetScaleX; }
    void setOffsetScaleX(float v) { _offsetScaleX = v; }
    float getOffsetScaleY() const { return _offsetScaleY; }
    void setOffsetScaleY(float v) { _offsetScaleY = v; }
    float getOffsetShearY() const { return _offsetShearY; }
    void setOffsetShearY(float v) { _offsetShearY = v; }
    // Relative adds the target's transform to the bone's own; otherwise the bone moves towards the
    // target's values.
    bool isRelative() const { return _relative; }
    void setRelative(bool v) { _relative = v; }
    // Local works on applied local values; otherwise world matrices are changed.
    bool isLocal() const { return _local; }
    void setLocal(bool v) { _local = v; }

private:
    Vector<BoneData*> _bones;
    // While null, a constraint built from this data has no target and does nothing.
    BoneData* _target = nullptr;
    float _rotateMix = 0, _translateMix = 0, _scaleMix = 0, _shearMix = 0;
    // Rotation is in degrees, and the world variants convert it.
    float _offsetRotation = 0, _offsetX = 0, _offsetY = 0;
    // Scale offsets are added to the target's scale, so 0 is neutral, not 1. Shear is in degrees.
    float _offsetScaleX = 0, _offsetScaleY = 0, _offsetShearY = 0;
    bool _relative = false;
    bool _local = false;
};

} // namespace spine
