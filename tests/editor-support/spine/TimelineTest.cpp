/*
 * Checks how animation timelines turn keys into a pose: key search and curves first, then each
 * kind of timeline applied to a small skeleton, and finally a whole looping animation. The usual
 * path is to build setup data with SkeletonBuilder, create a Skeleton on it, fill a timeline with
 * setFrame, call apply and read the bone, slot or constraint. The arguments of apply are the
 * skeleton, last time, time, event list, alpha, blend and direction. Since the blends differ in
 * whether they start from the setup or the current pose, many tests first move the skeleton away
 * from its setup to make the two distinguishable.
 */
#include "kestrel/editor-support/spine/AttachmentTimeline.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/ColorTimeline.h"
#include "kestrel/editor-support/spine/DeformTimeline.h"
#include "kestrel/editor-support/spine/DrawOrderTimeline.h"
#include "kestrel/editor-support/spine/Event.h"
#include "kestrel/editor-support/spine/EventTimeline.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/IkConstraintTimeline.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/PathConstraintMixTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintPositionTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintSpacingTimeline.h"
#include "kestrel/editor-support/spine/RotateTimeline.h"
#include "kestrel/editor-support/spine/ScaleTimeline.h"
#include "kestrel/editor-support/spine/ShearTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"
#include "kestrel/editor-support/spine/TransformConstraintTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "kestrel/editor-support/spine/TwoColorTimeline.h"

#include "tests/support/spine/SkeletonBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace spine;
using kstest::spine::SkeletonBuilder;

namespace {

// Shared setup: "bone" has index 1, which the timelines use, and a setup x of 1. Slot s0 starts
// with attachment "a" and has "b" as an alternative to switch to. The Skeleton is given a pointer
// to this data, so declare the TwoBones object first; it is then destroyed last.
struct TwoBones {
    SkeletonBuilder b;
    TwoBones() {
        b.bone("root");
        b.bone("bone", "root", 1, 2, 10);
        b.slot("s0", "bone", "a");
        b.slot("s1", "bone");
        b.slot("s2", "bone");
        b.region(b.defaultSkin(), "s0", "a", 1, 1);
        b.region(b.defaultSkin(), "s0", "b", 1, 1);
    }
};

// Lists slot names in drawing order, which timelines can change, as opposed to the fixed order of
// getSlots().
std::vector<std::string> drawOrderNames(Skeleton& skeleton) {
    std::vector<std::string> names;
    for (Slot* slot : skeleton.getDrawOrder()) names.push_back(slot->getData().getName().buffer());
    return names;
}

} // namespace

// A property id packs the timeline type into the bits from 24 up and the bone, slot or constraint
// index below them. New timelines have index 0, so the table expects the bare type: type 1 gives 1
// << 24 = 16777216.
TEST(SpineTimeline, TypeRecordsAndPropertyIds) {
    struct Row {
        std::unique_ptr<Timeline> timeline;
        const char* name;
        const char* parent;
        int type;
    };
    // Kept out of the table because its id also includes the id of an attachment, which has to be
    // set first.
    auto deform = std::make_unique<DeformTimeline>(1);
    Row rows[] = {
        {std::make_unique<RotateTimeline>(1), "RotateTimeline", "CurveTimeline", 0},
        {std::make_unique<TranslateTimeline>(1), "TranslateTimeline", "CurveTimeline", 1},
        {std::make_unique<ScaleTimeline>(1), "ScaleTimeline", "TranslateTimeline", 2},
        {std::make_unique<ShearTimeline>(1), "ShearTimeline", "TranslateTimeline", 3},
        {std::make_unique<AttachmentTimeline>(1), "AttachmentTimeline", "Timeline", 4},
        {std::make_unique<ColorTimeline>(1), "ColorTimeline", "CurveTimeline", 5},
        {std::make_unique<EventTimeline>(1), "EventTimeline", "Timeline", 7},
        {std::make_unique<DrawOrderTimeline>(1), "DrawOrderTimeline", "Timeline", 8},
        {std::make_unique<IkConstraintTimeline>(1), "IkConstraintTimeline", "CurveTimeline", 9},
        {std::make_unique<TransformConstraintTimeline>(1), "TransformConstraintTimeline",
         "CurveTimeline", 10},
        {std::make_unique<PathConstraintPositionTimeline>(1), "PathConstraintPositionTimeline",
         "CurveTimeline", 11},
        {std::make_unique<PathConstraintSpacingTimeline>(1), "PathConstraintSpacingTimeline",
         "PathConstraintPositionTimeline", 12},
        {std::make_unique<PathConstraintMixTimeline>(1), "PathConstraintMixTimeline",
         "CurveTimeline", 13},
        {std::make_unique<TwoColorTimeline>(1), "TwoColorTimeline", "CurveTimeline", 14},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.timeline->getRTTI().getClassName(), row.name);
        EXPECT_STREQ(row.timeline->getRTTI().getParent()->getClassName(), row.parent);
        EXPECT_EQ(row.timeline->getPropertyId(), row.type << 24);
    }
    EXPECT_STREQ(CurveTimeline::rtti.getParent()->getClassName(), "Timeline");
    auto rotate = std::make_unique<RotateTimeline>(1);
    rotate->setBoneIndex(3);
    // The rotate type is 0, so the id is simply the bone index.
    EXPECT_EQ(rotate->getPropertyId(), 3);
    auto mesh = std::make_unique<MeshAttachment>("m");
    deform->setAttachment(mesh.get());
    deform->setSlotIndex(2);
    EXPECT_EQ(deform->getPropertyId(), (6 << 24) + mesh->getId() + 2);
}

TEST(SpineTimeline, FrameSearchAndCurves) {
    // Keys are stored flat, here as pairs of time and value: 0 holds 5 and 1 holds 6. With a step
    // of 2 the search looks at times only and answers the array index of the key, 2, not its
    // number, 1.
    Vector<float> twoKeys;
    for (float f : {0.0f, 5.0f, 1.0f, 6.0f}) twoKeys.add(f);
    EXPECT_EQ(Animation::searchFrame(twoKeys, 0.5f, 2), 2);
    Vector<float> keys;
    for (float f : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) keys.add(f);
    EXPECT_EQ(Animation::searchFrame(keys, 2.5f), 3);
    EXPECT_EQ(Animation::searchFrame(keys, 2.0f), 3); // the first key above the target
    EXPECT_EQ(Animation::searchFrame(keys, 0.1f), 1);

    RotateTimeline timeline(4);
    EXPECT_EQ(timeline.getFrameCount(), 4u);
    // A curve belongs to the segment that starts at the given key, so four keys have three
    // segments, 0 to 2.
    EXPECT_EQ(timeline.getCurveType(0), 0); // new segments are linear
    EXPECT_EQ(timeline.getCurvePercent(0, 0.3f), 0.3f);
    // Progress outside 0..1 is clamped, so a curve cannot extrapolate past its keys.
    EXPECT_EQ(timeline.getCurvePercent(0, -0.5f), 0);
    EXPECT_EQ(timeline.getCurvePercent(0, 1.7f), 1);
    // A stepped segment holds the value of its first key until the next key is reached, hence 0
    // even at 0.9.
    timeline.setStepped(1);
    EXPECT_EQ(timeline.getCurvePercent(1, 0.9f), 0);
    // Both control points lie on the diagonal at one and two thirds, which makes the output equal
    // the input.
    timeline.setCurve(2, 1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3); // a straight Bézier
    EXPECT_EQ(timeline.getCurveType(2), 2);
    for (float p : {0.05f, 0.35f, 0.5f, 0.95f})
        EXPECT_NEAR(timeline.getCurvePercent(2, p), p, 1e-4);
    // The control points (0.5, 0) and (1, 0.5) are both under the diagonal, so the output lags
    // behind the input. Setting the curve again replaces the earlier one for this segment.
    timeline.setCurve(2, 0.5f, 0, 1, 0.5f); // eases in: below the line
    EXPECT_LT(timeline.getCurvePercent(2, 0.5f), 0.5f);
    timeline.setLinear(2);
    EXPECT_EQ(timeline.getCurvePercent(2, 0.5f), 0.5f);
}

// Zero and negative frame counts both give a timeline without keys. Applying it must return before
// it looks at a first key time, as there is none to read.
TEST(SpineTimeline, FrameCountsBelowOneHoldNoKeys) {
    TwoBones setup;
    Skeleton skeleton(&setup.b.data());
    auto rotate = std::make_unique<RotateTimeline>(0);
    auto color = std::make_unique<ColorTimeline>(-3);
    auto deform = std::make_unique<DeformTimeline>(0);
    auto attachment = std::make_unique<AttachmentTimeline>(-1);
    auto events = std::make_unique<EventTimeline>(0);
    Vector<Event*> fired;
    Bone& bone = *skeleton.findBone("bone");
    // Moves the bone away from its setup rotation. Otherwise a timeline that wrongly reset the
    // bone under MixBlend_Setup would go unnoticed.
    bone.setRotation(33);
    for (Timeline* t : std::initializer_list<Timeline*>{rotate.get(), color.get(), deform.get(),
                                                        attachment.get(), events.get()}) {
        t->apply(skeleton, -1, 1, &fired, 1, MixBlend_Setup, MixDirection_In);
    }
    EXPECT_EQ(bone.getRotation(), 33);
    EXPECT_EQ(fired.size(), 0u);
    EXPECT_EQ(skeleton.getSlots()[0]->getAttachment()->getName(), String("a"));
}

TEST(SpineTimeline, RotationWrapsThroughTheShortWay) {
    TwoBones setup;
    // With a setup rotation of 0 the expected angles are those of the keys alone.
    setup.b.data().findBone("bone")->setRotation(0);
    Skeleton skeleton(&setup.b.data());
    RotateTimeline timeline(2);
    timeline.setBoneIndex(1);
    timeline.setFrame(0, 0, 170);
    timeline.setFrame(1, 1, -170);
    timeline.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_In);
    // From 170 to -170 is -340 degrees, which wraps to +20. Halfway is 170 + 10 = 180, and since
    // that sits on the wrap boundary either sign is accepted. A quarter of the way gives 170 + 5 =
    // 175.
    EXPECT_NEAR(std::abs(skeleton.findBone("bone")->getRotation()), 180, 1e-3);
    timeline.apply(skeleton, -1, 0.25f, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_NEAR(skeleton.findBone("bone")->getRotation(), 175, 1e-3);
    // The wrapped range includes -180 but not 180.
    EXPECT_FLOAT_EQ(CurveTimeline::wrapAngle(180), -180);
    EXPECT_FLOAT_EQ(CurveTimeline::wrapAngle(-190), 170);
}

// A NaN time makes NaN angles; they, infinities and angles past the old int count of turns
// (about 2e9 degrees) wrap without overflow: NaN and infinities come back as they are.
TEST(SpineTimeline, AnglesThatCannotWrapComeBackUnchanged) {
    const float inf = std::numeric_limits<float>::infinity();
    // NaN is unequal even to itself, so EXPECT_EQ could not be used.
    EXPECT_TRUE(std::isnan(CurveTimeline::wrapAngle(NAN)));
    EXPECT_EQ(CurveTimeline::wrapAngle(inf), inf);
    EXPECT_EQ(CurveTimeline::wrapAngle(-inf), -inf);
    // At 3e9 neighbouring floats are 256 degrees apart, so the wrapped angle has no useful
    // precision and only its finiteness is checked.
    for (const float huge : {3e9f, -3e9f, 1e30f, -1e30f}) {
        SCOPED_TRACE(huge);
        EXPECT_TRUE(std::isfinite(CurveTimeline::wrapAngle(huge)));
    }
    EXPECT_FLOAT_EQ(CurveTimeline::wrapAngle(725), 5); // the usual range is as before

    TwoBones setup;
    Skeleton skeleton(&setup.b.data());
    RotateTimeline timeline(2);
    timeline.setBoneIndex(1);
    timeline.setFrame(0, 0, 170);
    timeline.setFrame(1, 1, -170);
    // There is no expectation in this loop; it checks that apply returns under every blend. NaN
    // compares false with any key time, so comparisons in the key search cannot sort it before or
    // after a key.
    for (const MixBlend blend : {MixBlend_Setup, MixBlend_First, MixBlend_Replace, MixBlend_Add}) {
        timeline.apply(skeleton, -1, NAN, nullptr, 1, blend, MixDirection_In);
    }
}

TEST(SpineTimeline, TranslateBlendsAsNamed) {
    // One row is one apply call on a fresh skeleton. The expressions in x spell out the blend
    // formula rather than only its result.
    struct Case {
        MixBlend blend;
        float time;
        float alpha;
        float x; // the bone starts at 5, its setup x is 1, the keys hold 10 then 20
    };
    // Keys are offsets from the setup x, at times 1 and 3. At time 1 with alpha 0.5, Setup gives 1
    // + 5 = 6, First and Replace go halfway from 5 to 11, which is 8, and Add gives 5 + 5 = 10.
    // Before the first key, Setup returns to 1, First moves halfway back to it, 3, and Replace and
    // Add leave 5. Time 2 lies midway, so the offset is 15; time 9 is past the end and holds the
    // last key, 20.
    const Case cases[] = {
        {MixBlend_Setup, 1, 0.5f, 1 + 10 * 0.5f},
        {MixBlend_First, 1, 0.5f, 5 + (1 + 10 - 5) * 0.5f},
        {MixBlend_Replace, 1, 0.5f, 5 + (1 + 10 - 5) * 0.5f},
        {MixBlend_Add, 1, 0.5f, 5 + 10 * 0.5f},
        {MixBlend_Setup, 0.5f, 1, 1},
        {MixBlend_First, 0.5f, 0.5f, 5 + (1 - 5) * 0.5f},
        {MixBlend_Replace, 0.5f, 1, 5},
        {MixBlend_Add, 0.5f, 1, 5},
        {MixBlend_Setup, 2, 1, 1 + 15},
        {MixBlend_Setup, 9, 1, 1 + 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.blend));
        SCOPED_TRACE(c.time);
        // Built anew for each case because three of the blends start from the current x, which the
        // previous case would have changed.
        TwoBones setup;
        Skeleton skeleton(&setup.b.data());
        skeleton.findBone("bone")->setX(5);
        TranslateTimeline timeline(2);
        timeline.setBoneIndex(1);
        timeline.setFrame(0, 1, 10, 0);
        timeline.setFrame(1, 3, 20, 0);
        timeline.apply(skeleton, -1, c.time, nullptr, c.alpha, c.blend, MixDirection_In);
        EXPECT_FLOAT_EQ(skeleton.findBone("bone")->getX(), c.x);
    }
}

// Mixing a positive with a negative scale would pass through zero, so both values are given one
// sign before they are mixed. The direction decides whose sign that is.
TEST(SpineTimeline, ScaleKeepsOrTakesTheSignByDirection) {
    struct Case {
        MixDirection direction;
        float expected;
    };
    // Setup scaleX 2, key -0.5: x = -1. In takes the key's sign (bx = -2): -1.5; Out keeps the
    // setup's (bx = 2): 2 + (1 - 2) * 0.5 = 1.5.
    for (const Case& c : {Case{MixDirection_In, -1.5f}, Case{MixDirection_Out, 1.5f}}) {
        TwoBones setup;
        setup.b.data().findBone("bone")->setScaleX(2);
        Skeleton skeleton(&setup.b.data());
        ScaleTimeline timeline(1);
        timeline.setBoneIndex(1);
        // Scale keys multiply the setup scale instead of being added to it, so the target is 2 *
        // -0.5 = -1.
        timeline.setFrame(0, 0, -0.5f, 1);
        timeline.apply(skeleton, -1, 1, nullptr, 0.5f, MixBlend_Setup, c.direction);
        EXPECT_FLOAT_EQ(skeleton.findBone("bone")->getScaleX(), c.expected);
    }
}

TEST(SpineTimeline, ColoursClampAndTwoColourSetsDarkAlpha) {
    TwoBones setup;
    Skeleton skeleton(&setup.b.data());
    Slot& slot = *skeleton.getSlots()[0];
    ColorTimeline color(1);
    // The key holds values outside 0..1 on purpose, to show where clamping happens.
    color.setFrame(0, 0, 2, -1, 0.5f, 1);
    color.apply(skeleton, -1, 1, nullptr, 1, MixBlend_Replace, MixDirection_In);
    EXPECT_EQ(slot.getColor().r, 1);
    EXPECT_EQ(slot.getColor().g, 0);
    // MixBlend_Setup starts from the white setup colour, not from the colour the previous call
    // left. The key is mixed unclamped and the result is clamped: with -1 cut to 0 beforehand,
    // green would end at 0.5 instead of 0.
    color.apply(skeleton, -1, 1, nullptr, 0.5f, MixBlend_Setup, MixDirection_In);
    EXPECT_EQ(slot.getColor().r, 1); // 1 + (2 - 1) / 2, clamped
    EXPECT_EQ(slot.getColor().g, 0); // 1 + (-1 - 1) / 2
    EXPECT_EQ(slot.getColor().b, 0.75f);

    TwoColorTimeline two(1);
    // The arguments after the time are four light channels and three dark ones. A key has no dark
    // alpha, so the timeline has to decide what becomes of it.
    two.setFrame(0, 0, 1, 1, 1, 1, 0.25f, 0.5f, 0.75f);
    // 0.3 is neither the setup dark alpha, 0, nor the applied one, 1, so each outcome can be
    // recognised.
    slot.getDarkColor().a = 0.3f;
    two.apply(skeleton, -1, 1, nullptr, 1, MixBlend_Replace, MixDirection_In);
    EXPECT_EQ(slot.getDarkColor().b, 0.75f);
    // Applied at full alpha, the timeline marks the dark colour with alpha 1.
    EXPECT_EQ(slot.getDarkColor().a, 1);
    slot.getDarkColor().a = 0.3f;
    two.apply(skeleton, -1, 1, nullptr, 0.5f, MixBlend_Replace, MixDirection_In);
    EXPECT_EQ(slot.getDarkColor().a, 0.3f); // mixing leaves dark alpha
    two.apply(skeleton, -1, 1, nullptr, 0.5f, MixBlend_Setup, MixDirection_In);
    EXPECT_EQ(slot.getDarkColor().a, 0); // the setup dark alpha
}

TEST(SpineTimeline, AttachmentAndDrawOrderRestoreTheSetup) {
    TwoBones setup;
    Skeleton skeleton(&setup.b.data());
    Slot& slot = *skeleton.getSlots()[0];
    AttachmentTimeline attachments(2);
    attachments.setSlotIndex(0);
    attachments.setFrame(0, 0, "b");
    // An empty name is a key too: it clears the slot, as the null attachment below shows.
    attachments.setFrame(1, 1, "");
    attachments.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Replace, MixDirection_In);
    EXPECT_EQ(slot.getAttachment()->getName(), String("b"));
    // Mixing out with the setup blend ignores the keys: although "b" is the current key at 0.5,
    // the slot returns to its setup attachment "a".
    attachments.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_Out);
    EXPECT_EQ(slot.getAttachment()->getName(), String("a"));
    attachments.apply(skeleton, -1, 1.5f, nullptr, 1, MixBlend_Replace, MixDirection_In);
    EXPECT_EQ(slot.getAttachment(), nullptr);

    DrawOrderTimeline order(2);
    // Each entry is a slot index and its position is the place in the drawing order, so 2, 1, 0
    // draws s2 first.
    Vector<int> reversed;
    for (int i : {2, 1, 0}) reversed.add(i);
    // An empty order stands for the setup order.
    Vector<int> empty;
    order.setFrame(0, 0, reversed);
    order.setFrame(1, 1, empty);
    order.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Replace, MixDirection_In);
    EXPECT_EQ(drawOrderNames(skeleton), (std::vector<std::string>{"s2", "s1", "s0"}));
    // A key already applies at exactly its own time.
    order.apply(skeleton, -1, 1, nullptr, 1, MixBlend_Replace, MixDirection_In);
    EXPECT_EQ(drawOrderNames(skeleton), (std::vector<std::string>{"s0", "s1", "s2"}));
    // Reverses the order once more, since the skeleton is back in setup order and a restore would
    // otherwise show nothing.
    order.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Replace, MixDirection_In);
    order.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_Out);
    EXPECT_EQ(drawOrderNames(skeleton), (std::vector<std::string>{"s0", "s1", "s2"}));
}

// Timelines may carry an index the skeleton does not have. Apply then has to skip the target
// without touching its neighbours or reading outside the arrays.
TEST(SpineTimeline, IndicesOutsideTheSkeletonChangeNothing) {
    TwoBones setup;
    Skeleton skeleton(&setup.b.data());
    Bone& bone = *skeleton.findBone("bone");
    const float x = bone.getX(), rotation = bone.getRotation();
    RotateTimeline rotate(1);
    rotate.setFrame(0, 0, 90);
    TranslateTimeline translate(1);
    translate.setFrame(0, 0, 50, 50);
    ColorTimeline color(1);
    color.setFrame(0, 0, 0, 0, 0, 0);
    IkConstraintTimeline ik(1);
    PathConstraintMixTimeline pathMix(1);
    TransformConstraintTimeline transformMix(1);
    // Tries both sides of the valid range. The skeleton has two bones, three slots and no
    // constraints, so 7 is too large for all of them.
    for (int index : {-1, 7}) {
        rotate.setBoneIndex(index);
        translate.setBoneIndex(index);
        color.setSlotIndex(index);
        ik.setConstraintIndex(index);
        pathMix.setConstraintIndex(index);
        transformMix.setConstraintIndex(index);
        for (Timeline* t : std::initializer_list<Timeline*>{&rotate, &translate, &color, &ik,
                                                            &pathMix, &transformMix}) {
            t->apply(skeleton, -1, 1, nullptr, 1, MixBlend_Setup, MixDirection_In);
        }
    }
    EXPECT_EQ(bone.getX(), x);
    EXPECT_EQ(bone.getRotation(), rotation);
    EXPECT_EQ(skeleton.getSlots()[0]->getColor().r, 1);

    AttachmentTimeline attachments(1);
    // This setter takes an unsigned index, so -1 becomes the largest size_t and has to be caught
    // by an upper bound check.
    attachments.setSlotIndex(size_t(-1));
    attachments.setFrame(0, 0, "b");
    attachments.apply(skeleton, -1, 1, nullptr, 1, MixBlend_Setup, MixDirection_In);

    DrawOrderTimeline order(1);
    Vector<int> bad;
    // Index 9 does not exist among three slots. The whole key is refused, not just the bad entry,
    // as a partial order would lose or repeat slots.
    for (int i : {2, 9, 0}) bad.add(i);
    order.setFrame(0, 0, bad);
    // Turns s0, s1, s2 into s1, s2, s0. This matches neither the key nor the setup order, so both
    // a partial application and a reset to setup would show.
    skeleton.getDrawOrder().removeAt(0);
    skeleton.getDrawOrder().add(skeleton.getSlots()[0]);
    order.apply(skeleton, -1, 1, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_EQ(drawOrderNames(skeleton), (std::vector<std::string>{"s1", "s2", "s0"}));
}

TEST(SpineTimeline, DeformStartsFromSetupAndRefusesShortKeys) {
    SkeletonBuilder b;
    b.bone("root");
    b.slot("s", "root", "m");
    // Three vertices as x, y pairs. Index 5, the y of the last one, is the only value the keys
    // change, from 10 to 20 and 40.
    MeshAttachment* mesh = b.mesh(b.defaultSkin(), "s", "m", {0, 0, 10, 0, 10, 10});
    Skeleton skeleton(&b.data());
    Slot& slot = *skeleton.getSlots()[0];
    DeformTimeline deform(2);
    deform.setAttachment(mesh);
    Vector<float> first, second;
    for (float v : {0.0f, 0.0f, 10.0f, 0.0f, 10.0f, 20.0f}) first.add(v);
    for (float v : {0.0f, 0.0f, 10.0f, 0.0f, 10.0f, 40.0f}) second.add(v);
    deform.setFrame(0, 0, first);
    deform.setFrame(1, 1, second);
    // An empty deform counts as Setup whatever the blend: setup + (value - setup) * alpha.
    deform.apply(skeleton, -1, 0.5f, nullptr, 0.5f, MixBlend_Add, MixDirection_In);
    ASSERT_EQ(slot.getDeform().size(), 6u);
    EXPECT_FLOAT_EQ(slot.getDeform()[5], 10 + (30 - 10) * 0.5f);

    // Another attachment on the slot: the timeline does nothing.
    auto other = std::make_unique<MeshAttachment>("other");
    // Switching the attachment also empties the deform, so the single value added next is all that
    // is left in it.
    slot.setAttachment(other.get());
    // A deform of one value would be resized if the timeline wrote to it, so the size check is
    // enough.
    slot.getDeform().add(7);
    deform.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_EQ(slot.getDeform().size(), 1u);
    slot.setAttachment(mesh);

    // A key a script shortened is never read past its end.
    Vector<float> shortKey;
    shortKey.add(1);
    deform.setFrame(1, 1, shortKey);
    // Time 0.5 lies between the keys and needs both of them; time 2 is past the end and needs only
    // the last. Each path has to notice that the key holds one value where the mesh needs six.
    deform.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_In);
    deform.apply(skeleton, -1, 2, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_EQ(slot.getDeform().size(), 0u);
}

// An event fires when its time is after the last time and not after the current one. This
// half-open window keeps an event on the boundary of two frames from firing twice.
TEST(SpineTimeline, EventsFireOncePerPassInKeyOrder) {
    SkeletonBuilder b;
    b.bone("root");
    EventData& data = b.event("e");
    Skeleton skeleton(&b.data());
    EventTimeline timeline(4);
    // Two events share time 0.5, to show that neither is lost and that they come in key order.
    Event* events[] = {new Event(0, data), new Event(0.5f, data), new Event(0.5f, data),
                       new Event(1, data)};
    for (size_t i = 0; i < 4; ++i) timeline.setFrame(i, events[i]);
    // Runs one frame and returns the event pointers, so the expectations compare identity, not
    // just event names.
    auto fired = [&](float last, float time) {
        Vector<Event*> list;
        timeline.apply(skeleton, last, time, &list, 1, MixBlend_Setup, MixDirection_In);
        std::vector<Event*> result(list.begin(), list.end());
        return result;
    };
    // A last time of -1 is before the first key, so an event at time 0 still fires.
    EXPECT_EQ(fired(-1, 0), (std::vector<Event*>{events[0]}));
    EXPECT_EQ(fired(0.2f, 0.6f), (std::vector<Event*>{events[1], events[2]}));
    EXPECT_EQ(fired(0.5f, 0.6f), (std::vector<Event*>{}));
    // A last time greater than the time means the animation looped: first the events after 0.7 up
    // to the end, then those from the start up to 0.1.
    EXPECT_EQ(fired(0.7f, 0.1f), (std::vector<Event*>{events[3], events[0]})); // tail, then head
    EXPECT_EQ(fired(1, 2), (std::vector<Event*>{}));
    timeline.apply(skeleton, -1, 1, nullptr, 1, MixBlend_Setup,
                   MixDirection_In); // no list: nothing
}

TEST(SpineTimeline, IkDiscreteFieldsFollowTheDirection) {
    SkeletonBuilder b;
    b.bone("root");
    b.bone("a", "root");
    b.bone("t", "root");
    b.ik("ik", {"a"}, "t");
    Skeleton skeleton(&b.data());
    IkConstraint& ik = *skeleton.getIkConstraints()[0];
    IkConstraintTimeline timeline(2);
    // After the time come mix, softness, bend direction, compress and stretch. The two keys differ
    // in every field but softness, so it is visible which key was used.
    timeline.setFrame(0, 0, 0.5f, 0, -1, true, false);
    timeline.setFrame(1, 1, 1, 0, 1, false, true);
    // The bend direction is stored as a float beside the other values, fourth in the key after
    // time, mix and softness.
    EXPECT_EQ(timeline.getFrames()[3], -1.0f);
    timeline.apply(skeleton, -1, 0.5f, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_EQ(ik.getBendDirection(), -1); // the key before time
    EXPECT_TRUE(ik.getCompress());
    // Only the mix is interpolated, 0.5 + (1 - 0.5) * 0.5 = 0.75. Bend direction and flags cannot
    // be blended and come whole from one key.
    EXPECT_FLOAT_EQ(ik.getMix(), 0.75f);
    timeline.apply(skeleton, -1, 2, nullptr, 1, MixBlend_Setup, MixDirection_Out);
    EXPECT_EQ(ik.getBendDirection(), 1); // setup values when mixing out from setup
    EXPECT_FALSE(ik.getCompress());
    // The setup and the last key both have 1 here, so -1 reveals whether the next call writes the
    // field.
    ik.setBendDirection(-1);
    timeline.apply(skeleton, -1, 2, nullptr, 0.5f, MixBlend_Replace, MixDirection_Out);
    EXPECT_EQ(ik.getBendDirection(), -1); // kept
    timeline.apply(skeleton, -1, 2, nullptr, 0.5f, MixBlend_Replace, MixDirection_In);
    EXPECT_TRUE(ik.getStretch());
}

TEST(SpineAnimation, LoopingApplyWrapsTimesUnlessTheDurationIsZero) {
    TwoBones setup;
    // The test keeps this pointer for the id check below but does not delete the object after
    // handing it to the animation.
    auto* timeline = new TranslateTimeline(2);
    timeline->setBoneIndex(1);
    timeline->setFrame(0, 0, 0, 0);
    timeline->setFrame(1, 2, 20, 0);
    Animation& animation = setup.b.animation("walk", 2, {timeline});
    // The id is translate's type 1 with bone index 1. Id 0 would be a rotation of bone 0, which
    // this animation lacks.
    EXPECT_TRUE(animation.hasTimeline(timeline->getPropertyId()));
    EXPECT_FALSE(animation.hasTimeline(0));
    Skeleton skeleton(&setup.b.data());
    // 5 modulo the duration 2 is 1, halfway between the offsets 0 and 20, and the setup x of 1 is
    // added to the 10.
    animation.apply(skeleton, -1, 5, true, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_FLOAT_EQ(skeleton.findBone("bone")->getX(), 1 + 10); // 5 wraps to 1
    // A floating-point remainder by 0 is NaN, so with no duration the time must be used as it is.
    // Time 1 then gives the same x as the wrapped call above.
    animation.setDuration(0);
    animation.apply(skeleton, -1, 1, true, nullptr, 1, MixBlend_Setup, MixDirection_In);
    EXPECT_FLOAT_EQ(skeleton.findBone("bone")->getX(), 1 + 10);
}
