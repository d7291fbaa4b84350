#include "kestrel/editor-support/spine/SkeletonData.h"

#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/EventData.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"

namespace spine {

namespace {
template <typename T>
T* findByName(Vector<T*>& items, const String& name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->getName() == name) return items[i];
    }
    return nullptr;
}

template <typename T>
int findIndexByName(Vector<T*>& items, const String& name) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->getName() == name) return int(i);
    }
    return -1;
}
} // namespace

SkeletonData::SkeletonData() = default;

SkeletonData::~SkeletonData() {
    deleteOwned(_bones);
    deleteOwned(_slots);
    deleteOwned(_skins);
    _defaultSkin = nullptr;
    deleteOwned(_events);
    deleteOwned(_animations);
    deleteOwned(_ikConstraints);
    deleteOwned(_transformConstraints);
    deleteOwned(_pathConstraints);
    for (size_t i = 0; i < _strings.size(); ++i)
        SpineExtension::free(_strings[i], __FILE__, __LINE__);
}

BoneData* SkeletonData::findBone(const String& name) { return findByName(_bones, name); }
int SkeletonData::findBoneIndex(const String& name) { return findIndexByName(_bones, name); }
SlotData* SkeletonData::findSlot(const String& name) { return findByName(_slots, name); }
int SkeletonData::findSlotIndex(const String& name) { return findIndexByName(_slots, name); }
Skin* SkeletonData::findSkin(const String& name) { return findByName(_skins, name); }
EventData* SkeletonData::findEvent(const String& name) { return findByName(_events, name); }
Animation* SkeletonData::findAnimation(const String& name) { return findByName(_animations, name); }
IkConstraintData* SkeletonData::findIkConstraint(const String& name) {
    return findByName(_ikConstraints, name);
}
TransformConstraintData* SkeletonData::findTransformConstraint(const String& name) {
    return findByName(_transformConstraints, name);
}
PathConstraintData* SkeletonData::findPathConstraint(const String& name) {
    return findByName(_pathConstraints, name);
}
int SkeletonData::findPathConstraintIndex(const String& name) {
    return findIndexByName(_pathConstraints, name);
}

} // namespace spine
