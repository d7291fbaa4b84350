/*
 * Builds a posable skeleton from a SkeletonData it does not own and decides the order in which
 * bones and constraints compute their world transforms. The constructor creates the objects and
 * calls updateCache, which marks the active bones and fills _updateCache through the sort methods,
 * with each bone's _sorted flag recording what is already queued. updateWorldTransform then walks
 * that queue. Changing the skin rebuilds it, because a skin can switch bones and constraints on.
 * The other methods restore the setup pose, look objects up by name, pick attachments and measure
 * bounds.
 */
#include "kestrel/editor-support/spine/Skeleton.h"

#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"

#include <cfloat>
#include <cstdio>

namespace spine {

Skeleton::Skeleton(SkeletonData* skeletonData) : _data(skeletonData) {
    Vector<BoneData*>& boneRecords = _data->getBones();
    _bones.ensureCapacity(boneRecords.size());
    for (size_t i = 0; i < boneRecords.size(); ++i) {
        BoneData* record = boneRecords[i];
        Bone* bone;
        if (record->getParent() == nullptr) {
            bone = new (__FILE__, __LINE__) Bone(*record, *this, nullptr);
        } else {
            // The parent is taken from the bones built so far, so the data must list a parent
            // before its children. SkeletonBinary enforces this by refusing a parent index that is
            // not below the bone's own.
            Bone* parent = _bones[size_t(record->getParent()->getIndex())];
            bone = new (__FILE__, __LINE__) Bone(*record, *this, parent);
            parent->getChildren().add(bone);
        }
        _bones.add(bone);
    }

    Vector<SlotData*>& slotRecords = _data->getSlots();
    _slots.ensureCapacity(slotRecords.size());
    _drawOrder.ensureCapacity(slotRecords.size());
    for (size_t i = 0; i < slotRecords.size(); ++i) {
        SlotData* record = slotRecords[i];
        Slot* slot = new (__FILE__, __LINE__)
            Slot(*record, *_bones[size_t(record->getBoneData().getIndex())]);
        _slots.add(slot);
        // The draw order starts as the slot order and holds the same Slot pointers, so only _slots
        // may delete them.
        _drawOrder.add(slot);
    }

    // Constraints are built after bones and slots because each is handed this skeleton, which by
    // now holds both in full.
    Vector<IkConstraintData*>& ik = _data->getIkConstraints();
    _ikConstraints.ensureCapacity(ik.size());
    for (size_t i = 0; i < ik.size(); ++i) {
        _ikConstraints.add(new (__FILE__, __LINE__) IkConstraint(*ik[i], *this));
    }
    Vector<TransformConstraintData*>& transform = _data->getTransformConstraints();
    _transformConstraints.ensureCapacity(transform.size());
    for (size_t i = 0; i < transform.size(); ++i) {
        _transformConstraints.add(new (__FILE__, __LINE__)
                                      TransformConstraint(*transform[i], *this));
    }
    Vector<PathConstraintData*>& path = _data->getPathConstraints();
    _pathConstraints.ensureCapacity(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        _pathConstraints.add(new (__FILE__, __LINE__) PathConstraint(*path[i], *this));
    }

    // Without this first call the queue would be empty and updateWorldTransform would compute
    // nothing.
    updateCache();
}

Skeleton::~Skeleton() {
    // These five lists own their objects. The draw order and both cache lists only repeat pointers
    // from them, and the data and skin are left alone.
    deleteOwned(_bones);
    deleteOwned(_slots);
    deleteOwned(_ikConstraints);
    deleteOwned(_transformConstraints);
    deleteOwned(_pathConstraints);
}

bool Skeleton::constraintActive(Bone* target, void* data, bool skinRequired) {
    // A constraint runs only while its target bone is active. If it is also skin-required, the
    // current skin must list it, so with no skin set it stays off.
    if (target == nullptr || !target->isActive()) return false;
    if (!skinRequired) return true;
    return _skin != nullptr && _skin->getConstraints().contains(static_cast<ConstraintData*>(data));
}

// Rebuilds the queue from nothing in three steps: mark the active bones, queue the constraints in
// their order together with the bones they need, then queue the bones that are left.
void Skeleton::updateCache() {
    _updateCache.clear();
    _updateCacheReset.clear();

    for (size_t i = 0; i < _bones.size(); ++i) {
        Bone* bone = _bones[i];
        // A skin-required bone starts out as already sorted, which makes sortBone pass over it. It
        // stays out of the queue unless the skin loop below clears the flag.
        bone->_sorted = bone->getData().isSkinRequired();
        bone->_active = !bone->_sorted;
    }
    if (_skin != nullptr) {
        Vector<BoneData*>& skinBones = _skin->getBones();
        for (size_t i = 0; i < skinBones.size(); ++i) {
            const int index = skinBones[i]->getIndex();
            if (index < 0 || size_t(index) >= _bones.size()) continue;
            // Climbs to the root because a bone needs its ancestors' transforms. If the skin lists
            // only a hand, the arm and root above it are switched on too.
            for (Bone* bone = _bones[size_t(index)]; bone != nullptr; bone = bone->getParent()) {
                bone->_sorted = false;
                bone->_active = true;
            }
        }
    }

    const size_t ikCount = _ikConstraints.size();
    const size_t transformCount = _transformConstraints.size();
    const size_t pathCount = _pathConstraints.size();
    const size_t constraintCount = ikCount + transformCount + pathCount;
    // Orders are matched across all three kinds: IK constraints with orders 0 and 2 and a
    // transform constraint with order 1 are queued IK, transform, IK. The orders must be unique
    // and run from 0 to the count minus one, since only the first match for each number is sorted
    // and larger numbers are not looked for.
    for (size_t i = 0; i < constraintCount; ++i) {
        bool found = false;
        for (size_t j = 0; j < ikCount; ++j) {
            if (_ikConstraints[j]->getData().getOrder() == i) {
                sortIkConstraint(_ikConstraints[j]);
                found = true;
                break;
            }
        }
        if (found) continue;
        for (size_t j = 0; j < transformCount; ++j) {
            if (_transformConstraints[j]->getData().getOrder() == i) {
                sortTransformConstraint(_transformConstraints[j]);
                found = true;
                break;
            }
        }
        if (found) continue;
        for (size_t j = 0; j < pathCount; ++j) {
            if (_pathConstraints[j]->getData().getOrder() == i) {
                sortPathConstraint(_pathConstraints[j]);
                break;
            }
        }
    }

    // Queues bones that no constraint needed and those that sortReset reopened. A reopened bone
    // can therefore stand in the queue twice, the second time after the constraint that moved its
    // parent.
    for (size_t i = 0; i < _bones.size(); ++i) sortBone(_bones[i]);
}

void Skeleton::printUpdateCache() {
    for (size_t i = 0; i < _updateCache.size(); ++i) {
        Updatable* updatable = _updateCache[i];
        const RTTI& type = updatable->getRTTI();
        // The exact runtime type is checked before each cast, because the queue mixes bones and
        // constraints behind one base pointer.
        if (type.isExactly(Bone::rtti)) {
            std::printf("bone %s\n", static_cast<Bone*>(updatable)->getData().getName().buffer());
        } else if (type.isExactly(TransformConstraint::rtti)) {
            std::printf("transform constraint %s\n",
                        static_cast<TransformConstraint*>(updatable)->getData().getName().buffer());
        } else if (type.isExactly(IkConstraint::rtti)) {
            std::printf("ik constraint %s\n",
                        static_cast<IkConstraint*>(updatable)->getData().getName().buffer());
        } else if (type.isExactly(PathConstraint::rtti)) {
            std::printf("path constraint %s\n",
                        static_cast<PathConstraint*>(updatable)->getData().getName().buffer());
        }
    }
}

void Skeleton::updateWorldTransform() {
    // These bones are read by a constraint before their own update has run, so their applied
    // values are first refreshed from the local pose. Skipping this would let the constraint work
    // on values from the previous pass.
    for (size_t i = 0; i < _updateCacheReset.size(); ++i) {
        Bone* bone = _updateCacheReset[i];
        bone->_ax = bone->_x;
        bone->_ay = bone->_y;
        bone->_arotation = bone->_rotation;
        bone->_ascaleX = bone->_scaleX;
        bone->_ascaleY = bone->_scaleY;
        bone->_ashearX = bone->_shearX;
        bone->_ashearY = bone->_shearY;
        bone->_appliedValid = true;
    }
    // The order is the whole point of the queue: parents come before children, and constraints
    // after the bones they read.
    for (size_t i = 0; i < _updateCache.size(); ++i) _updateCache[i]->update();
}

void Skeleton::setToSetupPose() {
    setBonesToSetupPose();
    setSlotsToSetupPose();
}

void Skeleton::setBonesToSetupPose() {
    for (size_t i = 0; i < _bones.size(); ++i) _bones[i]->setToSetupPose();
    // Constraint settings count as part of the bones' pose, so resetting the bones alone also
    // brings back each constraint's mixes, position, spacing and bend values from its data record.
    for (size_t i = 0; i < _ikConstraints.size(); ++i) {
        IkConstraint* constraint = _ikConstraints[i];
        IkConstraintData& data = constraint->getData();
        constraint->setBendDirection(data.getBendDirection());
        constraint->setCompress(data.getCompress());
        constraint->setStretch(data.getStretch());
        constraint->setMix(data.getMix());
        constraint->setSoftness(data.getSoftness());
    }
    for (size_t i = 0; i < _transformConstraints.size(); ++i) {
        TransformConstraint* constraint = _transformConstraints[i];
        TransformConstraintData& data = constraint->getData();
        constraint->setRotateMix(data.getRotateMix());
        constraint->setTranslateMix(data.getTranslateMix());
        constraint->setScaleMix(data.getScaleMix());
        constraint->setShearMix(data.getShearMix());
    }
    for (size_t i = 0; i < _pathConstraints.size(); ++i) {
        PathConstraint* constraint = _pathConstraints[i];
        PathConstraintData& data = constraint->getData();
        constraint->setPosition(data.getPosition());
        constraint->setSpacing(data.getSpacing());
        constraint->setRotateMix(data.getRotateMix());
        constraint->setTranslateMix(data.getTranslateMix());
    }
}

void Skeleton::setSlotsToSetupPose() {
    // Undoes any reordering by copying the slot list over the draw order, so both hold the same
    // pointers in the same order again.
    _drawOrder.clearAndAddAll(_slots);
    for (size_t i = 0; i < _slots.size(); ++i) _slots[i]->setToSetupPose();
}

// Parents precede children, so the first bone is the root. An empty skeleton gives null.
Bone* Skeleton::getRootBone() { return _bones.size() == 0 ? nullptr : _bones[0]; }

// Searches in list order by the name in the data record, so the first of two equal names wins. The
// finders that return objects give null when nothing matches, and the index versions give -1.
Bone* Skeleton::findBone(const String& name) {
    for (size_t i = 0; i < _bones.size(); ++i) {
        if (_bones[i]->getData().getName() == name) return _bones[i];
    }
    return nullptr;
}

int Skeleton::findBoneIndex(const String& name) {
    for (size_t i = 0; i < _bones.size(); ++i) {
        if (_bones[i]->getData().getName() == name) return int(i);
    }
    return -1;
}

Slot* Skeleton::findSlot(const String& name) {
    for (size_t i = 0; i < _slots.size(); ++i) {
        if (_slots[i]->getData().getName() == name) return _slots[i];
    }
    return nullptr;
}

int Skeleton::findSlotIndex(const String& name) {
    for (size_t i = 0; i < _slots.size(); ++i) {
        if (_slots[i]->getData().getName() == name) return int(i);
    }
    return -1;
}

IkConstraint* Skeleton::findIkConstraint(const String& name) {
    for (size_t i = 0; i < _ikConstraints.size(); ++i) {
        if (_ikConstraints[i]->getData().getName() == name) return _ikConstraints[i];
    }
    return nullptr;
}

TransformConstraint* Skeleton::findTransformConstraint(const String& name) {
    for (size_t i = 0; i < _transformConstraints.size(); ++i) {
        if (_transformConstraints[i]->getData().getName() == name) return _transformConstraints[i];
    }
    return nullptr;
}

PathConstraint* Skeleton::findPathConstraint(const String& name) {
    for (size_t i = 0; i < _pathConstraints.size(); ++i) {
        if (_pathConstraints[i]->getData().getName() == name) return _pathConstraints[i];
    }
    return nullptr;
}

void Skeleton::setSkin(const String& skinName) { setSkin(_data->findSkin(skinName)); }

void Skeleton::setSkin(Skin* newSkin) {
    // Setting the current skin again does nothing, not even a cache rebuild. After editing the
    // contents of the current skin, call updateCache directly.
    if (_skin == newSkin) return;
    if (newSkin != nullptr) {
        if (_skin != nullptr) {
            // With an old skin in place the new one takes over through attachAll. With none, each
            // slot's setup attachment name is looked up in the new skin, and slots without a match
            // keep what they show.
            newSkin->attachAll(*this, *_skin);
        } else {
            for (size_t i = 0; i < _slots.size(); ++i) {
                Slot* slot = _slots[i];
                const String& name = slot->getData().getAttachmentName();
                if (name.isEmpty()) continue;
                Attachment* attachment = newSkin->getAttachment(i, name);
                if (attachment != nullptr) slot->setAttachment(attachment);
            }
        }
    }
    _skin = newSkin;
    // Must follow the assignment, since updateCache reads _skin to decide which bones and
    // constraints are active. Passing null also lands here and leaves the slots' attachments as
    // they are.
    updateCache();
}

Attachment* Skeleton::getAttachment(const String& slotName, const String& attachmentName) {
    return getAttachment(_data->findSlotIndex(slotName), attachmentName);
}

Attachment* Skeleton::getAttachment(int slotIndex, const String& attachmentName) {
    // -1 (no such slot) becomes an index beyond every skin's buckets, which answers null.
    const size_t index = size_t(slotIndex);
    // The current skin is asked first so that its entry wins over one of the same name in the
    // default skin, which only fills the gaps.
    if (_skin != nullptr) {
        Attachment* attachment = _skin->getAttachment(index, attachmentName);
        if (attachment != nullptr) return attachment;
    }
    Skin* defaultSkin = _data->getDefaultSkin();
    return defaultSkin != nullptr ? defaultSkin->getAttachment(index, attachmentName) : nullptr;
}

void Skeleton::setAttachment(const String& slotName, const String& attachmentName) {
    for (size_t i = 0; i < _slots.size(); ++i) {
        Slot* slot = _slots[i];
        if (slot->getData().getName() != slotName) continue;
        Attachment* attachment = nullptr;
        // An empty name clears the slot. So does a name that neither skin knows, because the null
        // result is passed on.
        if (!attachmentName.isEmpty()) attachment = getAttachment(int(i), attachmentName);
        slot->setAttachment(attachment);
        return;
    }
    std::printf("Slot not found: %s", slotName.buffer() != nullptr ? slotName.buffer() : "");
}

void Skeleton::getBounds(float& outX, float& outY, float& outWidth, float& outHeight,
                         Vector<float>& outVertexBuffer) {
    // The extremes start inverted so that the first vertex replaces all four. If no active bone
    // shows a region or mesh, they keep these values and outX and outY come back as FLT_MAX, not
    // 0.
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (size_t i = 0; i < _drawOrder.size(); ++i) {
        Slot* slot = _drawOrder[i];
        if (!slot->getBone().isActive()) continue;
        Attachment* attachment = slot->getAttachment();
        if (attachment == nullptr) continue;
        size_t verticesLength = 0;
        if (attachment->getRTTI().instanceOf(RegionAttachment::rtti)) {
            verticesLength = 8;
            // The buffer only grows, so after a large mesh it is longer than a region needs. That
            // is why the loop below is bounded by verticesLength and not by the buffer's size.
            if (outVertexBuffer.size() < 8) outVertexBuffer.setSize(8, 0);
            static_cast<RegionAttachment*>(attachment)
                ->computeWorldVertices(slot->getBone(), outVertexBuffer, 0);
        } else if (attachment->getRTTI().instanceOf(MeshAttachment::rtti)) {
            MeshAttachment* mesh = static_cast<MeshAttachment*>(attachment);
            verticesLength = mesh->getWorldVerticesLength();
            if (outVertexBuffer.size() < verticesLength) outVertexBuffer.setSize(verticesLength, 0);
            mesh->computeWorldVertices(*slot, 0, verticesLength, outVertexBuffer, 0);
        } else {
            continue;
        }
        for (size_t ii = 0; ii + 1 < verticesLength; ii += 2) {
            const float vx = outVertexBuffer[ii], vy = outVertexBuffer[ii + 1];
            minX = vx < minX ? vx : minX;
            minY = vy < minY ? vy : minY;
            maxX = vx > maxX ? vx : maxX;
            maxY = vy > maxY ? vy : maxY;
        }
    }
    outX = minX;
    outY = minY;
    outWidth = maxX - minX;
    outHeight = maxY - minY;
}

// Queues the target and the first constrained bone, then the constraint itself. An inactive
// constraint, or one without bones, is not queued.
void Skeleton::sortIkConstraint(IkConstraint* constraint) {
    IkConstraintData& data = constraint->getData();
    constraint->setActive(constraintActive(constraint->getTarget(), &data, data.isSkinRequired()));
    if (!constraint->isActive()) return;
    Vector<Bone*>& constrained = constraint->getBones();
    if (constrained.size() == 0 || constrained[0] == nullptr) return;

    sortBone(constraint->getTarget());
    Bone* parent = constrained[0];
    sortBone(parent);
    if (constrained.size() > 1) {
        Bone* child = constrained[constrained.size() - 1];
        // The last bone of a longer chain is not queued ahead of the constraint. If it is not in
        // the queue yet, updateWorldTransform refreshes its applied values instead.
        if (!_updateCache.contains(child)) _updateCacheReset.add(child);
    }
    _updateCache.add(constraint);
    // Descendants queued earlier hold transforms from before the constraint, so they are reopened
    // to be queued again. The last bone is then marked as done, which keeps a later sortBone from
    // queuing it after the constraint has set it.
    sortReset(parent->getChildren());
    if (Bone* last = constrained[constrained.size() - 1]) last->_sorted = true;
}

void Skeleton::sortPathConstraint(PathConstraint* constraint) {
    PathConstraintData& data = constraint->getData();
    Slot* slot = constraint->getTarget();
    constraint->setActive(slot != nullptr &&
                          constraintActive(&slot->getBone(), &data, data.isSkinRequired()));
    if (!constraint->isActive()) return;

    const size_t slotIndex = size_t(slot->getData().getIndex());
    Bone& slotBone = slot->getBone();
    // A path can be weighted to bones, and those must be computed before the constraint reads it.
    // Paths for this slot are gathered from the current skin, the default skin and all the data's
    // skins, so showing another of them needs no rebuild. Repeated visits cost little because
    // sortBone skips queued bones. The current skin is handled separately since it may be one the
    // data does not list.
    if (_skin != nullptr) sortPathConstraintAttachment(_skin, slotIndex, slotBone);
    Skin* defaultSkin = _data->getDefaultSkin();
    if (defaultSkin != nullptr && defaultSkin != _skin) {
        sortPathConstraintAttachment(defaultSkin, slotIndex, slotBone);
    }
    Vector<Skin*>& skins = _data->getSkins();
    for (size_t i = 0; i < skins.size(); ++i)
        sortPathConstraintAttachment(skins[i], slotIndex, slotBone);

    Attachment* attachment = slot->getAttachment();
    if (attachment != nullptr && attachment->getRTTI().instanceOf(PathAttachment::rtti)) {
        sortPathConstraintAttachment(attachment, slotBone);
    }

    Vector<Bone*>& constrained = constraint->getBones();
    for (size_t i = 0; i < constrained.size(); ++i) sortBone(constrained[i]);
    _updateCache.add(constraint);
    // Two loops are needed because one constrained bone may be the child of another. In a single
    // loop, resetting the parent's children could clear a mark that had just been set.
    for (size_t i = 0; i < constrained.size(); ++i) {
        if (constrained[i] != nullptr) sortReset(constrained[i]->getChildren());
    }
    for (size_t i = 0; i < constrained.size(); ++i) {
        if (constrained[i] != nullptr) constrained[i]->_sorted = true;
    }
}

void Skeleton::sortTransformConstraint(TransformConstraint* constraint) {
    TransformConstraintData& data = constraint->getData();
    constraint->setActive(constraintActive(constraint->getTarget(), &data, data.isSkinRequired()));
    if (!constraint->isActive()) return;

    sortBone(constraint->getTarget());
    Vector<Bone*>& constrained = constraint->getBones();
    // A local constraint works on the bones' applied local values, so only their parents are
    // queued first and the bones themselves are refreshed through the reset list. Otherwise each
    // bone's world transform has to be ready, and the bone is queued in full.
    if (data.isLocal()) {
        for (size_t i = 0; i < constrained.size(); ++i) {
            Bone* child = constrained[i];
            if (child == nullptr) continue;
            if (child->getParent() != nullptr) sortBone(child->getParent());
            if (!_updateCache.contains(child)) _updateCacheReset.add(child);
        }
    } else {
        for (size_t i = 0; i < constrained.size(); ++i) sortBone(constrained[i]);
    }
    _updateCache.add(constraint);
    for (size_t i = 0; i < constrained.size(); ++i) {
        if (constrained[i] != nullptr) sortReset(constrained[i]->getChildren());
    }
    for (size_t i = 0; i < constrained.size(); ++i) {
        if (constrained[i] != nullptr) constrained[i]->_sorted = true;
    }
}

void Skeleton::sortPathConstraintAttachment(Skin* skin, size_t slotIndex, Bone& slotBone) {
    Skin::AttachmentMap::Entries entries = skin->getAttachments();
    while (entries.hasNext()) {
        Skin::AttachmentMap::Entry& entry = entries.next();
        if (entry._slotIndex != slotIndex) continue;
        Attachment* attachment = entry._attachment;
        if (attachment != nullptr && attachment->getRTTI().instanceOf(PathAttachment::rtti)) {
            sortPathConstraintAttachment(attachment, slotBone);
        }
    }
}

void Skeleton::sortPathConstraintAttachment(Attachment* attachment, Bone& slotBone) {
    Vector<size_t>& pathBones = static_cast<PathAttachment*>(attachment)->getBones();
    if (pathBones.size() == 0) {
        sortBone(&slotBone);
        return;
    }
    // Groups of a count followed by that many bone indices.
    for (size_t i = 0, n = pathBones.size(); i < n;) {
        // The list 2, 4, 5, 1, 4 means bones 4 and 5 for one vertex, then bone 4 for the next.
        // After the count is read, i is 1 and the group ends at 2 + 1 = 3. The test against n
        // stops a group whose count is larger than what is left.
        size_t count = pathBones[i++];
        count += i;
        for (; i < count && i < n; ++i) {
            if (pathBones[i] < _bones.size()) sortBone(_bones[pathBones[i]]);
        }
    }
}

void Skeleton::sortBone(Bone* bone) {
    // Inactive bones leave here too, since updateCache sets their flag at the start. The recursion
    // puts ancestors in the queue before the bone itself.
    if (bone == nullptr || bone->_sorted) return;
    if (bone->getParent() != nullptr) sortBone(bone->getParent());
    bone->_sorted = true;
    _updateCache.add(bone);
}

void Skeleton::sortReset(Vector<Bone*>& bones) {
    for (size_t i = 0; i < bones.size(); ++i) {
        Bone* bone = bones[i];
        // Inactive bones must keep their flag, or the final loop of updateCache would queue them.
        // An unsorted bone ends the descent, because sortBone queues a parent before its child.
        if (!bone->_active) continue;
        if (bone->_sorted) sortReset(bone->getChildren());
        bone->_sorted = false;
    }
}

} // namespace spine
