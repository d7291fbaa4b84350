/*
 * Two skeletons are walked side by side, section by section, from the header fields through bones,
 * slots, constraints, skins and events to the animations. The two object graphs have their own
 * addresses, so links between records are compared by index or name instead of by pointer. Skin
 * entries go through attachments(), which picks the comparison by runtime type, and timelines go
 * through keysOf(), which flattens each one to a list of floats. Sizes, null states and types are
 * checked with ASSERT macros because later lines rely on them; plain values use EXPECT so that one
 * run reports several differences.
 */
#pragma once

// Deep comparison of two skeleton data objects for the reader tests (GoogleTest expectations).
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/AttachmentTimeline.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/ClippingAttachment.h"
#include "kestrel/editor-support/spine/ColorTimeline.h"
#include "kestrel/editor-support/spine/DeformTimeline.h"
#include "kestrel/editor-support/spine/DrawOrderTimeline.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventData.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/IkConstraintTimeline.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/PathConstraintMixTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintPositionTimeline.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"
#include "kestrel/editor-support/spine/TransformConstraintTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "kestrel/editor-support/spine/TwoColorTimeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kstest::spine {

namespace compare {

// A spine string can hold a null buffer, which std::string must not be built from. Null is turned
// into an empty string, so a null string and an empty one compare equal.
inline std::string str(const ::spine::String& s) { return s.buffer() != nullptr ? s.buffer() : ""; }

// Copies into a std::vector so that EXPECT_EQ compares size and elements and prints the contents
// on failure. Floats compared this way must be exactly equal, unlike those checked with
// EXPECT_FLOAT_EQ, which allows 4 units in the last place. The parameter is a non-const reference,
// so a temporary cannot be passed.
template <typename T>
std::vector<T> vec(::spine::Vector<T>& v) {
    return std::vector<T>(v.begin(), v.end());
}

// Checks the channels one at a time, so a failure shows which of them differs.
inline void colors(::spine::Color& a, ::spine::Color& b) {
    EXPECT_FLOAT_EQ(a.r, b.r);
    EXPECT_FLOAT_EQ(a.g, b.g);
    EXPECT_FLOAT_EQ(a.b, b.b);
    EXPECT_FLOAT_EQ(a.a, b.a);
}

// Shared part of the mesh, path, clipping and bounding box comparisons. Bones and vertices belong
// together: for a weighted attachment the bone list says how the vertex list is to be read, so
// both have to match.
inline void vertexAttachments(::spine::VertexAttachment& a, ::spine::VertexAttachment& b) {
    EXPECT_EQ(vec(a.getBones()), vec(b.getBones()));
    EXPECT_EQ(vec(a.getVertices()), vec(b.getVertices()));
    EXPECT_EQ(a.getWorldVerticesLength(), b.getWorldVerticesLength());
}

// Compares two attachments of any of the kinds handled below; either pointer may be null. An
// ASSERT that fails here leaves only this function, so the caller goes on with the next skin
// entry.
inline void attachments(::spine::Attachment* a, ::spine::Attachment* b) {
    using namespace ::spine;
    // Passes when both are null or neither is. Past the next line both pointers are known to be
    // non-null.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) return;
    // The branches below test only the type of a and then cast both pointers, so b must be of the
    // same class before any cast is made.
    ASSERT_STREQ(a->getRTTI().getClassName(), b->getRTTI().getClassName());
    // Adds the attachment's name to the failure messages until the function returns.
    SCOPED_TRACE(str(a->getName()));
    EXPECT_EQ(str(a->getName()), str(b->getName()));
    const RTTI& type = a->getRTTI();
    // isExactly matches the class itself and not its subclasses, so the order of these branches
    // does not matter.
    if (type.isExactly(RegionAttachment::rtti)) {
        auto& x = *static_cast<RegionAttachment*>(a);
        auto& y = *static_cast<RegionAttachment*>(b);
        EXPECT_EQ(str(x.getPath()), str(y.getPath()));
        // The first element names std::pair, which lets the list type be deduced; the others can
        // then be bare braces. Each pair holds the value from a and the value from b, so a new
        // field needs both in one entry. The failing line is the same for every pair, and the
        // printed values tell which field it was.
        for (auto [p, q] : {std::pair{x.getX(), y.getX()},
                            {x.getY(), y.getY()},
                            {x.getRotation(), y.getRotation()},
                            {x.getScaleX(), y.getScaleX()},
                            {x.getScaleY(), y.getScaleY()},
                            {x.getWidth(), y.getWidth()},
                            {x.getHeight(), y.getHeight()}}) {
            EXPECT_FLOAT_EQ(p, q);
        }
        colors(x.getColor(), y.getColor());
        // The offsets and UVs are computed values, compared exactly. They match only if both sides
        // computed them from the same inputs in the same way.
        EXPECT_EQ(vec(x.getOffset()), vec(y.getOffset()));
        EXPECT_EQ(vec(x.getUVs()), vec(y.getUVs()));
    } else if (type.isExactly(MeshAttachment::rtti)) {
        auto& x = *static_cast<MeshAttachment*>(a);
        auto& y = *static_cast<MeshAttachment*>(b);
        vertexAttachments(x, y);
        EXPECT_EQ(str(x.getPath()), str(y.getPath()));
        colors(x.getColor(), y.getColor());
        EXPECT_EQ(vec(x.getRegionUVs()), vec(y.getRegionUVs()));
        EXPECT_EQ(vec(x.getUVs()), vec(y.getUVs()));
        EXPECT_EQ(vec(x.getTriangles()), vec(y.getTriangles()));
        EXPECT_EQ(vec(x.getEdges()), vec(y.getEdges()));
        EXPECT_EQ(x.getHullLength(), y.getHullLength());
        EXPECT_FLOAT_EQ(x.getWidth(), y.getWidth());
        EXPECT_FLOAT_EQ(x.getHeight(), y.getHeight());
        // A linked mesh has a parent and an ordinary one has none. The EXPECT does not stop the
        // function, so the condition below tests both pointers again before using them.
        EXPECT_EQ(x.getParentMesh() == nullptr, y.getParentMesh() == nullptr);
        if (x.getParentMesh() != nullptr && y.getParentMesh() != nullptr) {
            // The parents are different objects in the two skeletons, so they are matched by name.
            // Their contents are compared when their own skin entries are reached.
            EXPECT_EQ(str(x.getParentMesh()->getName()), str(y.getParentMesh()->getName()));
        }
        // The deform attachment is either the mesh itself or another one whose deform keys it
        // follows. The addresses differ between a and b, so what is compared is whether each mesh
        // points to itself.
        EXPECT_EQ(x.getDeformAttachment() == &x, y.getDeformAttachment() == &y);
    } else if (type.isExactly(PathAttachment::rtti)) {
        auto& x = *static_cast<PathAttachment*>(a);
        auto& y = *static_cast<PathAttachment*>(b);
        vertexAttachments(x, y);
        EXPECT_EQ(vec(x.getLengths()), vec(y.getLengths()));
        EXPECT_EQ(x.isClosed(), y.isClosed());
        EXPECT_EQ(x.isConstantSpeed(), y.isConstantSpeed());
    } else if (type.isExactly(ClippingAttachment::rtti)) {
        auto& x = *static_cast<ClippingAttachment*>(a);
        auto& y = *static_cast<ClippingAttachment*>(b);
        vertexAttachments(x, y);
        // Fatal, because the check below tests only x and then dereferences both end slots.
        ASSERT_EQ(x.getEndSlot() == nullptr, y.getEndSlot() == nullptr);
        if (x.getEndSlot() != nullptr) {
            EXPECT_EQ(x.getEndSlot()->getIndex(), y.getEndSlot()->getIndex());
        }
    } else if (type.isExactly(BoundingBoxAttachment::rtti)) {
        // A bounding box has nothing to compare beyond the shared vertex data, so the cast goes
        // only as far as the base class.
        vertexAttachments(*static_cast<VertexAttachment*>(a), *static_cast<VertexAttachment*>(b));
    } else if (type.isExactly(PointAttachment::rtti)) {
        auto& x = *static_cast<PointAttachment*>(a);
        auto& y = *static_cast<PointAttachment*>(b);
        EXPECT_FLOAT_EQ(x.getX(), y.getX());
        EXPECT_FLOAT_EQ(x.getY(), y.getY());
        EXPECT_FLOAT_EQ(x.getRotation(), y.getRotation());
    }
}

// The key values of a timeline, whatever its kind, and its curves sampled.
inline std::vector<float> keysOf(::spine::Timeline* t) {
    using namespace ::spine;
    // The result does not say which kind of timeline it came from, so two results can be compared
    // only after the class names were found equal. No ASSERT can be used here, as those macros
    // need a function returning void.
    const RTTI& type = t->getRTTI();
    std::vector<float> out;
    // instanceOf also accepts subclasses, so the scale and shear timelines, which derive from the
    // translate timeline, take this branch. The path spacing timeline reaches the path position
    // branch below in the same way.
    if (type.instanceOf(TranslateTimeline::rtti))
        out = vec(static_cast<TranslateTimeline*>(t)->getFrames());
    else if (type.isExactly(RotateTimeline::rtti))
        out = vec(static_cast<RotateTimeline*>(t)->getFrames());
    else if (type.isExactly(ColorTimeline::rtti))
        out = vec(static_cast<ColorTimeline*>(t)->getFrames());
    else if (type.isExactly(TwoColorTimeline::rtti))
        out = vec(static_cast<TwoColorTimeline*>(t)->getFrames());
    else if (type.isExactly(IkConstraintTimeline::rtti))
        out = vec(static_cast<IkConstraintTimeline*>(t)->getFrames());
    else if (type.isExactly(TransformConstraintTimeline::rtti))
        out = vec(static_cast<TransformConstraintTimeline*>(t)->getFrames());
    else if (type.instanceOf(PathConstraintPositionTimeline::rtti))
        out = vec(static_cast<PathConstraintPositionTimeline*>(t)->getFrames());
    else if (type.isExactly(PathConstraintMixTimeline::rtti))
        out = vec(static_cast<PathConstraintMixTimeline*>(t)->getFrames());
    else if (type.isExactly(AttachmentTimeline::rtti)) {
        auto* a = static_cast<AttachmentTimeline*>(t);
        out = vec(a->getFrames());
        out.push_back(float(a->getSlotIndex()));
        // The list holds floats, so a name is represented by its length: "head" adds 4 and an
        // empty name, which clears the slot, adds 0.
        for (auto& name : a->getAttachmentNames()) out.push_back(float(name.length()));
    } else if (type.isExactly(DeformTimeline::rtti)) {
        auto* d = static_cast<DeformTimeline*>(t);
        out = vec(d->getFrames());
        out.push_back(float(d->getSlotIndex()));
        // The vertices of the keys follow each other with no separator; the number of frame times
        // at the front shows how many keys there are.
        for (auto& key : d->getFrameVertices()) {
            for (float v : key) out.push_back(v);
        }
    } else if (type.isExactly(DrawOrderTimeline::rtti)) {
        auto* d = static_cast<DrawOrderTimeline*>(t);
        out = vec(d->getFrames());
        for (auto& order : d->getDrawOrders()) {
            // Marks the start of each key's order. Slot indices are not negative, so the marker
            // cannot be mistaken for one. The orders {2, 0, 1} and {} give -100, 2, 0, 1, -100,
            // and the empty one stays visible.
            out.push_back(-100);
            for (int v : order) out.push_back(float(v));
        }
    } else if (type.isExactly(EventTimeline::rtti)) {
        auto* e = static_cast<EventTimeline*>(t);
        // Each event adds six values, beginning with its time, so the frame list is not added
        // separately. The string value is represented by its length.
        for (::spine::Event* event : e->getEvents()) {
            for (float v : {event->getTime(), float(event->getIntValue()), event->getFloatValue(),
                            event->getVolume(), event->getBalance(),
                            float(event->getStringValue().length())}) {
                out.push_back(v);
            }
        }
    }
    // This runs in addition to the branch above, for the timelines that interpolate between keys.
    if (type.instanceOf(CurveTimeline::rtti)) {
        auto* c = static_cast<CurveTimeline*>(t);
        // A curve lies between a key and the next, so the last key has none: 3 keys give 2 curves
        // and 6 values. Adding 1 to i, instead of subtracting 1 from the unsigned count, keeps the
        // loop from running when there are no keys.
        for (size_t i = 0; i + 1 < c->getFrameCount(); ++i) {
            out.push_back(c->getCurveType(i));
            // Two samples stand for the shape of the curve. A linear one gives 0.3 and 0.7, a
            // stepped one 0 and 0, and a Bézier curve values that depend on its control points.
            out.push_back(c->getCurvePercent(i, 0.3f));
            out.push_back(c->getCurvePercent(i, 0.7f));
        }
    }
    // The property id combines the timeline kind with its target, so it catches keys that match
    // but belong to another bone or constraint. A deform timeline's id is built from an attachment
    // id that is counted up as attachments are created, so it differs between two loads of the
    // same skeleton and is left out.
    if (!type.isExactly(DeformTimeline::rtti)) out.push_back(float(t->getPropertyId()));
    return out;
}

} // namespace compare

// Every record, attachment and timeline of a and b match.
inline void expectSameSkeletonData(::spine::SkeletonData& a, ::spine::SkeletonData& b) {
    using namespace ::spine;
    using namespace compare;
    EXPECT_EQ(str(a.getHash()), str(b.getHash()));
    EXPECT_EQ(str(a.getVersion()), str(b.getVersion()));
    EXPECT_EQ(str(a.getImagesPath()), str(b.getImagesPath()));
    EXPECT_EQ(str(a.getAudioPath()), str(b.getAudioPath()));
    for (auto [p, q] : {std::pair{a.getX(), b.getX()},
                        {a.getY(), b.getY()},
                        {a.getWidth(), b.getWidth()},
                        {a.getHeight(), b.getHeight()},
                        {a.getFps(), b.getFps()}}) {
        EXPECT_FLOAT_EQ(p, q);
    }
    // A fatal size check comes before each loop that indexes both lists, because the loop is
    // bounded by the size of a alone. If it fails, the later sections are not compared.
    ASSERT_EQ(a.getBones().size(), b.getBones().size());
    for (size_t i = 0; i < a.getBones().size(); ++i) {
        BoneData& x = *a.getBones()[i];
        BoneData& y = *b.getBones()[i];
        SCOPED_TRACE(str(x.getName()));
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        // A root bone has no parent and is given -1, which no real index uses, so a root on one
        // side and a child on the other are reported as different.
        EXPECT_EQ(x.getParent() ? x.getParent()->getIndex() : -1,
                  y.getParent() ? y.getParent()->getIndex() : -1);
        for (auto [p, q] : {std::pair{x.getRotation(), y.getRotation()},
                            {x.getX(), y.getX()},
                            {x.getY(), y.getY()},
                            {x.getScaleX(), y.getScaleX()},
                            {x.getScaleY(), y.getScaleY()},
                            {x.getShearX(), y.getShearX()},
                            {x.getShearY(), y.getShearY()},
                            {x.getLength(), y.getLength()}}) {
            EXPECT_FLOAT_EQ(p, q);
        }
        EXPECT_EQ(x.getTransformMode(), y.getTransformMode());
        EXPECT_EQ(x.isSkinRequired(), y.isSkinRequired());
    }
    ASSERT_EQ(a.getSlots().size(), b.getSlots().size());
    for (size_t i = 0; i < a.getSlots().size(); ++i) {
        SlotData& x = *a.getSlots()[i];
        SlotData& y = *b.getSlots()[i];
        SCOPED_TRACE(str(x.getName()));
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        EXPECT_EQ(x.getBoneData().getIndex(), y.getBoneData().getIndex());
        colors(x.getColor(), y.getColor());
        EXPECT_EQ(x.hasDarkColor(), y.hasDarkColor());
        // Compared even when hasDarkColor() is false, so the unused dark color has to match too.
        colors(x.getDarkColor(), y.getDarkColor());
        EXPECT_EQ(str(x.getAttachmentName()), str(y.getAttachmentName()));
        EXPECT_EQ(x.getBlendMode(), y.getBlendMode());
    }
    // Turns bone pointers into indices that mean the same in both skeletons. The order is kept, so
    // bones 5 and 2 give {5, 2}, which does not equal {2, 5}.
    auto boneIndices = [](Vector<BoneData*>& bones) {
        std::vector<int> out;
        for (BoneData* bone : bones) out.push_back(bone->getIndex());
        return out;
    };
    ASSERT_EQ(a.getIkConstraints().size(), b.getIkConstraints().size());
    for (size_t i = 0; i < a.getIkConstraints().size(); ++i) {
        IkConstraintData& x = *a.getIkConstraints()[i];
        IkConstraintData& y = *b.getIkConstraints()[i];
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        EXPECT_EQ(x.getOrder(), y.getOrder());
        EXPECT_EQ(x.isSkinRequired(), y.isSkinRequired());
        EXPECT_EQ(boneIndices(x.getBones()), boneIndices(y.getBones()));
        // Both targets are dereferenced without a check, so every constraint compared here must
        // have one. The same holds for the transform and path constraints.
        EXPECT_EQ(x.getTarget()->getIndex(), y.getTarget()->getIndex());
        EXPECT_FLOAT_EQ(x.getMix(), y.getMix());
        EXPECT_FLOAT_EQ(x.getSoftness(), y.getSoftness());
        EXPECT_EQ(x.getBendDirection(), y.getBendDirection());
        EXPECT_EQ(x.getCompress(), y.getCompress());
        EXPECT_EQ(x.getStretch(), y.getStretch());
        EXPECT_EQ(x.getUniform(), y.getUniform());
    }
    ASSERT_EQ(a.getTransformConstraints().size(), b.getTransformConstraints().size());
    for (size_t i = 0; i < a.getTransformConstraints().size(); ++i) {
        TransformConstraintData& x = *a.getTransformConstraints()[i];
        TransformConstraintData& y = *b.getTransformConstraints()[i];
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        EXPECT_EQ(x.getOrder(), y.getOrder());
        EXPECT_EQ(x.isSkinRequired(), y.isSkinRequired());
        EXPECT_EQ(boneIndices(x.getBones()), boneIndices(y.getBones()));
        EXPECT_EQ(x.getTarget()->getIndex(), y.getTarget()->getIndex());
        EXPECT_EQ(x.isLocal(), y.isLocal());
        EXPECT_EQ(x.isRelative(), y.isRelative());
        for (auto [p, q] : {std::pair{x.getOffsetRotation(), y.getOffsetRotation()},
                            {x.getOffsetX(), y.getOffsetX()},
                            {x.getOffsetY(), y.getOffsetY()},
                            {x.getOffsetScaleX(), y.getOffsetScaleX()},
                            {x.getOffsetScaleY(), y.getOffsetScaleY()},
                            {x.getOffsetShearY(), y.getOffsetShearY()},
                            {x.getRotateMix(), y.getRotateMix()},
                            {x.getTranslateMix(), y.getTranslateMix()},
                            {x.getScaleMix(), y.getScaleMix()},
                            {x.getShearMix(), y.getShearMix()}}) {
            EXPECT_FLOAT_EQ(p, q);
        }
    }
    ASSERT_EQ(a.getPathConstraints().size(), b.getPathConstraints().size());
    for (size_t i = 0; i < a.getPathConstraints().size(); ++i) {
        PathConstraintData& x = *a.getPathConstraints()[i];
        PathConstraintData& y = *b.getPathConstraints()[i];
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        EXPECT_EQ(x.getOrder(), y.getOrder());
        EXPECT_EQ(boneIndices(x.getBones()), boneIndices(y.getBones()));
        // The target of a path constraint is a slot, so this is a slot index.
        EXPECT_EQ(x.getTarget()->getIndex(), y.getTarget()->getIndex());
        EXPECT_EQ(x.getPositionMode(), y.getPositionMode());
        EXPECT_EQ(x.getSpacingMode(), y.getSpacingMode());
        EXPECT_EQ(x.getRotateMode(), y.getRotateMode());
        for (auto [p, q] : {std::pair{x.getOffsetRotation(), y.getOffsetRotation()},
                            {x.getPosition(), y.getPosition()},
                            {x.getSpacing(), y.getSpacing()},
                            {x.getRotateMix(), y.getRotateMix()},
                            {x.getTranslateMix(), y.getTranslateMix()}}) {
            EXPECT_FLOAT_EQ(p, q);
        }
    }
    ASSERT_EQ(a.getSkins().size(), b.getSkins().size());
    // Only the presence of a default skin is compared here; its name and contents are covered by
    // the loop, as it is also one of the skins in the list.
    EXPECT_EQ(a.getDefaultSkin() == nullptr, b.getDefaultSkin() == nullptr);
    for (size_t i = 0; i < a.getSkins().size(); ++i) {
        Skin& x = *a.getSkins()[i];
        Skin& y = *b.getSkins()[i];
        SCOPED_TRACE(str(x.getName()));
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        EXPECT_EQ(boneIndices(x.getBones()), boneIndices(y.getBones()));
        ASSERT_EQ(x.getConstraints().size(), y.getConstraints().size());
        for (size_t c = 0; c < x.getConstraints().size(); ++c) {
            // The list can mix constraint kinds, so its members are matched by name, which they
            // all have.
            EXPECT_EQ(str(x.getConstraints()[c]->getName()), str(y.getConstraints()[c]->getName()));
        }
        auto ex = x.getAttachments();
        auto ey = y.getAttachments();
        while (ex.hasNext()) {
            // Checked before next() is called on b, which may have run out of entries first.
            ASSERT_TRUE(ey.hasNext());
            auto& p = ex.next();
            auto& q = ey.next();
            // Entries are paired by position, so both skins must yield them in the same order.
            // With the same attachments in another order, the slot index or name differs here.
            EXPECT_EQ(p._slotIndex, q._slotIndex);
            EXPECT_EQ(str(p._name), str(q._name));
            attachments(p._attachment, q._attachment);
        }
        // The loop ends with the entries of a, so this catches extra ones in b: with 2 against 3,
        // the loop passes and this line fails.
        EXPECT_FALSE(ey.hasNext());
    }
    ASSERT_EQ(a.getEvents().size(), b.getEvents().size());
    for (size_t i = 0; i < a.getEvents().size(); ++i) {
        EventData& x = *a.getEvents()[i];
        EventData& y = *b.getEvents()[i];
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        EXPECT_EQ(x.getIntValue(), y.getIntValue());
        EXPECT_FLOAT_EQ(x.getFloatValue(), y.getFloatValue());
        EXPECT_EQ(str(x.getStringValue()), str(y.getStringValue()));
        EXPECT_EQ(str(x.getAudioPath()), str(y.getAudioPath()));
        EXPECT_FLOAT_EQ(x.getVolume(), y.getVolume());
        EXPECT_FLOAT_EQ(x.getBalance(), y.getBalance());
    }
    ASSERT_EQ(a.getAnimations().size(), b.getAnimations().size());
    for (size_t i = 0; i < a.getAnimations().size(); ++i) {
        Animation& x = *a.getAnimations()[i];
        Animation& y = *b.getAnimations()[i];
        SCOPED_TRACE(str(x.getName()));
        EXPECT_EQ(str(x.getName()), str(y.getName()));
        EXPECT_FLOAT_EQ(x.getDuration(), y.getDuration());
        ASSERT_EQ(x.getTimelines().size(), y.getTimelines().size());
        for (size_t t = 0; t < x.getTimelines().size(); ++t) {
            SCOPED_TRACE(x.getTimelines()[t]->getRTTI().getClassName());
            // Timelines are paired by position and must be of the same class, so that keysOf()
            // takes the same branch for both and the two lists have the same layout.
            ASSERT_STREQ(x.getTimelines()[t]->getRTTI().getClassName(),
                         y.getTimelines()[t]->getRTTI().getClassName());
            EXPECT_EQ(keysOf(x.getTimelines()[t]), keysOf(y.getTimelines()[t]));
        }
    }
}

} // namespace kstest::spine
