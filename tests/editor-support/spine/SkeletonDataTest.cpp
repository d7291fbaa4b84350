/*
 * Pins how the data records behave: their defaults, name lookup in SkeletonData, attachment
 * sharing in Skin, and the start values of an Event. SkeletonBuilder supplies the data for the
 * lookup and skin copy tests, while the others build records directly. Skins share attachments by
 * reference count, so addSkin raises the count of an existing object and copySkin makes new ones;
 * an attachment is deleted when its last skin lets go.
 */
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventData.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/MeshAttachment.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace spine;
using kstest::spine::SkeletonBuilder;

TEST(SpineSkeletonData, RecordsStartWithTheirDefaults) {
    BoneData bone(0, "root");
    EXPECT_EQ(bone.getScaleX(), 1);
    EXPECT_EQ(bone.getScaleY(), 1);
    EXPECT_EQ(bone.getTransformMode(), TransformMode_Normal);
    EXPECT_FALSE(bone.isSkinRequired());
    IkConstraintData ik("ik");
    EXPECT_EQ(ik.getBendDirection(), 1);
    EXPECT_EQ(ik.getMix(), 1);
    EXPECT_EQ(ik.getSoftness(), 0);
    TransformConstraintData transform("t");
    // The four mixes start at 0, whereas the IK mix starts at 1, so a fresh transform constraint
    // has no effect until its mixes are set.
    EXPECT_EQ(transform.getRotateMix() + transform.getTranslateMix() + transform.getScaleMix() +
                  transform.getShearMix(),
              0);
    PathConstraintData path("p");
    EXPECT_EQ(path.getRotateMix() + path.getTranslateMix(), 0);
    SlotData slot(0, "s", bone);
    EXPECT_EQ(slot.getColor().a, 1);
    EXPECT_EQ(slot.getDarkColor().r, 0);
}

TEST(SpineSkeletonData, FindersScanInIndexOrderAndAnswerNullOrMinusOne) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("twin", "root");
    b.bone("twin", "root");
    b.slot("body", "root");
    b.ik("aim", {"twin"}, "root");
    b.path("follow", {"twin"}, "body");
    b.event("hit");
    SkeletonData& data = b.data();
    // Bones 1 and 2 share a name and the lower index wins; the expected numbers depend on the
    // builder adding bones in call order.
    EXPECT_EQ(data.findBoneIndex("twin"), 1);
    EXPECT_EQ(data.findBone("twin"), data.getBones()[1]);
    EXPECT_EQ(data.findBoneIndex("nobody"), -1);
    EXPECT_EQ(data.findBone("nobody"), nullptr);
    EXPECT_EQ(data.findSlotIndex("body"), 0);
    EXPECT_EQ(data.findSlotIndex("legs"), -1);
    EXPECT_EQ(data.findSkin("default"), nullptr);
    EXPECT_NE(data.findIkConstraint("aim"), nullptr);
    // Each kind of constraint is searched on its own: aim exists only as an IK constraint.
    EXPECT_EQ(data.findTransformConstraint("aim"), nullptr);
    EXPECT_EQ(data.findPathConstraintIndex("follow"), 0);
    EXPECT_EQ(data.findPathConstraintIndex("aim"), -1);
    EXPECT_NE(data.findEvent("hit"), nullptr);
    EXPECT_EQ(data.findAnimation("walk"), nullptr);
}

// The finders answer from an index of names: it must follow the lists as loaders and tools
// change them in place, and still give the first of two equal names.
TEST(SpineSkeletonData, FindersFollowTheListsAsTheyChange) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("arm", "root");
    SkeletonData& data = b.data();
    Vector<BoneData*>& bones = data.getBones();
    // Looking up before the first change matters: an index built now would be out of date after
    // the edits below, which reach the list directly and tell SkeletonData nothing.
    EXPECT_EQ(data.findBoneIndex("arm"), 1);
    EXPECT_EQ(data.findBoneIndex("hand"), -1);

    bones.add(new BoneData(2, "hand", bones[1])); // added after a lookup
    bones.add(new BoneData(3, "arm", bones[0]));  // a second "arm": the first still wins
    EXPECT_EQ(data.findBoneIndex("hand"), 2);
    EXPECT_EQ(data.findBone("arm"), bones[1]);

    BoneData* replaced = bones[1]; // swapped in place for another name
    // A swap leaves the length as it was, so a check of the list size alone would miss it. The
    // list holds raw pointers and does not free the old record, hence the delete. With the arm at
    // 1 gone, the one at 3 is now the first.
    bones[1] = new BoneData(1, "elbow", bones[0]);
    delete replaced;
    EXPECT_EQ(data.findBoneIndex("elbow"), 1);
    EXPECT_EQ(data.findBoneIndex("arm"), 3);

    delete bones[3]; // the list shrinks
    bones.removeAt(3);
    EXPECT_EQ(data.findBoneIndex("arm"), -1);
    EXPECT_EQ(data.findBoneIndex("hand"), 2);
    EXPECT_EQ(data.findBone(""), nullptr);
}

TEST(SpineSkin, PutKeepsOneEntryAndDeletesOnlyAtCountZero) {
    Skin skin("s");
    auto* region = new RegionAttachment("a");
    skin.setAttachment(0, "a", region);
    // Storing the same pointer again must not let its count fall to 0 in between, as that would
    // delete the region being stored.
    skin.setAttachment(0, "a", region);
    EXPECT_EQ(region->getRefCount(), 1);
    EXPECT_EQ(skin.getAttachment(0, "a"), region);

    // Another skin shares the attachment; replacing it in the first keeps it alive.
    Skin other("o");
    // The region's count runs 1, then 2 once shared, 1 after the first skin replaces it, and 0
    // when the second removes it.
    other.addSkin(&skin);
    EXPECT_EQ(region->getRefCount(), 2);
    auto* replacement = new PointAttachment("b");
    skin.setAttachment(0, "a", replacement);
    EXPECT_EQ(region->getRefCount(), 1);
    EXPECT_EQ(other.getAttachment(0, "a"), region);

    other.removeAttachment(0, "a"); // count 0: deleted (ASan would see a leak otherwise)
    EXPECT_EQ(other.getAttachment(0, "a"), nullptr);
    // Indices beyond the buckets, the -1 sentinel among them, answer null.
    EXPECT_EQ(skin.getAttachment(size_t(-1), "a"), nullptr);
    EXPECT_EQ(skin.getAttachment(7, "a"), nullptr);
    skin.removeAttachment(9, "a");
}

TEST(SpineSkin, IteratesSlotBySlotSkippingEmptyBuckets) {
    Skin skin("s");
    skin.setAttachment(2, "c", new PointAttachment("c"));
    skin.setAttachment(0, "a", new PointAttachment("a"));
    skin.setAttachment(0, "b", new PointAttachment("b"));
    skin.setAttachment(4, "d", new PointAttachment("d"));
    skin.removeAttachment(4, "d"); // bucket 4 stays, empty, at the end
    std::vector<std::pair<size_t, std::string>> seen;
    auto entries = skin.getAttachments();
    // Slots 1 and 3 never got an entry and slot 4 has lost its own, so hasNext has to look past
    // empty buckets, at the end too, before next may be called.
    while (entries.hasNext()) {
        auto& entry = entries.next();
        seen.emplace_back(entry._slotIndex, entry._name.buffer());
    }
    EXPECT_EQ(seen, (std::vector<std::pair<size_t, std::string>>{{0, "a"}, {0, "b"}, {2, "c"}}));
}

TEST(SpineSkin, AddSkinSharesAndCopySkinLinksMeshes) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("arm", "root");
    b.slot("s0", "root");
    b.slot("s1", "root");
    Skin& source = b.skin("source");
    source.getBones().add(b.data().findBone("arm"));
    MeshAttachment* mesh = b.mesh(source, "s0", "mesh", {0, 0, 1, 0, 1, 1});
    mesh->getTriangles().add(0);
    mesh->getTriangles().add(1);
    mesh->getTriangles().add(2);
    MeshAttachment* linked = mesh->newLinkedMesh();
    source.setAttachment(1, "linked", linked);
    RegionAttachment* region = b.region(source, "s1", "region", 10, 10);

    Skin& added = b.skin("added");
    added.getBones().add(b.data().findBone("arm"));
    added.addSkin(&source);
    EXPECT_EQ(added.getBones().size(), 1u); // overlapping bones once
    EXPECT_EQ(added.getAttachment(0, "mesh"), mesh);
    EXPECT_EQ(mesh->getRefCount(), 2);

    Skin& copied = b.skin("copied");
    // Copied meshes become linked meshes over the original, or over its parent if it was linked
    // already. The region becomes a separate object, so its count stays at 2, one for source and
    // one for added.
    copied.copySkin(&source);
    auto* meshCopy = static_cast<MeshAttachment*>(copied.getAttachment(0, "mesh"));
    auto* linkedCopy = static_cast<MeshAttachment*>(copied.getAttachment(1, "linked"));
    Attachment* regionCopy = copied.getAttachment(1, "region");
    ASSERT_NE(meshCopy, nullptr);
    EXPECT_NE(meshCopy, mesh);
    EXPECT_EQ(meshCopy->getParentMesh(), mesh);
    ASSERT_NE(linkedCopy, nullptr);
    EXPECT_EQ(linkedCopy->getParentMesh(), mesh); // the parent of a linked mesh, not the link
    EXPECT_EQ(linkedCopy->getTriangles().size(), 3u);
    EXPECT_NE(regionCopy, region);
    EXPECT_TRUE(regionCopy->getRTTI().isExactly(RegionAttachment::rtti));
    EXPECT_EQ(region->getRefCount(), 2);
}

TEST(SpineEvent, StartsFromItsOwnDefaultsAndCopiesStrings) {
    EventData data("hit");
    data.setIntValue(5);
    data.setFloatValue(2.5f);
    data.setStringValue("boom");
    data.setVolume(0.5f);
    data.setBalance(-1);
    // The event does not take over the defaults of its EventData: 5, 2.5 and boom stay there, so
    // code that creates an event must copy the values it wants.
    Event event(1.25f, data);
    EXPECT_EQ(event.getTime(), 1.25f);
    EXPECT_EQ(&event.getData(), &data);
    EXPECT_EQ(event.getIntValue(), 0);
    EXPECT_EQ(event.getFloatValue(), 0);
    EXPECT_TRUE(event.getStringValue().isEmpty());
    EXPECT_EQ(event.getVolume(), 1);
    EXPECT_EQ(event.getBalance(), 0);

    String text("first");
    event.setStringValue(text);
    text = "second";
    EXPECT_STREQ(event.getStringValue().buffer(), "first");
}
