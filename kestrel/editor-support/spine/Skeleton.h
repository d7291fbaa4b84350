/*
 * Holds the state of one skeleton instance and the operations that pose it. A caller changes
 * bones, slots or constraints through the accessors and then calls updateWorldTransform, which
 * follows the queue last built by updateCache. The list accessors return the live vectors, not
 * copies, so a change made through them acts on the skeleton at once. Position, scale, colour and
 * time are plain values that updateWorldTransform itself does not read.
 */
#pragma once

#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <cstddef>

namespace spine {

class Attachment;
class Bone;
class IkConstraint;
class PathConstraint;
class Skin;
class SkeletonData;
class Slot;
class TransformConstraint;
class Updatable;

// One posable instance of skeleton data: bones, slots, constraints, skin and draw order, and
// the update cache that orders every world-transform computation.
class Skeleton : public SpineObject {
public:
    explicit Skeleton(SkeletonData* skeletonData);
    ~Skeleton() override;

    // The constructor and setSkin call this themselves. Call it by hand after changing what
    // decides the order, such as a constraint's bones or the current skin's bone list.
    void updateCache();
    void printUpdateCache();
    void updateWorldTransform();
    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();

    Bone* getRootBone();
    Bone* findBone(const String& name);
    int findBoneIndex(const String& name);
    Slot* findSlot(const String& name);
    int findSlotIndex(const String& name);
    IkConstraint* findIkConstraint(const String& name);
    TransformConstraint* findTransformConstraint(const String& name);
    PathConstraint* findPathConstraint(const String& name);

    void setSkin(const String& skinName);
    void setSkin(Skin* newSkin);
    Attachment* getAttachment(const String& slotName, const String& attachmentName);
    Attachment* getAttachment(int slotIndex, const String& attachmentName);
    void setAttachment(const String& slotName, const String& attachmentName);

    // Bounds of every visible region and mesh; outVertexBuffer is reused scratch space.
    void getBounds(float& outX, float& outY, float& outWidth, float& outHeight,
                   Vector<float>& outVertexBuffer);

    // Only advances the clock; no bone or slot is touched.
    void update(float delta) { _time += delta; }

    SkeletonData* getData() { return _data; }
    Vector<Bone*>& getBones() { return _bones; }
    Vector<Slot*>& getSlots() { return _slots; }
    Vector<Slot*>& getDrawOrder() { return _drawOrder; }
    Vector<IkConstraint*>& getIkConstraints() { return _ikConstraints; }
    Vector<TransformConstraint*>& getTransformConstraints() { return _transformConstraints; }
    Vector<PathConstraint*>& getPathConstraints() { return _pathConstraints; }
    Vector<Updatable*>& getUpdateCacheList() { return _updateCache; }
    Vector<Bone*>& getUpdateCacheReset() { return _updateCacheReset; }
    Skin* getSkin() { return _skin; }
    Color& getColor() { return _color; }
    float getTime() const { return _time; }
    void setTime(float v) { _time = v; }
    void setPosition(float x, float y) {
        _x = x;
        _y = y;
    }
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getScaleX() const { return _scaleX; }
    void setScaleX(float v) { _scaleX = v; }
    float getScaleY() const { return _scaleY; }
    void setScaleY(float v) { _scaleY = v; }

private:
    void sortIkConstraint(IkConstraint* constraint);
    void sortPathConstraint(PathConstraint* constraint);
    void sortTransformConstraint(TransformConstraint* constraint);
    void sortPathConstraintAttachment(Skin* skin, size_t slotIndex, Bone& slotBone);
    void sortPathConstraintAttachment(Attachment* attachment, Bone& slotBone);
    void sortBone(Bone* bone);
    static void sortReset(Vector<Bone*>& bones);
    bool constraintActive(Bone* target, void* data, bool skinRequired);

    // Borrowed, and must outlive the skeleton, which reads it for slot lookups and skins.
    SkeletonData* const _data;
    Vector<Bone*> _bones;
    Vector<Slot*> _slots;
    // The same pointers as _slots, in drawing order.
    Vector<Slot*> _drawOrder;
    Vector<IkConstraint*> _ikConstraints;
    Vector<TransformConstraint*> _transformConstraints;
    Vector<PathConstraint*> _pathConstraints;
    // Borrowed pointers in computing order. A bone can appear more than once.
    Vector<Updatable*> _updateCache;
    // Bones whose applied values are copied from the local pose before the queue runs.
    Vector<Bone*> _updateCacheReset;
    // Borrowed, and null until a skin is set; lookups then use the data's default skin alone.
    Skin* _skin = nullptr;
    Color _color{1, 1, 1, 1};
    float _time = 0;
    float _scaleX = 1, _scaleY = 1;
    float _x = 0, _y = 0;
};

} // namespace spine
