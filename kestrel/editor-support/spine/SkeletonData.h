#pragma once

#include "kestrel/editor-support/spine/SpineObject.h"
#include "kestrel/editor-support/spine/SpineString.h"
#include "kestrel/editor-support/spine/Vector.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace spine {

class Animation;
class BoneData;
class EventData;
class IkConstraintData;
class PathConstraintData;
class Skin;
class SlotData;
class TransformConstraintData;

// One loaded skeleton: owns every record; shared read-only by skeletons once read.
class SkeletonData : public SpineObject {
public:
    SkeletonData();
    ~SkeletonData() override;

    BoneData* findBone(const String& name);
    int findBoneIndex(const String& name);
    SlotData* findSlot(const String& name);
    int findSlotIndex(const String& name);
    Skin* findSkin(const String& name);
    EventData* findEvent(const String& name);
    Animation* findAnimation(const String& name);
    IkConstraintData* findIkConstraint(const String& name);
    TransformConstraintData* findTransformConstraint(const String& name);
    PathConstraintData* findPathConstraint(const String& name);
    int findPathConstraintIndex(const String& name);

    const String& getName() const { return _name; }
    void setName(const String& v) { _name = v; }
    Vector<BoneData*>& getBones() { return _bones; }
    Vector<SlotData*>& getSlots() { return _slots; }
    Vector<Skin*>& getSkins() { return _skins; }
    Skin* getDefaultSkin() const { return _defaultSkin; }
    void setDefaultSkin(Skin* v) { _defaultSkin = v; }
    Vector<EventData*>& getEvents() { return _events; }
    Vector<Animation*>& getAnimations() { return _animations; }
    Vector<IkConstraintData*>& getIkConstraints() { return _ikConstraints; }
    Vector<TransformConstraintData*>& getTransformConstraints() { return _transformConstraints; }
    Vector<PathConstraintData*>& getPathConstraints() { return _pathConstraints; }
    float getX() const { return _x; }
    void setX(float v) { _x = v; }
    float getY() const { return _y; }
    void setY(float v) { _y = v; }
    float getWidth() const { return _width; }
    void setWidth(float v) { _width = v; }
    float getHeight() const { return _height; }
    void setHeight(float v) { _height = v; }
    const String& getVersion() const { return _version; }
    void setVersion(const String& v) { _version = v; }
    const String& getHash() const { return _hash; }
    void setHash(const String& v) { _hash = v; }
    Vector<char*>& getStrings() { return _strings; }
    float getFps() const { return _fps; }
    void setFps(float v) { _fps = v; }
    const String& getImagesPath() const { return _imagesPath; }
    void setImagesPath(const String& v) { _imagesPath = v; }
    const String& getAudioPath() const { return _audioPath; }
    void setAudioPath(const String& v) { _audioPath = v; }

    // Each name to the first index holding it, for the items listed so far (the lists are filled
    // in place by the loaders, so the index catches up on the next lookup).
    struct NameIndex {
        std::unordered_map<std::string, int> first;
        std::vector<std::string> names; // as indexed, one per item
        std::vector<int> firstOf;       // per item: the first index of its name
        size_t lastFound = 0;
    };

private:
    String _name;
    // Loaders look a bone up for every bone, slot, constraint and timeline they read: a walk of
    // the list per lookup made reading a skeleton quadratic in its bones.
    NameIndex _boneIndex;
    NameIndex _slotIndex;
    // Scripts set animations and mixes by name, a lookup each.
    NameIndex _animationIndex;
    Vector<BoneData*> _bones;
    Vector<SlotData*> _slots;
    Vector<Skin*> _skins;
    Skin* _defaultSkin = nullptr;
    Vector<EventData*> _events;
    Vector<Animation*> _animations;
    Vector<IkConstraintData*> _ikConstraints;
    Vector<TransformConstraintData*> _transformConstraints;
    Vector<PathConstraintData*> _pathConstraints;
    float _x = 0, _y = 0, _width = 0, _height = 0;
    String _version;
    String _hash;
    Vector<char*> _strings;
    float _fps = 0;
    String _imagesPath;
    String _audioPath;
};

} // namespace spine
