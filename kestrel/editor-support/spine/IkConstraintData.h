/*
 * Stores the setup values of an IK constraint. IkConstraint copies most of them when constructed,
 * and its timeline returns to them when blending towards the setup pose.
 */
#pragma once

#include "kestrel/editor-support/spine/ConstraintData.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class BoneData;

class IkConstraintData : public ConstraintData {
    SPINE_RTTI_DECL
public:
    explicit IkConstraintData(const String& name);
    ~IkConstraintData() override;

    Vector<BoneData*>& getBones() { return _bones; }
    BoneData* getTarget() const { return _target; }
    void setTarget(BoneData* v) { _target = v; }
    int getBendDirection() const { return _bendDirection; }
    void setBendDirection(int v) { _bendDirection = v; }
    bool getCompress() const { return _compress; }
    void setCompress(bool v) { _compress = v; }
    bool getStretch() const { return _stretch; }
    void setStretch(bool v) { _stretch = v; }
    bool getUniform() const { return _uniform; }
    void setUniform(bool v) { _uniform = v; }
    float getMix() const { return _mix; }
    void setMix(float v) { _mix = v; }
    float getSoftness() const { return _softness; }
    void setSoftness(float v) { _softness = v; }

private:
    // Parent first, then child; the solver handles one or two bones.
    Vector<BoneData*> _bones;
    BoneData* _target = nullptr;
    // Multiplies the bend angle, so 1 and -1 give mirrored poses.
    int _bendDirection = 1;
    bool _compress = false;
    bool _stretch = false;
    // Read from here at every solve, so a change affects existing constraints at once; the
    // two-bone solver does not use it.
    bool _uniform = false;
    float _mix = 1;
    float _softness = 0;
};

} // namespace spine
