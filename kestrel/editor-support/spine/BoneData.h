/*
 * Holds the pose a bone starts from, which Bone::setToSetupPose copies and the bone timelines use
 * as their base. Bones refer to this data instead of owning it, so a changed pose value shows in a
 * bone only when its pose is reset or a timeline reads the setup value.
 */
#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/TransformMode.h"

namespace spine {

// Setup pose of one bone.
class BoneData : public SpineObject {
public:
    BoneData(int index, const String& name, BoneData* parent = nullptr);
    ~BoneData() override;

    int getIndex() const { return _index; }
    const String& getName() const { return _name; }
    BoneData* getParent() const { return _parent; }
    float getLength() const { return _length; }
    void setLength(float v) { _length = v; }
    float getX() const { return _x; }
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
    // Picks which parts of the parent's matrix shape this bone's axes; its position follows the
    // parent in each mode.
    TransformMode getTransformMode() const { return _transformMode; }
    void setTransformMode(TransformMode v) { _transformMode = v; }
    bool isSkinRequired() const { return _skinRequired; }
    void setSkinRequired(bool v) { _skinRequired = v; }

private:
    // Index and name are fixed for life; the parent is a plain pointer and is not freed here.
    const int _index;
    const String _name;
    BoneData* _parent;
    float _length = 0;
    float _x = 0, _y = 0;
    float _rotation = 0;
    // Scale starts at 1, as 0 would collapse the bone.
    float _scaleX = 1, _scaleY = 1;
    float _shearX = 0, _shearY = 0;
    TransformMode _transformMode = TransformMode_Normal;
    bool _skinRequired = false;
};

} // namespace spine
