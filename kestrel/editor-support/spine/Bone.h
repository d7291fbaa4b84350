/*
 * Declares a bone that holds three versions of its transform: the local pose that callers and
 * timelines set, the applied pose last used, and the world matrix worked out from it. Setting one
 * does not refresh the others. updateWorldTransform carries a pose to applied and world, and
 * updateAppliedTransform goes from world back to applied.
 */
#pragma once

#include "kestrel/editor-support/spine/Updatable.h"
#include "kestrel/editor-support/spine/Vector.h"

namespace spine {

class BoneData;
class Skeleton;

// One bone of a skeleton: its local pose, the applied pose last used and the world transform
// (world = (a·x + b·y + worldX, c·x + d·y + worldY)).
class Bone : public Updatable {
    SPINE_RTTI_DECL
    friend class Skeleton;

public:
    // Static, so one value is shared by all bones.
    static void setYDown(bool value) { yDown = value; }
    static bool isYDown() { return yDown; }

    Bone(BoneData& data, Skeleton& skeleton, Bone* parent = nullptr);
    ~Bone() override;

    void update() override;
    bool isActive() override { return _active; }
    void setActive(bool value) override { _active = value; }

    void updateWorldTransform();
    // Takes a pose from the caller instead of the stored local one, which stays unchanged.
    void updateWorldTransform(float x, float y, float rotation, float scaleX, float scaleY,
                              float shearX, float shearY);
    void setToSetupPose();
    void updateAppliedTransform();
    void worldToLocal(float worldX, float worldY, float& outLocalX, float& outLocalY);
    void localToWorld(float localX, float localY, float& outWorldX, float& outWorldY);
    float worldToLocalRotation(float worldRotation);
    float localToWorldRotation(float localRotation);
    void rotateWorld(float degrees);
    float getWorldToLocalRotationX();
    float getWorldToLocalRotationY();
    float getWorldRotationX();
    float getWorldRotationY();
    float getWorldScaleX();
    float getWorldScaleY();

    BoneData& getData() { return *_data; }
    Skeleton& getSkeleton() { return *_skeleton; }
    Bone* getParent() { return _parent; }
    // The constructor does not add the bone to its parent's children; whoever builds the tree must
    // do that.
    Vector<Bone*>& getChildren() { return _children; }

    float getX() const { return _x; }
    // Changes to the local pose reach the world matrix on the next update.
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getRotation() const { return _rotation; }
    void setRotation(float v) { _rotation = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }
    float getShearX() const { return _shearX; }
    void setShearX(float v) { _shearX = v; }
    float getShearY() const { return _shearY; }
    void setShearY(float v) { _shearY = v; }
    float getAX() const { return _ax; }
    void setAX(float v) { _ax = v; }
    float getAY() const { return _ay; }
    void setAY(float v) { _ay = v; }
    float getAppliedRotation() const { return _arotation; }
    void setAppliedRotation(float v) { _arotation = v; }
    float getAScaleX() const { return _ascaleX; }
    void setAScaleX(float v) { _ascaleX = v; }
    float getAScaleY() const { return _ascaleY; }
    void setAScaleY(float v) { _ascaleY = v; }
    float getAShearX() const { return _ashearX; }
    void setAShearX(float v) { _ashearX = v; }
    float getAShearY() const { return _ashearY; }
    void setAShearY(float v) { _ashearY = v; }
    // False until the first update and again after rotateWorld, when the applied values no longer
    // match the matrix.
    bool isAppliedValid() const { return _appliedValid; }
    void setAppliedValid(bool v) { _appliedValid = v; }
    float getA() const { return _a; }
    // The matrix setters leave _appliedValid alone, so a caller that uses them must clear it
    // itself. The next update overwrites what they set.
    void setA(float v) { _a = v; }
    float getB() const { return _b; }
    void setB(float v) { _b = v; }
    float getC() const { return _c; }
    void setC(float v) { _c = v; }
    float getD() const { return _d; }
    void setD(float v) { _d = v; }
    float getWorldX() const { return _worldX; }
    void setWorldX(float v) { _worldX = v; }
    float getWorldY() const { return _worldY; }
    void setWorldY(float v) { _worldY = v; }

private:
    static bool yDown;

    // The destructor frees none of these pointers, and data, skeleton and parent must outlive the
    // bone's use of them.
    BoneData* const _data;
    Skeleton* const _skeleton;
    Bone* const _parent;
    Vector<Bone*> _children;
    // The zero scales never show, since the constructor copies the setup pose over them.
    float _x = 0, _y = 0, _rotation = 0, _scaleX = 0, _scaleY = 0, _shearX = 0, _shearY = 0;
    float _ax = 0, _ay = 0, _arotation = 0, _ascaleX = 0, _ascaleY = 0, _ashearX = 0, _ashearY = 0;
    bool _appliedValid = false;
    // Identity until the first update.
    float _a = 1, _b = 0, _worldX = 0;
    float _c = 0, _d = 1, _worldY = 0;
    bool _sorted = false;
    // Inactive until setActive(true); the bone timelines skip inactive bones.
    bool _active = false;
};

} // namespace spine
