/*
 * Finds the records of a loaded skeleton by name and frees them all at the end. Bones, slots and
 * animations go through indexedFind, which first brings a NameIndex up to date with its list, then
 * tries the neighbours of the last hit, the hash table and at last a plain walk. The other kinds
 * are walked directly. Lookups write to the index, so even a find changes the object.
 */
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

std::string keyOf(const String& name) {
    // A name without a buffer gets the empty key, because std::string must not be built from a
    // null pointer.
    return name.buffer() != nullptr ? std::string(name.buffer(), name.length()) : std::string();
}

template <typename T>
void catchUp(Vector<T*>& items, SkeletonData::NameIndex& index) {
    if (index.names.size() > items.size()) { // the list shrank: start again
        index = SkeletonData::NameIndex();
    }
    // Indexes just the items added since the last lookup: with 3 names known and 5 items listed,
    // it handles items 3 and 4.
    for (size_t i = index.names.size(); i < items.size(); ++i) {
        std::string key = keyOf(items[i]->getName());
        // emplace keeps an existing entry, so the first holder of a name wins. Names a, b, a give
        // firstOf 0, 1, 0.
        const auto [entry, added] = index.first.emplace(key, int(i));
        index.firstOf.push_back(entry->second);
        index.names.push_back(std::move(key));
    }
}

template <typename T>
int indexedFind(Vector<T*>& items, SkeletonData::NameIndex& index, const String& name) {
    catchUp(items, index);
    const std::string key = keyOf(name);
    // Files list parents before children, and slots and timelines mostly in bone order: the
    // item after the last one found, or that one again, is tried before the table, whose
    // lookups miss the caches once a skeleton has many bones.
    int first = -1;
    for (const size_t near : {index.lastFound + 1, index.lastFound}) {
        if (near < index.names.size() && index.names[near] == key) {
            // Goes through firstOf so that a nearby duplicate still answers with the first index
            // of its name, as a walk would.
            first = index.firstOf[near];
            break;
        }
    }
    if (first < 0) {
        const auto found = index.first.find(key);
        if (found != index.first.end()) first = found->second;
    }
    // The live item is compared again, since the lists are open to callers and an item may have
    // changed after it was indexed.
    if (first >= 0 && size_t(first) < items.size() && items[size_t(first)]->getName() == name) {
        index.lastFound = size_t(first);
        return first;
    }
    // A miss, or an item replaced in place: the walk answers as it always did, and an index
    // it proves stale is made again on the next lookup.
    const int walked = findIndexByName(items, name);
    if (walked >= 0) index = SkeletonData::NameIndex();
    return walked;
}
} // namespace

SkeletonData::SkeletonData() = default;

SkeletonData::~SkeletonData() {
    deleteOwned(_bones);
    deleteOwned(_slots);
    deleteOwned(_skins);
    // Cleared, not deleted: the JSON reader points it at a skin already in _skins, which the line
    // above has freed.
    _defaultSkin = nullptr;
    deleteOwned(_events);
    deleteOwned(_animations);
    deleteOwned(_ikConstraints);
    deleteOwned(_transformConstraints);
    deleteOwned(_pathConstraints);
    for (size_t i = 0; i < _strings.size(); ++i)
        SpineExtension::free(_strings[i], __FILE__, __LINE__);
}

BoneData* SkeletonData::findBone(const String& name) {
    const int index = indexedFind(_bones, _boneIndex, name);
    return index >= 0 ? _bones[size_t(index)] : nullptr;
}
int SkeletonData::findBoneIndex(const String& name) {
    return indexedFind(_bones, _boneIndex, name);
}
SlotData* SkeletonData::findSlot(const String& name) {
    const int index = indexedFind(_slots, _slotIndex, name);
    return index >= 0 ? _slots[size_t(index)] : nullptr;
}
int SkeletonData::findSlotIndex(const String& name) {
    return indexedFind(_slots, _slotIndex, name);
}
Skin* SkeletonData::findSkin(const String& name) { return findByName(_skins, name); }
EventData* SkeletonData::findEvent(const String& name) { return findByName(_events, name); }
Animation* SkeletonData::findAnimation(const String& name) {
    const int index = indexedFind(_animations, _animationIndex, name);
    return index >= 0 ? _animations[size_t(index)] : nullptr;
}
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
