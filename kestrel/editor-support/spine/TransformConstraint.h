/*
 * Declares the constraint that lets bones follow a target, with its own working copy of the mixes.
 * Changing a mix or the target here affects later apply calls on this instance and leaves the
 * shared setup data as it was.
 */
#pragma once

#include "kestrel/editor-support/spine/Updatable.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Bone;
class Skeleton;
class TransformConstraintData;

// Makes bones follow a target bone's rotation, translation, scale and shear.
class TransformConstraint : public Updatable {
    SPINE_RTTI_DECL
public:
    TransformConstraint(TransformConstraintData& data, Skeleton& skeleton);
    ~TransformConstraint() override;

    void update() override;
    bool isActive() override { return _active; }
    void setActive(bool value) override { _active = value; }
    virtual size_t getOrder();
    // Does not look at the active flag, so checking isActive is up to the caller.
    void apply();

    TransformConstraintData& getData() { return *_data; }
    Vector<Bone*>& getBones() { return _bones; }
    Bone* getTarget() { return _target; }
    // Null is allowed and turns apply into a no-op.
    void setTarget(Bone* v) { _target = v; }
    float getRotateMix() const { return _rotateMix; }
    void setRotateMix(float v) { _rotateMix = v; }
    float getTranslateMix() const { return _translateMix; }
    void setTranslateMix(float v) { _translateMix = v; }
    float getScaleMix() const { return _scaleMix; }
    void setScaleMix(float v) { _scaleMix = v; }
    float getShearMix() const { return _shearMix; }
    void setShearMix(float v) { _shearMix = v; }

    // The two angle wraps: radians once into [-PI, PI]; degrees into [-180, 180).
    static float wrapWorld(float radians);
    static float wrapLocal(float degrees);

private:
    void applyAbsoluteWorld();
    void applyRelativeWorld();
    void applyAbsoluteLocal();
    void applyRelativeLocal();

    TransformConstraintData* const _data;
    // May hold null entries, which the apply variants skip.
    Vector<Bone*> _bones;
    Bone* _target;
    // At 0 a property is left alone; at 1 it takes the full effect.
    float _rotateMix, _translateMix, _scaleMix, _shearMix;
    // Starts inactive until setActive is called.
    bool _active = false;
};

} // namespace spine
