/*
 * Each call allocates one record, adds it to the single SkeletonData held here and returns it, so
 * a test can set further fields on the result. Records refer to each other by name and the names
 * are looked up at once, so the order of calls matters: parent bones before children, bones before
 * slots and constraints, slots before the attachments and path constraints that use them. take()
 * ends the building, because it leaves no data for the other methods to work on.
 */
#pragma once

// Builds spine::SkeletonData in code for tests, benchmarks and fixture writers: no file involved.
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/EventData.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/Timeline.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"

#include <initializer_list>
#include <memory>

namespace kstest::spine {

// Owns the data it builds until take() hands it over.
class SkeletonBuilder {
public:
    SkeletonBuilder() : _data(new ::spine::SkeletonData()) {}
    // After take() the pointer is null and this delete does nothing.
    ~SkeletonBuilder() { delete _data; }
    // A copy would hold the same raw pointer, and both destructors would delete it.
    SkeletonBuilder(const SkeletonBuilder&) = delete;
    SkeletonBuilder& operator=(const SkeletonBuilder&) = delete;

    ::spine::SkeletonData& data() { return *_data; }
    ::spine::SkeletonData* take() {
        ::spine::SkeletonData* data = _data;
        // Clearing the pointer keeps the destructor from deleting what the caller now has to
        // delete. No other method may be called afterwards, since they all dereference _data.
        _data = nullptr;
        return data;
    }

    ::spine::BoneData& bone(const char* name, const char* parent = nullptr, float x = 0,
                            float y = 0, float rotation = 0, float length = 0) {
        ::spine::BoneData* parentData = parent != nullptr ? _data->findBone(parent) : nullptr;
        // The index is the bone count before the add, so it equals the bone's position in the
        // list: the third bone gets 2. Slots are numbered the same way.
        auto* bone = new ::spine::BoneData(int(_data->getBones().size()), name, parentData);
        bone->setX(x);
        bone->setY(y);
        bone->setRotation(rotation);
        bone->setLength(length);
        _data->getBones().add(bone);
        return *bone;
    }

    ::spine::SlotData& slot(const char* name, const char* bone, const char* attachment = nullptr) {
        // The bone is dereferenced straight away, so it must have been added before.
        auto* slot =
            new ::spine::SlotData(int(_data->getSlots().size()), name, *_data->findBone(bone));
        if (attachment != nullptr) slot->setAttachmentName(attachment);
        _data->getSlots().add(slot);
        return *slot;
    }

    ::spine::Skin& skin(const char* name, bool isDefault = false) {
        auto* skin = new ::spine::Skin(name);
        _data->getSkins().add(skin);
        // The default skin is in the skin list as well as in its own field. A later call with
        // isDefault set replaces the default but leaves the earlier skin in the list.
        if (isDefault) _data->setDefaultSkin(skin);
        return *skin;
    }

    ::spine::Skin& defaultSkin() {
        // The first call creates the skin and later calls return that same one, so tests can call
        // this for each attachment.
        if (_data->getDefaultSkin() == nullptr) return skin("default", true);
        return *_data->getDefaultSkin();
    }

    // A region filling its whole original image.
    ::spine::RegionAttachment* region(::spine::Skin& skin, const char* slot, const char* name,
                                      float width, float height) {
        auto* region = new ::spine::RegionAttachment(name);
        region->setWidth(width);
        region->setHeight(height);
        region->setRegionWidth(width);
        region->setRegionHeight(height);
        region->setRegionOriginalWidth(width);
        region->setRegionOriginalHeight(height);
        // The corner offsets are worked out from the sizes set above, so this must come after
        // them. A 32 by 32 region gets corners at -16 and 16 around its origin. A caller that
        // resizes the returned region has to call updateOffset() again.
        region->updateOffset();
        // The slot must exist already, because the index found is cast to an unsigned type before
        // it is used.
        skin.setAttachment(size_t(_data->findSlotIndex(slot)), name, region);
        return region;
    }

    // An unweighted mesh from x, y pairs.
    ::spine::MeshAttachment* mesh(::spine::Skin& skin, const char* slot, const char* name,
                                  std::initializer_list<float> vertices) {
        auto* mesh = new ::spine::MeshAttachment(name);
        for (float v : vertices) mesh->getVertices().add(v);
        // This length counts floats, not vertices: a quad of 4 vertices passes 8 values and gets
        // 8. UVs and triangles are left for the caller to fill in.
        mesh->setWorldVerticesLength(vertices.size());
        skin.setAttachment(size_t(_data->findSlotIndex(slot)), name, mesh);
        return mesh;
    }

    ::spine::IkConstraintData& ik(const char* name, std::initializer_list<const char*> bones,
                                  const char* target, size_t order = 0) {
        auto* ik = new ::spine::IkConstraintData(name);
        // Bones are stored in the order given, which for a two-bone chain means the parent first.
        for (const char* bone : bones) ik->getBones().add(_data->findBone(bone));
        ik->setTarget(_data->findBone(target));
        ik->setOrder(order);
        _data->getIkConstraints().add(ik);
        return *ik;
    }

    ::spine::TransformConstraintData& transform(const char* name,
                                                std::initializer_list<const char*> bones,
                                                const char* target, size_t order = 0) {
        auto* constraint = new ::spine::TransformConstraintData(name);
        for (const char* bone : bones) constraint->getBones().add(_data->findBone(bone));
        constraint->setTarget(_data->findBone(target));
        constraint->setOrder(order);
        _data->getTransformConstraints().add(constraint);
        return *constraint;
    }

    ::spine::PathConstraintData& path(const char* name, std::initializer_list<const char*> bones,
                                      const char* targetSlot, size_t order = 0) {
        auto* constraint = new ::spine::PathConstraintData(name);
        for (const char* bone : bones) constraint->getBones().add(_data->findBone(bone));
        // The target is looked up among the slots here, while the other two constraint kinds look
        // theirs up among the bones.
        constraint->setTarget(_data->findSlot(targetSlot));
        constraint->setOrder(order);
        _data->getPathConstraints().add(constraint);
        return *constraint;
    }

    // An animation owning the given timelines.
    ::spine::Animation& animation(const char* name, float duration,
                                  std::initializer_list<::spine::Timeline*> timelines) {
        ::spine::Vector<::spine::Timeline*> list;
        for (::spine::Timeline* timeline : timelines) list.add(timeline);
        // The duration is stored as passed and is not derived from the last key of the timelines.
        auto* animation = new ::spine::Animation(name, list, duration);
        _data->getAnimations().add(animation);
        return *animation;
    }

    ::spine::EventData& event(const char* name) {
        auto* event = new ::spine::EventData(name);
        _data->getEvents().add(event);
        return *event;
    }

private:
    ::spine::SkeletonData* _data;
};

} // namespace kstest::spine
