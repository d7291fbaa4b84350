/*
 * Solves small skeletons with IK, transform and path constraints and compares the bones with
 * answers that can be worked out by hand. A test describes bones and one constraint in a builder,
 * changes single settings in its data, builds a Skeleton from that data and calls
 * updateWorldTransform, which runs the constraint. Settings go into the data before the Skeleton
 * is built, because its constraints take their starting values from there. Some tests then spoil a
 * world matrix and call apply directly, which tells a constraint that does nothing from one that
 * recomputes the bone.
 */
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/PathAttachment.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

using namespace spine;
using kstest::spine::SkeletonBuilder;

namespace {

// A copy of a bone's world transform by value, so it keeps the old numbers while the bone itself
// goes on changing.
struct Matrix {
    float a, b, c, d, x, y;
};

Matrix matrixOf(Bone& bone) {
    return {bone.getA(), bone.getB(), bone.getC(), bone.getD(), bone.getWorldX(), bone.getWorldY()};
}

// Compares exactly, without a tolerance: a bone that was left alone must not differ even by the
// rounding of a recomputation.
void expectSame(const Matrix& m, Bone& bone) {
    EXPECT_EQ(m.a, bone.getA());
    EXPECT_EQ(m.b, bone.getB());
    EXPECT_EQ(m.c, bone.getC());
    EXPECT_EQ(m.d, bone.getD());
    EXPECT_EQ(m.x, bone.getWorldX());
    EXPECT_EQ(m.y, bone.getWorldY());
}

// root at the origin, "bone" at (0, 0) under it, "target" at (tx, ty).
struct OneBone {
    SkeletonBuilder b;
    // The target hangs under root and not under "bone", so turning the bone does not move the
    // target it aims at.
    OneBone(float tx, float ty, float length = 0) {
        b.bone("root");
        b.bone("bone", "root", 0, 0, 0, length);
        b.bone("target", "root", tx, ty);
        b.ik("ik", {"bone"}, "target");
    }
};

} // namespace

TEST(SpineIkConstraint, OneBonePointsAtTheTargetByMix) {
    struct Case {
        float mix;
        float scaleX;
        float rotation;
    };
    // From (0, 0) to (0, 10) the direction is 90 degrees, and mix 0.5 goes half way from the setup
    // rotation 0, to 45. With scaleX -1 the bone's x axis is flipped, so it has to turn to -90 for
    // that axis to point up at the target.
    for (const Case& c : {Case{1, 1, 90}, Case{0.5f, 1, 45}, Case{1, -1, -90}}) {
        SCOPED_TRACE(c.mix);
        OneBone setup(0, 10);
        setup.b.data().findBone("bone")->setScaleX(c.scaleX);
        setup.b.data().getIkConstraints()[0]->setMix(c.mix);
        Skeleton skeleton(&setup.b.data());
        skeleton.updateWorldTransform();
        // The solver's result is in the applied rotation; the bone's own local rotation is its
        // input and is not what is checked here.
        EXPECT_NEAR(skeleton.findBone("bone")->getAppliedRotation(), c.rotation, 1e-4);
    }
}

// The expected scale is distance divided by bone length: 10 / 5 = 2 when stretching and 2 / 5 =
// 0.4 when compressing. For the bone of length 0.00005 the same division would give 200000, so the
// solver has to leave such a bone at scale 1.
TEST(SpineIkConstraint, StretchAndCompressScaleByDistanceOverLength) {
    struct Case {
        float targetY, length;
        bool compress, stretch, uniform;
        float scaleX, scaleY;
    };
    const Case cases[] = {
        {10, 5, false, true, false, 2, 1},        // beyond reach: stretched
        {10, 5, false, true, true, 2, 2},         // uniform scales y too
        {2, 5, true, false, false, 0.4f, 1},      // inside reach: compressed
        {10, 5, true, false, false, 1, 1},        // compress only never stretches
        {10, 0.00005f, false, true, false, 1, 1}, // too short to scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targetY);
        OneBone setup(0, c.targetY, c.length);
        IkConstraintData& data = *setup.b.data().getIkConstraints()[0];
        data.setCompress(c.compress);
        data.setStretch(c.stretch);
        data.setUniform(c.uniform);
        Skeleton skeleton(&setup.b.data());
        skeleton.updateWorldTransform();
        Bone& bone = *skeleton.findBone("bone");
        EXPECT_NEAR(bone.getAScaleX(), c.scaleX, 1e-5);
        EXPECT_NEAR(bone.getAScaleY(), c.scaleY, 1e-5);
    }
}

TEST(SpineIkConstraint, TwoBonesReachBendAndMix) {
    // Two bones of length 5 in a row, so the chain reaches 10 from the origin; the target stays
    // outside the chain, under root.
    auto build = [](SkeletonBuilder& b, float tx, float ty) {
        b.bone("root");
        b.bone("upper", "root", 0, 0, 0, 5);
        b.bone("lower", "upper", 5, 0, 0, 5);
        b.bone("target", "root", tx, ty);
        b.ik("ik", {"upper", "lower"}, "target");
    };
    {
        SkeletonBuilder b;
        build(b, 0, 10); // exactly at full reach: a straight chain pointing up
        Skeleton skeleton(&b.data());
        skeleton.updateWorldTransform();
        EXPECT_NEAR(skeleton.findBone("upper")->getAppliedRotation(), 90, 1e-3);
        EXPECT_NEAR(skeleton.findBone("lower")->getAppliedRotation(), 0, 1e-3);
        EXPECT_NEAR(skeleton.findBone("lower")->getWorldX(), 0, 1e-4);
        EXPECT_NEAR(skeleton.findBone("lower")->getWorldY(), 5, 1e-4);
    }
    // Index 1 holds the result for bend direction 1 and index 0 the result for -1, as chosen by
    // bend > 0 below.
    float upper[2], lower[2];
    for (int bend : {1, -1}) {
        SkeletonBuilder b;
        build(b, 5, 5);
        b.data().getIkConstraints()[0]->setBendDirection(bend);
        Skeleton skeleton(&b.data());
        skeleton.updateWorldTransform();
        upper[bend > 0] = skeleton.findBone("upper")->getAppliedRotation();
        lower[bend > 0] = skeleton.findBone("lower")->getAppliedRotation();
        // Whichever way it bends, the chain's tip reaches the target.
        float x, y;
        // The tip is the point (5, 0) in the lower bone's own space, because that bone is 5 long.
        skeleton.findBone("lower")->localToWorld(5, 0, x, y);
        EXPECT_NEAR(x, 5, 1e-3);
        EXPECT_NEAR(y, 5, 1e-3);
    }
    // Mirrored around the direction to the target (45 degrees).
    EXPECT_NEAR(upper[0] + upper[1], 90, 1e-3);
    EXPECT_NEAR(lower[0], -lower[1], 1e-3);
    // The target is sqrt(50) away, and two sides of 5 span that distance with a right angle
    // between them. A positive bend therefore gives upper 0 and lower 90, passing through (5, 0);
    // a negative bend gives upper 90 and lower -90, passing through (0, 5).
    EXPECT_NEAR(lower[1], 90, 1e-3);

    SkeletonBuilder b;
    build(b, 5, 5);
    // The target is still at (5, 5), which the chain would bend to reach, so a straight chain here
    // shows that mix 0 skips the solving.
    b.data().getIkConstraints()[0]->setMix(0);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    EXPECT_EQ(skeleton.findBone("upper")->getA(), 1);      // untouched by the solver
    EXPECT_EQ(skeleton.findBone("lower")->getWorldX(), 5); // from its local pose
}

// The target lies at 10, exactly the full reach of 5 + 5, where a chain without softness is
// straight. Softness moves the point that is solved for closer, so the chain keeps a bend and its
// tip stops short.
TEST(SpineIkConstraint, SoftnessPullsTheTargetIn) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("upper", "root", 0, 0, 0, 5);
    b.bone("lower", "upper", 5, 0, 0, 5);
    b.bone("target", "root", 10, 0);
    b.ik("ik", {"upper", "lower"}, "target").setSoftness(2);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    float x, y;
    // The tip of the lower bone in world space, to be compared with the target's x of 10.
    skeleton.findBone("lower")->localToWorld(5, 0, x, y);
    // Without softness the tip would sit on the target at (10, 0).
    EXPECT_LT(x, 9.9f);
    EXPECT_NE(skeleton.findBone("lower")->getAppliedRotation(), 0);
}

// The solver turns a bone within its parent's space, and the two-bone form needs that for the
// upper bone. Here "a" is the root and has no parent, so both static forms must return without
// writing to a bone.
TEST(SpineIkConstraint, ChainsWithoutASpaceAboveThemAreLeftUnchanged) {
    SkeletonBuilder b;
    b.bone("a");
    b.bone("b", "a", 5, 0, 0, 5);
    b.bone("target", "a", 3, 3);
    Skeleton skeleton(&b.data());
    skeleton.updateWorldTransform();
    Bone& a = *skeleton.findBone("a");
    Bone& child = *skeleton.findBone("b");
    Bone& target = *skeleton.findBone("target");
    // Taken after the first update, so the copies hold finished world values and a later
    // difference can only come from the two apply calls.
    const Matrix before = matrixOf(a), childBefore = matrixOf(child);
    // Compress, stretch and uniform are all on with full mix, so a solver that went ahead would
    // have every reason to change the matrix.
    IkConstraint::apply(a, 3, 3, true, true, true, 1); // one root bone
    IkConstraint::apply(a, child, target.getWorldX(), target.getWorldY(), 1, true, 0,
                        1); // no grandparent
    expectSame(before, a);
    expectSame(childBefore, child);
}

// wrapLocal works in degrees and brings an angle into -180 up to but not including 180, so 180
// itself becomes -180 and 725 loses two turns to give 5. wrapWorld works in radians and adds or
// takes off one turn at most.
TEST(SpineTransformConstraint, WrapsAnglesAsTheModesNeed) {
    EXPECT_FLOAT_EQ(TransformConstraint::wrapLocal(190), -170);
    EXPECT_FLOAT_EQ(TransformConstraint::wrapLocal(-190), 170);
    EXPECT_FLOAT_EQ(TransformConstraint::wrapLocal(180), -180);
    EXPECT_FLOAT_EQ(TransformConstraint::wrapLocal(725), 5);
    // Nothing to wrap in a NaN or an infinity; no count of turns overflows.
    EXPECT_TRUE(std::isnan(TransformConstraint::wrapLocal(NAN)));
    EXPECT_EQ(TransformConstraint::wrapLocal(INFINITY), INFINITY);
    EXPECT_EQ(TransformConstraint::wrapLocal(-INFINITY), -INFINITY);
    // About -1e30 degrees holds far more turns than an integer can count; only a finite result is
    // asked for, since a float of that size has no meaningful remainder left.
    EXPECT_TRUE(std::isfinite(TransformConstraint::wrapLocal(-1e30f)));
    EXPECT_FLOAT_EQ(TransformConstraint::wrapWorld(3.2f), 3.2f - 6.2831855f);
    EXPECT_FLOAT_EQ(TransformConstraint::wrapWorld(-3.2f), -3.2f + 6.2831855f);
    // The result is about 3.717, still above pi, which shows that a second turn is not taken off.
    EXPECT_FLOAT_EQ(TransformConstraint::wrapWorld(10), 10 - 6.2831855f); // once only
}

namespace {
// One bone at (1, 1) constrained to a target at (4, 6) that is turned by 30 degrees. The mixes
// start at 0, so a test turns on just the one it is about.
struct TransformSetup {
    SkeletonBuilder b;
    // Points to the object the builder returned by reference, so a test can go on changing it
    // until it builds its Skeleton.
    TransformConstraintData* data;
    TransformSetup(bool local, bool relative) {
        b.bone("root");
        b.bone("bone", "root", 1, 1);
        b.bone("target", "root", 4, 6, 30);
        data = &b.transform("t", {"bone"}, "target");
        data->setLocal(local);
        data->setRelative(relative);
    }
};
} // namespace

TEST(SpineTransformConstraint, WorldModesFollowTheTarget) {
    {
        TransformSetup s(false, false);
        s.data->setRotateMix(1);
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        EXPECT_NEAR(skeleton.findBone("bone")->getWorldRotationX(), 30, 1e-3);
        // World modes write the world matrix directly, so the applied local values no longer
        // describe the bone and are marked as out of date.
        EXPECT_FALSE(skeleton.findBone("bone")->isAppliedValid());
    }
    {
        TransformSetup s(false, true);
        s.data->setTranslateMix(0.5f);
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        // Relative mode adds half of the target's (4, 6) to the bone's (1, 1), giving (3, 4).
        // Moving half way towards the target would give (2.5, 3.5), so the numbers tell the two
        // modes apart.
        EXPECT_NEAR(skeleton.findBone("bone")->getWorldX(), 1 + 2, 1e-5);
        EXPECT_NEAR(skeleton.findBone("bone")->getWorldY(), 1 + 3, 1e-5);
    }
    for (bool relative : {false, true}) {
        TransformSetup s(false, relative); // all mixes 0
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        Bone& bone = *skeleton.findBone("bone");
        // A value no solve would produce: it survives only if apply returns without touching the
        // matrix.
        bone.setA(5);
        skeleton.findTransformConstraint("t")->apply();
        EXPECT_EQ(bone.getA(), 5);
        EXPECT_TRUE(bone.isAppliedValid());
    }
}

// Local modes change the applied values and then rebuild the world matrix from them. That rebuild
// happens even with all mixes at 0, so the 5 written into the matrix below is replaced by the 1 of
// an unrotated, unscaled bone.
TEST(SpineTransformConstraint, LocalModesWorkOnTheAppliedPose) {
    for (bool relative : {false, true}) {
        TransformSetup s(true, relative); // all mixes 0: the world is still recomputed
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        Bone& bone = *skeleton.findBone("bone");
        bone.setA(5);
        skeleton.findTransformConstraint("t")->apply();
        EXPECT_EQ(bone.getA(), 1);
    }
    {
        TransformSetup s(true, false);
        s.b.data().findBone("target")->setShearY(12);
        s.data->setShearMix(1);
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        EXPECT_NEAR(skeleton.findBone("bone")->getAShearY(), 12, 1e-4);
        // Only the applied shear follows the target; the bone's own shear stays 0, so the next
        // update starts from the same pose.
        EXPECT_EQ(skeleton.findBone("bone")->getShearY(), 0);
    }
    for (bool relative : {false, true}) {
        TransformSetup s(true, relative);
        // A scale this close to zero is left as it is in both modes, although the target's scale
        // of 2 at full mix would otherwise change it.
        s.b.data().findBone("bone")->setScaleX(0.00001f);
        s.b.data().findBone("target")->setScaleX(2);
        s.data->setScaleMix(1);
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        EXPECT_EQ(skeleton.findBone("bone")->getAScaleX(), 0.00001f);
    }
}

namespace {

// A path along the x axis from (0, 0) to (100, 0), parametrised linearly unless cubic is set.
PathAttachment* straightPath(SkeletonBuilder& b, bool closed, bool cubic = false) {
    auto* path = new PathAttachment("path");
    std::vector<float> v;
    // Handles at one and two thirds make the Bezier curve even: x(t) = 100 t. With both handles at
    // 0, as cubic asks, it becomes x(t) = 100 t^3, slow at the start and fast at the end.
    const float third = 100.0f / 3, twoThirds = 200.0f / 3;
    if (closed) {
        // Points come in threes: handle before, point on the path, handle after. The closed path
        // runs from 0 to 100 and back to 0 along the same line.
        v = {third, 0, 0, 0, third, 0, twoThirds, 0, 100, 0, twoThirds, 0};
        // Lengths are running totals, one for each curve: 100 at the end of the way out, 200 after
        // the way back.
        path->getLengths().add(100);
        path->getLengths().add(200);
    } else {
        // The outer handles at -10 and 110 give the open path a direction to go on in before its
        // start and past its end.
        v = {-10, 0, 0, 0, cubic ? 0 : third, 0, cubic ? 0 : twoThirds, 0, 100, 0, 110, 0};
        path->getLengths().add(100);
    }
    for (float f : v) path->getVertices().add(f);
    // Counts numbers, not points: six points of x and y make 12.
    path->setWorldVerticesLength(v.size());
    path->setClosed(closed);
    // Slot index 0 is the "track" slot, which the caller must have added first; its attachment
    // name "path" finds this attachment in the skin.
    b.defaultSkin().setAttachment(0, "path", path);
    return path;
}

// Bones of length 10 that all start at the origin side by side under root, so any distance between
// them comes from the constraint and not from a parent.
struct PathSetup {
    SkeletonBuilder b;
    PathConstraintData* data;
    PathAttachment* path;
    explicit PathSetup(int bones, bool closed = false, bool cubic = false) {
        b.bone("root");
        b.slot("track", "root", "path");
        std::vector<std::string> names;
        for (int i = 0; i < bones; ++i) {
            names.push_back("b" + std::to_string(i));
            b.bone(names.back().c_str(), "root", 0, 0, 0, 10);
        }
        path = straightPath(b, closed, cubic);
        // The constraint is made with no bones and filled in the next step, because a braced list
        // cannot have a length chosen at run time.
        data = &b.path("p", {}, "track");
        for (const std::string& name : names) data->getBones().add(b.data().findBone(name.c_str()));
        data->setTranslateMix(1);
        data->setRotateMix(1);
    }
    std::vector<float> xs(Skeleton& skeleton) {
        // Leaves out the root at index 0, so the result has one entry for each constrained bone,
        // in the order they were added.
        std::vector<float> result;
        for (size_t i = 1; i < skeleton.getBones().size(); ++i)
            result.push_back(skeleton.getBones()[i]->getWorldX());
        return result;
    }
};

void expectNear(const std::vector<float>& actual, std::initializer_list<float> expected,
                float tolerance) {
    // Guards the indexing below. A failure here returns from this helper only, and the calling
    // test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    size_t i = 0;
    for (float e : expected) EXPECT_NEAR(actual[i++], e, tolerance) << i;
}

} // namespace

TEST(SpinePathConstraint, PercentSpacingPlacesBonesAlongThePath) {
    struct Case {
        RotateMode mode;
        float offsetRotation;
        std::initializer_list<float> xs;
        float scaleX;
    };
    // A spacing of 0.25 on a path 100 long puts the bones 25 apart. ChainScale stretches a bone of
    // 10 over that gap, 25 / 10 = 2.5. An offset of 360 turns the bones by nothing visible, yet
    // being nonzero it switches the tip adjustment off.
    const Case cases[] = {
        {RotateMode_Tangent, 0, {0, 25, 50, 75}, 1},
        {RotateMode_ChainScale, 0, {0, 25, 50, 75}, 2.5f}, // 25 apart, bones 10 long
        {RotateMode_Chain, 0, {0, 10, 20, 30}, 1},         // tips pulled: each bone at the last tip
        {RotateMode_Chain, 360, {0, 25, 50, 75}, 1},       // an offset rotation: no tip adjustment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        PathSetup s(4);
        s.data->setSpacingMode(SpacingMode_Percent);
        s.data->setPositionMode(PositionMode_Percent);
        s.data->setRotateMode(c.mode);
        s.data->setOffsetRotation(c.offsetRotation);
        s.data->setSpacing(0.25f);
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        expectNear(s.xs(skeleton), c.xs, 1e-3f);
        for (size_t i = 1; i < 5; ++i) {
            // The path runs along x, so the bones are unrotated and the first matrix entry is the
            // scale itself.
            EXPECT_NEAR(std::abs(skeleton.getBones()[i]->getA()), c.scaleX, 1e-3);
            EXPECT_FALSE(skeleton.getBones()[i]->isAppliedValid());
        }
    }
}

TEST(SpinePathConstraint, OpenPathsExtendAndClosedPathsWrap) {
    struct Case {
        bool closed;
        float position;
        float x;
    };
    // The open path goes straight on at both ends. The closed path is 200 long: 250 wraps to 50 on
    // the way out, while -50 wraps to 150, which is 50 into the way back and so also at x = 50.
    const Case cases[] = {{false, -10, -10}, {false, 130, 130}, {true, 250, 50}, {true, -50, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        PathSetup s(1, c.closed);
        s.data->setPosition(c.position);
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        expectNear(s.xs(skeleton), {c.x}, 1e-3f);
    }
}

TEST(SpinePathConstraint, ConstantSpeedMeasuresAlongTheCurve) {
    for (bool constantSpeed : {false, true}) {
        PathSetup s(1, false, true); // x(t) = 100 t^3 on the one curve
        s.path->setConstantSpeed(constantSpeed);
        s.data->setPositionMode(PositionMode_Percent);
        s.data->setPosition(0.5f);
        Skeleton skeleton(&s.b.data());
        skeleton.updateWorldTransform();
        // Without constant speed, half way means t = 0.5, and 100 * 0.5^3 = 12.5. With it, half of
        // the length is meant, which is x = 50; the tolerance of 1 leaves room for the curve's
        // length being estimated in steps.
        expectNear(s.xs(skeleton), {constantSpeed ? 50.0f : 12.5f}, constantSpeed ? 1.0f : 1e-3f);
    }
}

// With no translate mix the bone stays at x = 7 instead of going to the path's start at 0, while
// its rotation of 40 gives way to the path's direction of 0.
TEST(SpinePathConstraint, RotateOnlyTurnsBonesInPlace) {
    PathSetup s(1);
    s.data->setTranslateMix(0);
    s.b.data().findBone("b0")->setRotation(40);
    s.b.data().findBone("b0")->setX(7);
    Skeleton skeleton(&s.b.data());
    skeleton.updateWorldTransform();
    Bone& bone = *skeleton.findBone("b0");
    EXPECT_EQ(bone.getWorldX(), 7);
    EXPECT_NEAR(bone.getWorldRotationX(), 0, 1e-3);
}

TEST(SpinePathConstraint, UnusablePathsLeaveTheBonesAlone) {
    enum Fault { NoAttachment, NoLengths, TooFewPoints, OddLength };
    for (Fault fault : {NoAttachment, NoLengths, TooFewPoints, OddLength}) {
        SCOPED_TRACE(int(fault));
        PathSetup s(1);
        // A constraint that still ran would put the bone at x = 50, so finding it at 0 shows that
        // the path was refused.
        s.data->setPosition(50);
        Skeleton skeleton(&s.b.data());
        switch (fault) {
        case NoAttachment: skeleton.setAttachment("track", ""); break;
        case NoLengths: s.path->getLengths().clear(); break;
        // Claims 24 numbers where the attachment holds only 12, so going by the claim would read
        // past its points.
        case TooFewPoints: s.path->setWorldVerticesLength(24); break;
        // An odd count cannot be made of x and y pairs.
        case OddLength: s.path->setWorldVerticesLength(13); break;
        }
        skeleton.updateWorldTransform();
        Bone& bone = *skeleton.findBone("b0");
        EXPECT_EQ(bone.getWorldX(), 0);
        EXPECT_TRUE(bone.isAppliedValid());
    }
}
