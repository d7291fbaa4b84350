#pragma once

#include "kestrel/editor-support/spine/Updatable.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Bone;
class IkConstraintData;
class Skeleton;

// Rotates one bone, or a parent and its child, so that the chain reaches the target bone.
class IkConstraint : public Updatable {
    SPINE_RTTI_DECL
public:
    IkConstraint(IkConstraintData& data, Skeleton& skeleton);
    ~IkConstraint() override;

    void update() override;
    bool isActive() override { return _active; }
    void setActive(bool value) override { _active = value; }
    virtual size_t getOrder();
    void apply();

    // One-bone solver: the bone's parent supplies the space (a root bone is left unchanged).
    static void apply(Bone& bone, float targetX, float targetY, bool compress, bool stretch,
                      bool uniform, float alpha);
    // Two-bone solver: parent and child; the parent's own parent supplies the space (a parent
    // without one is left unchanged).
    static void apply(Bone& parent, Bone& child, float targetX, float targetY, int bendDir,
                      bool stretch, float softness, float alpha);

    IkConstraintData& getData() { return *_data; }
    Vector<Bone*>& getBones() { return _bones; }
    Bone* getTarget() { return _target; }
    void setTarget(Bone* v) { _target = v; }
    int getBendDirection() const { return _bendDirection; }
    void setBendDirection(int v) { _bendDirection = v; }
    bool getCompress() const { return _compress; }
    void setCompress(bool v) { _compress = v; }
    bool getStretch() const { return _stretch; }
    void setStretch(bool v) { _stretch = v; }
    float getMix() const { return _mix; }
    void setMix(float v) { _mix = v; }
    float getSoftness() const { return _softness; }
    void setSoftness(float v) { _softness = v; }

private:
    IkConstraintData* const _data;
    Vector<Bone*> _bones;
    int _bendDirection;
    bool _compress;
    bool _stretch;
    float _mix;
    float _softness;
    Bone* _target;
    bool _active = false;
};

} // namespace spine
