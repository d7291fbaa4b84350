/*
 * Checks the live skeleton: bone matrices, the order of its update cache, attachment and skin
 * changes, bounds and the return to the setup pose. Each test describes its data with
 * SkeletonBuilder, builds a Skeleton over it and compares the result with values that can be
 * worked out by hand. The Skeleton works on the builder's data, so the builder is declared first
 * and outlives it. World values are read after updateWorldTransform, and cacheNames turns the
 * update cache into strings for the ordering tests.
 */
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace spine;
using kstest::spine::SkeletonBuilder;

namespace {

// The prefix tells the kinds of constraint apart, so a test can compare the whole order at once.
// Whatever is neither bone, IK nor transform constraint is cast to PathConstraint unchecked, so a
// new Updatable kind needs a branch before the last one.
std::vector<std::string> cacheNames(Skeleton& skeleton) {
    std::vector<std::string> names;
    Vector<Updatable*>& cache = skeleton.getUpdateCacheList();
    for (size_t i = 0; i < cache.size(); ++i) {
        Updatable* u = cache[i];
        if (u->getRTTI().isExactly(Bone::rtti)) {
            names.push_back(static_cast<Bone*>(u)->getData().getName().buffer());
        } else if (u->getRTTI().isExactly(IkConstraint::rtti)) {
            names.push_back(std::string("ik:") +
                            static_cast<IkConstraint*>(u)->getData().getName().buffer());
        } else if (u->getRTTI().isExactly(TransformConstraint::rtti)) {
            names.push_back(std::string("transform:") +
                            static_cast<TransformConstraint*>(u)->getData().getName().buffer());
        } else {
            names.push_back(std::string("path:") +
                            static_cast<PathConstraint*>(u)->getData().getName().buffer());
        }
    }
    return names;
}

// Googletest allows one stdout capture at a time, so the action must not start another. The flush
// pushes out text that stdio still buffers.
std::string captureStdout(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A local point maps to x = a*lx + b*ly and y = c*lx + d*ly. The tolerance absorbs the rounding of
// sine and cosine, which do not give an exact 0 at 90 degrees.
void expectMatrix(Bone& bone, float a, float b, float c, float d) {
    EXPECT_NEAR(bone.getA(), a, 1e-5);
    EXPECT_NEAR(bone.getB(), b, 1e-5);
    EXPECT_NEAR(bone.getC(), c, 1e-5);
    EXPECT_NEAR(bone.getD(), d, 1e-5);
}

} // namespace

TEST(SpineBone, RootTakesTheSkeletonPositionAndScale) {
    SkeletonBuilder b;
    b.bone("root", nullptr, 1, 2);
    b.bone("child", "root", 3, 0);
    Skeleton skeleton(&b.data());
    skeleton.setPosition(10, 20);
    skeleton.setScaleX(2);
    skeleton.setScaleY(2);
    skeleton.updateWorldTransform();
    Bone& root = *skeleton.getRootBone();
    // The skeleton's scale acts on the root's own offset and the skeleton's position is then
    // added: 1 * 2 + 10 = 12 and 2 * 2 + 20 = 24.
    EXPECT_EQ(root.getWorldX(), 12);
    EXPECT_EQ(root.getWorldY(), 24);
    expectMatrix(root, 2, 0, 0, 2);

    skeleton.setScaleX(1);
    skeleton.setScaleY(-1);
    skeleton.updateWorldTransform();
    EXPECT_EQ(root.getWorldY(), -2 + 20);
    expectMatrix(root, 1, 0, 0, -1);
    // A Normal child inherits the flip through its parent's matrix only.
    Bone& child = *skeleton.getBones()[1];
    expectMatrix(child, 1, 0, 0, -1);
    EXPECT_EQ(child.getWorldY(), 18);
}

TEST(SpineBone, TransformModesInheritWhatTheyName) {
    struct Case {
        TransformMode mode;
        float parentScaleY; // -1 reflects the parent
        // Expected world matrix of the child. Rotation by 90 degrees with scales 2 and 2 gives the
        // parent 0, -2, 2, 0, which Normal passes on whole. NoRotationOrReflection keeps only the
        // scale, 2, 0, 0, 2, and NoScale only the rotation, 0, -1, 1, 0. A parent scaleY of -2
        // turns b positive: NoScale then has determinant -1, still mirrored, while
        // NoScaleOrReflection flips the second column back to determinant 1.
        float a, b, c, d;
    };
    // Parent rotated 90 degrees and scaled 2; the child has the identity local pose.
    const Case cases[] = {
        {TransformMode_Normal, 2, 0, -2, 2, 0},
        {TransformMode_OnlyTranslation, 2, 1, 0, 0, 1},
        {TransformMode_NoRotationOrReflection, 2, 2, 0, 0, 2},
        {TransformMode_NoScale, 2, 0, -1, 1, 0},
        {TransformMode_NoScaleOrReflection, 2, 0, -1, 1, 0},
        {TransformMode_NoScale, -2, 0, 1, 1, 0},              // the reflection is kept
        {TransformMode_NoScaleOrReflection, -2, 0, -1, 1, 0}, // and dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        SCOPED_TRACE(c.parentScaleY);
        SkeletonBuilder b;
        BoneData& parent = b.bone("parent", nullptr, 0, 0, 90);
        parent.setScaleX(2);
        parent.setScaleY(c.parentScaleY);
        b.bone("child", "parent", 1, 0).setTransformMode(c.mode);
        Skeleton skeleton(&b.data());
        skeleton.updateWorldTransform();
        Bone& child = *skeleton.getBones()[1];
        expectMatrix(child, c.a, c.b, c.c, c.d);
        // The position always goes through the parent's full matrix.
        EXPECT_NEAR(child.getWorldX(), 0, 1e-5);
        // The child's offset (1, 0) picks out the parent's first column, 0 and 2, which scaleY
        // does not enter, so one expected position serves all cases.
        EXPECT_NEAR(child.getWorldY(), 2, 1e-5);
    }
}

TEST(SpineBone, AppliedTransformIsRecoveredFromTheWorld) {
    SkeletonBuilder b;
    b.bone("root", nullptr, 5, 6, 20).setScaleX(1.5f);
    BoneData& child = b.bone("child", "root", 3, 4, 30);
    child.setScaleX(2);
    child.setScaleY(0.5f);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    for (Bone* bone : skeleton.getBones()) {
        const float x = bone->getAX(), y = bone->getAY(), r = bone->getAppliedRotation();
        const float sx = bone->getAScaleX(), sy = bone->getAScaleY();
        // The saved values must come back from the world matrices alone. That works here because
        // the bones have positive scales and no shear; different sets of rotation, scale and shear
        // can give the same matrix.
        bone->setAppliedValid(false);
        bone->updateAppliedTransform();
        EXPECT_TRUE(bone->isAppliedValid());
        EXPECT_NEAR(bone->getAX(), x, 1e-4);
        EXPECT_NEAR(bone->getAY(), y, 1e-4);
        EXPECT_NEAR(bone->getAppliedRotation(), r, 1e-3);
        EXPECT_NEAR(bone->getAScaleX(), sx, 1e-5);
        EXPECT_NEAR(bone->getAScaleY(), sy, 1e-5);
        EXPECT_NEAR(bone->getAShearY(), 0, 1e-3);
    }
    Bone& root = *skeleton.getRootBone();
    EXPECT_EQ(root.getWorldToLocalRotationX(), root.getAppliedRotation());
    float lx, ly, wx, wy;
    root.worldToLocal(7, 9, lx, ly);
    root.localToWorld(lx, ly, wx, wy);
    EXPECT_NEAR(wx, 7, 1e-4);
    EXPECT_NEAR(wy, 9, 1e-4);
    // This turns the world matrix directly, from 20 to 30 degrees, so the applied values no longer
    // match it and are flagged invalid.
    root.rotateWorld(10);
    EXPECT_FALSE(root.isAppliedValid());
    EXPECT_NEAR(root.getWorldRotationX(), 30, 1e-3);
}

TEST(SpineSkeleton, SkinRequiredBonesJoinOnlyWithTheirSkin) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("hip", "root").setSkinRequired(true);
    b.bone("tail", "hip").setSkinRequired(true);
    b.bone("head", "root");
    Skin& skin = b.skin("tailed");
    // Only tail is listed; hip is skin-required too, yet tail's matrix builds on it, so the skin
    // has to bring in the ancestors as well.
    skin.getBones().add(b.data().findBone("tail"));
    Skeleton skeleton(&b.data());
    EXPECT_EQ(cacheNames(skeleton), (std::vector<std::string>{"root", "head"}));
    EXPECT_FALSE(skeleton.findBone("hip")->isActive());

    skeleton.setSkin("tailed");
    EXPECT_EQ(cacheNames(skeleton), (std::vector<std::string>{"root", "hip", "tail", "head"}));
    EXPECT_TRUE(skeleton.findBone("hip")->isActive()); // the ancestor comes along
    skeleton.setSkin("nothing such");                  // an unknown name clears the skin
    EXPECT_EQ(skeleton.getSkin(), nullptr);
    EXPECT_EQ(cacheNames(skeleton).size(), 2u);
}

TEST(SpineSkeleton, ConstraintsAreSortedByOrder) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("a", "root");
    b.bone("b", "a");
    b.bone("target", "root");
    // The constraints are added against their order values, 1 before 0, so a cache in creation
    // order would fail. The transform constraint comes first and pulls in target, then a and b.
    b.ik("ik", {"a", "b"}, "target", 1);
    b.transform("t", {"b"}, "target", 0);
    Skeleton skeleton(&b.data());
    EXPECT_EQ(cacheNames(skeleton),
              (std::vector<std::string>{"root", "target", "a", "b", "transform:t", "ik:ik"}));
    EXPECT_EQ(skeleton.getUpdateCacheReset().size(), 0u); // the IK child is already cached

    const std::string printed = captureStdout([&] { skeleton.printUpdateCache(); });
    EXPECT_EQ(printed,
              "bone root\nbone target\nbone a\nbone b\ntransform constraint t\n"
              "ik constraint ik\n");
}

TEST(SpineSkeleton, TwoBoneIkResetsItsChildInsteadOfCachingIt) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("a", "root");
    b.bone("b", "a");
    b.bone("target", "root");
    b.ik("ik", {"a", "b"}, "target", 0);
    Skeleton skeleton(&b.data());
    // The IK handles bone b itself, so b goes to the reset list and not into the cache; updating
    // it again as a plain bone would undo the solved pose.
    EXPECT_EQ(cacheNames(skeleton), (std::vector<std::string>{"root", "target", "a", "ik:ik"}));
    ASSERT_EQ(skeleton.getUpdateCacheReset().size(), 1u);
    EXPECT_EQ(skeleton.getUpdateCacheReset()[0], skeleton.findBone("b"));
    EXPECT_TRUE(skeleton.findIkConstraint("ik")->isActive());

    // A skin-required constraint stays out until a skin lists it.
    b.data().getIkConstraints()[0]->setSkinRequired(true);
    // The flag is changed in the data after the skeleton was built, so the cache has to be rebuilt
    // by hand. With the IK out, b returns as an ordinary bone in list order.
    skeleton.updateCache();
    EXPECT_FALSE(skeleton.findIkConstraint("ik")->isActive());
    EXPECT_EQ(cacheNames(skeleton), (std::vector<std::string>{"root", "a", "b", "target"}));
}

TEST(SpineSkeleton, LocalTransformConstraintOnARootSortsNoParent) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("other");
    // For a local constraint the parent of the constrained bone is sorted in place of the bone;
    // root has no parent, so a null one must be tolerated.
    b.transform("t", {"root"}, "other").setLocal(true);
    Skeleton skeleton(&b.data());
    EXPECT_EQ(cacheNames(skeleton), (std::vector<std::string>{"other", "transform:t"}));
    // The constraint updates the bone itself, from its reset applied pose.
    ASSERT_EQ(skeleton.getUpdateCacheReset().size(), 1u);
    EXPECT_EQ(skeleton.getUpdateCacheReset()[0], skeleton.findBone("root"));
}

TEST(SpineSkeleton, PathSortWalksEverySkinsPathBones) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("chain", "root");
    b.bone("weight", "root");
    b.slot("track", "root");
    Skin& other = b.skin("other");
    auto* path = new PathAttachment("p");
    for (size_t v : {1, 2}) path->getBones().add(v); // one influence: bone 2 ("weight")
    // The path sits in a skin that is not active, yet its weight bone must be sorted ahead of the
    // constrained chain; by the bone list alone it would come after it.
    other.setAttachment(0, "p", path);
    b.path("follow", {"chain"}, "track");
    Skeleton skeleton(&b.data());
    EXPECT_EQ(cacheNames(skeleton),
              (std::vector<std::string>{"root", "weight", "chain", "path:follow"}));
}

TEST(SpineSkeleton, SetAttachmentReportsUnknownSlotsAndClearsOnEmptyNames) {
    SkeletonBuilder b;
    b.bone("root");
    b.slot("body", "root", "torso");
    b.region(b.defaultSkin(), "body", "torso", 10, 10);
    Skeleton skeleton(&b.data());
    Slot* slot = skeleton.getSlots()[0];
    ASSERT_NE(slot->getAttachment(), nullptr);

    const std::string printed = captureStdout([&] { skeleton.setAttachment("legs", "torso"); });
    EXPECT_EQ(printed, "Slot not found: legs");
    EXPECT_NE(slot->getAttachment(), nullptr);

    // Setting the same attachment again keeps its time and deform.
    slot->getDeform().add(1);
    // The attachment time counts from the last change of attachment: 2 after this step, and still
    // 2 when the same attachment is set again. Clearing it restarts the count at 0 and drops the
    // deform.
    skeleton.update(2);
    skeleton.setAttachment("body", "torso");
    EXPECT_EQ(slot->getDeform().size(), 1u);
    EXPECT_EQ(slot->getAttachmentTime(), 2);

    skeleton.setAttachment("body", "");
    EXPECT_EQ(slot->getAttachment(), nullptr);
    EXPECT_EQ(slot->getDeform().size(), 0u);
    EXPECT_EQ(slot->getAttachmentTime(), 0);
    EXPECT_EQ(skeleton.getAttachment("nobody", "torso"), nullptr);
}

TEST(SpineSkeleton, SkinSwitchMovesOnlySlotsShowingTheOldSkin) {
    SkeletonBuilder b;
    b.bone("root");
    b.slot("head", "root", "face");
    b.slot("hand", "root", "glove");
    Skin& red = b.skin("red");
    Skin& blue = b.skin("blue");
    auto* redFace = b.region(red, "head", "face", 1, 1);
    auto* blueFace = b.region(blue, "head", "face", 1, 1);
    b.region(red, "hand", "glove", 1, 1);
    auto* blueGlove = b.region(blue, "hand", "glove", 1, 1);
    Skeleton skeleton(&b.data());
    EXPECT_EQ(skeleton.getSlots()[0]->getAttachment(), nullptr); // no default skin
    skeleton.setSkin(&red);
    EXPECT_EQ(skeleton.getSlots()[0]->getAttachment(), redFace);
    skeleton.getSlots()[1]->setAttachment(nullptr);
    // Only a slot that shows the old skin's attachment gets the new skin's counterpart. The head
    // changes from redFace to blueFace; the hand was emptied above and stays empty, although blue
    // has a glove for it.
    skeleton.setSkin(&blue);
    EXPECT_EQ(skeleton.getSlots()[0]->getAttachment(), blueFace);
    EXPECT_EQ(skeleton.getSlots()[1]->getAttachment(), nullptr); // was not showing red's glove
    EXPECT_EQ(skeleton.getAttachment(1, "glove"), blueGlove);
}

TEST(SpineSkeleton, BoundsCoverVisibleRegionsOrStayEmpty) {
    SkeletonBuilder b;
    b.bone("root", nullptr, 100, 0);
    b.slot("a", "root", "box");
    b.region(b.defaultSkin(), "a", "box", 20, 10);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    Vector<float> buffer;
    float x, y, w, h;
    skeleton.getBounds(x, y, w, h, buffer);
    // The region is centred on its bone: 100 - 20 / 2 = 90 and 0 - 10 / 2 = -5.
    EXPECT_EQ(x, 90);
    EXPECT_EQ(y, -5);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);

    skeleton.setAttachment("a", "");
    skeleton.getBounds(x, y, w, h, buffer);
    // With nothing visible the minimum stays at its start value FLT_MAX and the maximum at
    // -FLT_MAX, and their difference overflows to minus infinity. Callers must test for this
    // before using the size.
    EXPECT_EQ(x, 3.4028235e38f);
    EXPECT_EQ(y, 3.4028235e38f);
    EXPECT_TRUE(std::isinf(w) && w < 0);
    EXPECT_TRUE(std::isinf(h) && h < 0);
}

TEST(SpineSkeleton, SetupPoseRestoresBonesSlotsAndConstraints) {
    SkeletonBuilder b;
    b.bone("root", nullptr, 1, 2, 3);
    b.bone("target", "root");
    b.slot("s", "root").getColor().set(0.5f, 0.5f, 0.5f, 1);
    b.ik("ik", {"root"}, "target").setMix(0.25f);
    Skeleton skeleton(&b.data());
    Bone* root = skeleton.getRootBone();
    root->setX(50);
    root->setRotation(90);
    IkConstraint* ik = skeleton.findIkConstraint("ik");
    ik->setMix(1);
    ik->setBendDirection(-1);
    skeleton.getSlots()[0]->getColor().set(1, 0, 0, 1);
    skeleton.getDrawOrder().removeAt(0);
    // The expected values come from the data records, not from the live objects changed above;
    // bend direction 1 is the record's default. The draw order is refilled from the slots, so the
    // removed entry is back.
    skeleton.setToSetupPose();
    EXPECT_EQ(root->getX(), 1);
    EXPECT_EQ(root->getRotation(), 3);
    EXPECT_EQ(ik->getMix(), 0.25f);
    EXPECT_EQ(ik->getBendDirection(), 1);
    EXPECT_EQ(skeleton.getSlots()[0]->getColor().r, 0.5f);
    EXPECT_EQ(skeleton.getDrawOrder().size(), 1u);
}
