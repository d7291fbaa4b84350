/*
 * Drives the bound spine classes from script snippets: timelines, animations, animation state,
 * constraints and vertex effects. The fixture reads a full test skeleton natively, lends its data
 * to scripts as DATA and makes the skeleton SK from it, and the tests then build further objects
 * in script. Three questions come back throughout: whether values arrive converted as expected,
 * whether bad calls are refused under the right function name without changing anything, and who
 * owns an object once it was handed to another. For the last one, tests drop script variables,
 * collect garbage and look again.
 */
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine/Animation.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/BoundingBoxAttachment.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/IkConstraintTimeline.h"
#include "kestrel/editor-support/spine/PathConstraintSpacingTimeline.h"
#include "kestrel/editor-support/spine/ScaleTimeline.h"
#include "kestrel/editor-support/spine/ShearTimeline.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/TransformConstraintTimeline.h"
#include "kestrel/editor-support/spine/TranslateTimeline.h"
#include "kestrel/editor-support/spine/TwoColorTimeline.h"
#include "kestrel/editor-support/spine/VertexEffect.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <gmock/gmock.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace spine_animation_binding_test {

using kstest::BindingTest;

// The full test skeleton read natively; scripts see its data as DATA (a borrowed wrapper) and its
// IK data "aim" as AIM.
class SpineAnimationBindingTest : public BindingTest {
protected:
    // The atlas reads the text, and the loader points at the atlas, so the initialisers follow the
    // order in which the members are declared.
    SpineAnimationBindingTest()
        : _atlasText(kstest::spine::atlasFor(kstest::spine::fullSkeleton())),
          _atlas(_atlasText.data(), int(_atlasText.size()), "", nullptr),
          _loader(&_atlas) {
        _registerCallbacks = {register_all_spine, register_all_spine_manual};
        // The reader is needed for the reading alone; the skeleton data it returns passes to
        // `_data` and outlives it.
        spine::SkeletonBinary reader(&_loader);
        std::vector<uint8_t> bytes = kstest::spine::writeBinary(kstest::spine::fullSkeleton());
        _data.reset(reader.readSkeletonData(bytes.data(), int(bytes.size())));
    }

    // Exposing needs a running script engine, so the base set-up comes first. The assertion stops
    // here if the skeleton could not be read, before a null pointer reaches a script.
    void SetUp() override {
        BindingTest::SetUp();
        ASSERT_NE(_data, nullptr);
        // The fixture stays the owner: the wrapper must not delete the data, because `_data` does
        // so itself. The IK data belongs to the skeleton data in turn.
        expose("DATA", _data.get());
        expose("AIM", _data->findIkConstraint("aim"));
        // Each test starts with its own skeleton in the setup pose. Tests that loop over cases
        // share it within the loop and have to undo what they set on it.
        run("var SK = new spine.Skeleton(DATA);");
    }

    // Takes an expression, not a function body. JSON writes an undefined array element as null, so
    // where undefined matters the tests compare with === through truth instead.
    static std::string json(const std::string& code) {
        return run("JSON.stringify(" + code + ")").toString();
    }
    static double number(const std::string& code) { return run(code).toDouble(); }
    static bool truth(const std::string& code) { return run(code).toBoolean(); }
    // A snippet that must fail under `function`, with the conversion lines.
    static void expectRefused(const std::string& code, const std::string& function) {
        // The trace adds the failing snippet to the output. Two lines are required, the function's
        // name and the argument error, so a call that fails for another reason, such as a wrong
        // count, does not pass.
        SCOPED_TRACE(code);
        const auto lines = logOf(code);
        EXPECT_TRUE(hasLine(lines, "Function: " + function)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    }

    // These four depend on each other from top to bottom. Members are destroyed in reverse order,
    // so the skeleton data goes first and the atlas text last; reordering the declarations would
    // break that.
    std::string _atlasText;
    spine::Atlas _atlas;
    spine::AtlasAttachmentLoader _loader;
    std::unique_ptr<spine::SkeletonData> _data;
};

// Copies the keys into a standard vector, which the test macros can compare and print.
std::vector<float> framesOf(spine::Vector<float>& frames) {
    return std::vector<float>(frames.buffer(), frames.buffer() + frames.size());
}

// ---- timelines

TEST_F(SpineAnimationBindingTest, TimelinesKeepTheKeysTheyAreGiven) {
    // A rotate key takes two floats, time and angle, so three keys give six zeros. Frame 1 fills
    // positions 2 and 3, and writing into `copy` does not reach the timeline because each read
    // returns a new array.
    run("var rot = new spine.RotateTimeline(3);");
    EXPECT_EQ(json("[rot.getFrameCount(), rot.frames]"), "[3,[0,0,0,0,0,0]]");
    run("rot.setFrame(1, 0.5, 90); var copy = rot.frames; copy[0] = 9;");
    EXPECT_EQ(json("rot.frames"), "[0,0,0.5,90,0,0]");

    run("var tr = new spine.TranslateTimeline(2);");
    // Curve types read as 0 for linear, 1 for stepped and 2 for Bezier. Two keys have one curve
    // between them, at index 0. Stepped stays at 0 until the next key, and linear limits 1.5 to 1.
    EXPECT_EQ(number("tr.getCurveType(0)"), 0);
    run("tr.setStepped(0);");
    EXPECT_EQ(json("[tr.getCurveType(0), tr.getCurvePercent(0, 0.3)]"), "[1,0]");
    run("tr.setLinear(0);");
    EXPECT_EQ(json("[tr.getCurveType(0), tr.getCurvePercent(0, 1.5)]"), "[0,1]");
    run("tr.setCurve(0, 0.25, 0, 0.75, 1);");
    EXPECT_TRUE(truth("tr.getCurveType(0) === 2"));
    // The control points are symmetric, so the middle maps to 0.5. The tolerance is wide because
    // the runtime approximates the curve with short straight pieces.
    EXPECT_NEAR(number("tr.getCurvePercent(0, 0.5)"), 0.5, 0.02);

    // A colour key holds the time and four channels, so two keys take ten floats.
    EXPECT_EQ(number("new spine.ColorTimeline(2).frames.length"), 10);

    // Null and the empty string mean different things here: null is a frame without a name, and ''
    // has to come back as ''.
    run("var att = new spine.AttachmentTimeline(2);");
    EXPECT_EQ(json("att.attachmentNames"), "[null,null]");
    run("att.setFrame(0, 0, ''); att.slotIndex = 3;");
    EXPECT_EQ(json("[att.attachmentNames, att.slotIndex, att.getFrameCount()]"),
              R"([["",null],3,2])");

    run("var draw = new spine.DrawOrderTimeline(1);");
    EXPECT_EQ(json("draw.drawOrders"), "[[]]");
    run("draw.setFrame(0, 0, [2, 0, 1]);");
    EXPECT_EQ(json("draw.drawOrders"), "[[2,0,1]]");

    // A deform key stores its time and its vertices in two separate lists, so a failed call could
    // leave them out of step; the next lines check for that.
    run("var def = new spine.DeformTimeline(2);");
    EXPECT_EQ(json("def.frameVertices"), "[[],[]]");
    run("def.setFrame(1, 0.25, [1, 2, 3]);");
    EXPECT_EQ(json("[def.frames, def.frameVertices]"), "[[0,0.25],[[],[1,2,3]]]");
    const auto lines = logOf("def.setFrame(0, 1, {})");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Function: js_spine_DeformTimeline_setFrame")) << joined(lines);
    // The refused call named frame 0 and time 1. Both lists are as before, so the arguments are
    // checked before anything is written.
    EXPECT_EQ(json("[def.frames, def.frameVertices]"), "[[0,0.25],[[],[1,2,3]]]");

    // The members a subclass inherits write that subclass's keys.
    run("var scale = new spine.ScaleTimeline(1); scale.setFrame(0, 1, 2, 3);"
        "var shear = new spine.ShearTimeline(1); shear.setFrame(0, 4, 5, 6);"
        "var spacing = new spine.PathConstraintSpacingTimeline(1); spacing.setFrame(0, 7, 8);"
        "var ik = new spine.IkConstraintTimeline(1); ik.setFrame(0, 1, 0.5, 2, -1, true, 0);"
        "var two = new spine.TwoColorTimeline(1); two.setFrame(0, 1, 2, 3, 4, 5, 6, 7, 8);"
        "var xf = new spine.TransformConstraintTimeline(1); xf.setFrame(0, 1, 2, 3, 4, 5);");
    // These subclasses do not bring a setFrame of their own: the script function is the very one
    // on the base prototype, and it has to find the right native object by itself.
    EXPECT_TRUE(
        truth("scale.setFrame === spine.TranslateTimeline.prototype.setFrame && "
              "spacing.setFrame === spine.PathConstraintPositionTimeline.prototype.setFrame"));
    using Frames = std::vector<float>;
    EXPECT_EQ(framesOf(native<spine::ScaleTimeline>("scale")->getFrames()), (Frames{1, 2, 3}));
    EXPECT_EQ(framesOf(native<spine::ShearTimeline>("shear")->getFrames()), (Frames{4, 5, 6}));
    EXPECT_EQ(framesOf(native<spine::PathConstraintSpacingTimeline>("spacing")->getFrames()),
              (Frames{7, 8}));
    // The IK call passes true and 0 for the last two flags, and they are stored as the floats 1
    // and 0 after time, mix, softness and bend direction.
    EXPECT_EQ(framesOf(native<spine::IkConstraintTimeline>("ik")->getFrames()),
              (Frames{1, 0.5f, 2, -1, 1, 0}));
    EXPECT_EQ(framesOf(native<spine::TwoColorTimeline>("two")->getFrames()),
              (Frames{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(framesOf(native<spine::TransformConstraintTimeline>("xf")->getFrames()),
              (Frames{1, 2, 3, 4, 5}));
}

// The property id tells the runtime what a timeline changes, so two timelines with the same id act
// on the same thing. The kind sits above bit 24 and the bone, slot or constraint index below it.
TEST_F(SpineAnimationBindingTest, PropertyIdsAreKindTimesTwoToTheTwentyFourPlusTheIndex) {
    struct Case {
        const char* timeline;
        double id;
    };
    // 2 to the power of 24. For example, the colour timeline is kind 5 and has slot 1, giving 5 *
    // 16777216 + 1 = 83886081, which the table writes out in full.
    const double KIND = 16777216;
    const Case cases[] = {
        {"(function () { var t = new spine.RotateTimeline(1); t.boneIndex = 2; return t; })()", 2},
        {"new spine.TranslateTimeline(1)", 1 * KIND},
        {"new spine.ScaleTimeline(1)", 2 * KIND},
        {"new spine.ShearTimeline(1)", 3 * KIND},
        {"(function () { var t = new spine.AttachmentTimeline(1); t.slotIndex = 3; return t; })()",
         4 * KIND + 3},
        {"(function () { var t = new spine.ColorTimeline(2); t.slotIndex = 1; return t; })()",
         83886081},
        {"new spine.DeformTimeline(1)", 6 * KIND},
        {"new spine.EventTimeline(1)", 7 * KIND},
        {"new spine.DrawOrderTimeline(1)", 8 * KIND},
        {"new spine.IkConstraintTimeline(1)", 9 * KIND},
        {"new spine.TransformConstraintTimeline(1)", 10 * KIND},
        {"new spine.PathConstraintPositionTimeline(1)", 11 * KIND},
        {"new spine.PathConstraintSpacingTimeline(1)", 12 * KIND},
        {"new spine.PathConstraintMixTimeline(1)", 13 * KIND},
        {"(function () { var t = new spine.TwoColorTimeline(1); t.slotIndex = 2; return t; })()",
         14 * KIND + 2},
    };
    for (const Case& c : cases) {
        // The parentheses let a function expression stand at the start of the snippet, where it
        // would otherwise be read as a declaration.
        EXPECT_EQ(number(std::string("(") + c.timeline + ").getPropertyId()"), c.id) << c.timeline;
    }
    // A deform timeline adds its attachment's id.
    run("var box = new spine.BoundingBoxAttachment('b'); box = new "
        "spine.BoundingBoxAttachment('c');"
        "var deform = new spine.DeformTimeline(1); deform.slotIndex = 1; "
        "deform.setAttachment(box);");
    const int id = native<spine::BoundingBoxAttachment>("box")->getId();
    // Two attachments were made and the second kept. An id of 0 would let the sum below pass even
    // if the timeline ignored its attachment.
    EXPECT_NE(id, 0);
    EXPECT_EQ(number("deform.getPropertyId()"), 6 * KIND + 1 + id);
    // The attachment comes back as the same script object, and null takes it away again.
    EXPECT_TRUE(truth("deform.attachment === box"));
    run("deform.setAttachment(null);");
    EXPECT_TRUE(truth("deform.attachment === null"));
}

// A key index has to lie between 0 and the key count minus 1. A curve lies between two keys, so
// its highest index is one lower still: two keys have curve 0 alone, and a timeline with one key
// has none.
TEST_F(SpineAnimationBindingTest, KeysAndCountsOutsideTheTimelineAreRefused) {
    run("var rot = new spine.RotateTimeline(2); var tr = new spine.TranslateTimeline(2);"
        "var col = new spine.ColorTimeline(2); var att = new spine.AttachmentTimeline(2);"
        "var draw = new spine.DrawOrderTimeline(1); var def = new spine.DeformTimeline(2);"
        "var ik = new spine.IkConstraintTimeline(1); var two = new spine.TwoColorTimeline(1);"
        "var xf = new spine.TransformConstraintTimeline(1);"
        "var pos = new spine.PathConstraintPositionTimeline(1);"
        "var scale = new spine.ScaleTimeline(1); tr.setStepped(0);");
    // Collects what the refused calls below could have changed; the same expression is evaluated
    // before and after them.
    const std::string state =
        "[rot.frames, tr.getCurveType(0), col.frames, att.frames, att.attachmentNames, "
        "draw.drawOrders, def.frameVertices]";
    const std::string before = json(state);
    struct Case {
        const char* call;
        const char* function;
    };
    // Inherited members report the class that declares them, so the scale timeline fails under
    // TranslateTimeline's name and the curve calls under CurveTimeline's. Counts are limited as
    // well: 65537 is too many, and a curve timeline needs at least one key, while an event
    // timeline may have none.
    const Case cases[] = {
        {"rot.setFrame(2, 1, 1)", "js_spine_RotateTimeline_setFrame"},
        {"rot.setFrame(-1, 1, 1)", "js_spine_RotateTimeline_setFrame"},
        {"tr.setLinear(1)", "js_spine_CurveTimeline_setLinear"},
        {"tr.setStepped(-1)", "js_spine_CurveTimeline_setStepped"},
        {"tr.setCurve(1, 0, 0, 1, 1)", "js_spine_CurveTimeline_setCurve"},
        {"tr.getCurvePercent(1, 0.5)", "js_spine_CurveTimeline_getCurvePercent"},
        {"tr.getCurveType(7)", "js_spine_CurveTimeline_getCurveType"},
        {"new spine.RotateTimeline(1).setLinear(0)", "js_spine_CurveTimeline_setLinear"},
        {"col.setFrame(2, 1, 1, 1, 1, 1)", "js_spine_ColorTimeline_setFrame"},
        {"att.setFrame(2, 1, 'x')", "js_spine_AttachmentTimeline_setFrame"},
        {"att.setFrame(-1, 1, 'x')", "js_spine_AttachmentTimeline_setFrame"},
        {"draw.setFrame(1, 1, [0])", "js_spine_DrawOrderTimeline_setFrame"},
        {"draw.setFrame(-1, 1, [0])", "js_spine_DrawOrderTimeline_setFrame"},
        {"def.setFrame(2, 1, [1])", "js_spine_DeformTimeline_setFrame"},
        {"ik.setFrame(1, 1, 1, 1, 1, true, true)", "js_spine_IkConstraintTimeline_setFrame"},
        {"two.setFrame(1, 1, 1, 1, 1, 1, 1, 1, 1)", "js_spine_TwoColorTimeline_setFrame"},
        {"xf.setFrame(1, 1, 1, 1, 1, 1)", "js_spine_TransformConstraintTimeline_setFrame"},
        {"pos.setFrame(1, 1, 1)", "js_spine_PathConstraintPositionTimeline_setFrame"},
        {"scale.setFrame(1, 1, 1, 1)", "js_spine_TranslateTimeline_setFrame"},
        {"new spine.RotateTimeline(0)", "js_new_spine_RotateTimeline"},
        {"new spine.ColorTimeline(-1)", "js_new_spine_ColorTimeline"},
        {"new spine.EventTimeline(-1)", "js_new_spine_EventTimeline"},
        {"new spine.AttachmentTimeline(65537)", "js_new_spine_AttachmentTimeline"},
        {"new spine.DeformTimeline(65537)", "js_new_spine_DeformTimeline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        kstest::CapturedLog log;
        se::Value result = run(c.call);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_TRUE(hasLine(lines, std::string("Function: ") + c.function)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
        // `new` gives an object even when the constructor refused its arguments, but one without a
        // native behind it. A refused method call gives undefined.
        if (result.isObject())
            EXPECT_EQ(result.toObject()->getPrivateObject(), nullptr);
        else
            EXPECT_TRUE(result.isUndefined());
    }
    // None of the refused calls touched a key, a name, a draw order or a curve type.
    EXPECT_EQ(json(state), before);

    // The bounds themselves are keys.
    EXPECT_EQ(json("[new spine.EventTimeline(0).getFrameCount(), "
                   "new spine.RotateTimeline(1).getFrameCount(), "
                   "new spine.DrawOrderTimeline(65536).getFrameCount()]"),
              "[0,1,65536]");
    // A wrong number of arguments is reported differently from a wrong value: with the count given
    // and the count expected.
    auto lines = logOf("new spine.RotateTimeline()");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    lines = logOf("rot.setFrame(1, 2)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2, was expecting 3")) << joined(lines);
}

// ---- animations

TEST_F(SpineAnimationBindingTest, AnAnimationAppliesItsScriptTimelines) {
    run("var turn = new spine.RotateTimeline(2); turn.boneIndex = 1;"
        "turn.setFrame(0, 0, 0); turn.setFrame(1, 2, 90);"
        "var move = new spine.TranslateTimeline(1);"
        "var anim = new spine.Animation('turn', [turn, move], 2);");
    // The array is new on each read, but its elements are the script objects that were passed in.
    EXPECT_TRUE(
        truth("anim.timelines.length === 2 && anim.timelines[0] === turn && "
              "anim.timelines[1] === move && anim.timelines !== anim.timelines"));
    EXPECT_EQ(json("[anim.name, anim.duration, anim.hasTimeline(turn.getPropertyId()), "
                   "anim.hasTimeline(12345)]"),
              R"(["turn",2,true,false])");
    // An animation without timelines is allowed and gives an empty list.
    EXPECT_EQ(json("new spine.Animation('none', [], 0).timelines"), "[]");

    spine::Skeleton* skeleton = native<spine::Skeleton>("SK");
    ASSERT_NE(skeleton, nullptr);
    // A rotation key adds to the bone's setup angle, so the expectations below are written
    // relative to it.
    const float setup = skeleton->getBones()[1]->getData().getRotation();
    struct Case {
        const char* loop;
        float keyed;
    };
    // The keys run from 0 degrees at 0 to 90 at 2 seconds. Looped, time 5 becomes 5 mod 2 = 1,
    // halfway, so 45. Without the loop, 5 lies past the last key and holds 90.
    for (const Case& c : {Case{"true", 45}, Case{"false", 90}}) {
        SCOPED_TRACE(c.loop);
        // Blend mode 0 starts from the setup pose, and with alpha 1 the key applies in full. The
        // result therefore does not depend on the pose the previous run left.
        run(std::string("anim.apply(SK, 0, 5, ") + c.loop + ", [], 1, 0, 0);");
        EXPECT_NEAR(skeleton->getBones()[1]->getRotation(), setup + c.keyed, 1e-3);
    }
    // A timeline has no loop argument, so it takes seven values where the animation takes eight.
    // Null is accepted in place of the event list.
    run("turn.apply(SK, 0, 1, null, 1, 0, 0);");
    EXPECT_NEAR(skeleton->getBones()[1]->getRotation(), setup + 45, 1e-3);

    // Fired events go with the call: the script's array is left alone.
    run("var ed = new spine.EventData('ping'); var fire = new spine.EventTimeline(1);"
        "fire.setFrame(0, new spine.Event(0.5, ed));"
        "var loud = new spine.Animation('loud', [fire], 1); var fired = [];"
        "loud.apply(SK, 0, 1, false, fired, 1, 0, 0); fire.apply(SK, 0, 1, fired, 1, 0, 0);");
    // The event at 0.5 does fire, but the native call works on a converted list, so a script
    // cannot collect events this way.
    EXPECT_EQ(number("fired.length"), 0);

    struct Refused {
        const char* call;
        const char* function;
    };
    const Refused refused[] = {
        {"new spine.Animation('a', [5], 1)", "js_new_spine_Animation"},
        {"anim.apply(SK, 0, 1, true, {}, 1, 0, 0)", "js_spine_Animation_apply"},
        {"anim.apply(new spine.Color(), 0, 1, true, [], 1, 0, 0)", "js_spine_Animation_apply"},
        {"turn.apply(SK, 0, 1, 5, 1, 0, 0)", "js_spine_Timeline_apply"},
        {"turn.apply(null, 0, 1, [], 1, 0, 0)", "js_spine_Timeline_apply"},
    };
    // The cases cover a wrong element in the list, a wrong container, an object of another class
    // and a missing skeleton.
    for (const Refused& r : refused) expectRefused(r.call, r.function);
    // The refused constructor still hands back an object; the next line shows that it has no
    // native.
    EXPECT_NE(run("new spine.Animation('a', [5], 1)").toObject(), nullptr);
    EXPECT_EQ(run("new spine.Animation('a', [5], 1)").toObject()->getPrivateObject(), nullptr);

    const auto lines = logOf("turn.apply(SK, 0, 1, [], 1, 0)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 6, was expecting 7")) << joined(lines);
}

// Containers that delete what they hold take over the script-made objects given to them; each
// is freed once whichever script object the collector takes first.
TEST_F(SpineAnimationBindingTest, ContainersFreeWhatTheyTookOverOnceInEitherOrder) {
    // Ownership goes down a chain: the animation deletes its timelines, and the event timeline its
    // events. The script objects of all these must then leave the deletion to their container,
    // whichever of them goes first.
    for (const bool containerFirst : {true, false}) {
        SCOPED_TRACE(containerFirst ? "container first" : "contents first");
        run("var ed = new spine.EventData('step'); ed.stringValue = 'left';"
            "var ev = new spine.Event(1.5, ed); var et = new spine.EventTimeline(2);"
            "et.setFrame(0, ev);"
            "var box = new spine.BoundingBoxAttachment('box');"
            "var def = new spine.DeformTimeline(1); def.setAttachment(box);"
            "var anim = new spine.Animation('a', [et, def], 1);");
        EXPECT_EQ(json("et.frames"), "[1.5,0]");
        // The frame gives back the script object it was set with, and a frame without an event
        // reads as null.
        EXPECT_TRUE(truth("et.events[0] === ev && et.events[1] === null"));
        EXPECT_EQ(json("et.frames"), json("et.frames"));

        // What the timelines point at lives as long as the animation.
        run("ed = null; ev = null; box = null; et = null; def = null;");
        // Every script variable except `anim` is cleared by now, so whatever the checks below
        // still reach is held through the animation.
        collectGarbage();
        EXPECT_TRUE(truth("anim.timelines[0].events[0].data.stringValue === 'left'"));
        EXPECT_TRUE(truth("anim.timelines[1].attachment instanceof spine.BoundingBoxAttachment"));
        // Running the animation touches the event and its data natively, which would read freed
        // memory if the collection had taken them.
        run("anim.apply(SK, 0, 2, false, [], 1, 0, 0);");

        // The array now holds script objects of the timelines while the animation still owns their
        // natives, so either side can be dropped first.
        run("var kept = anim.timelines;");
        if (containerFirst) {
            run("anim = null;");
            collectGarbage();
            // The animation took its timelines with it. The script object is still there but has
            // no native any more, so the call gives undefined instead of reading freed memory.
            EXPECT_TRUE(truth("kept[0].getFrameCount() === undefined"));
            run("kept = null;");
            collectGarbage();
        } else {
            // Here the script objects go first. They must not delete the timelines, because the
            // animation still owns them and deletes them afterwards.
            run("kept = null;");
            collectGarbage();
            run("anim = null;");
            collectGarbage();
        }
    }
}

// The timeline deletes the events in its frames, so an event may sit in one frame of one timeline.
// Everything else is refused before the frame changes.
TEST_F(SpineAnimationBindingTest, AnEventTimelineTakesOnlyEventsItMayDelete) {
    run("var ed = new spine.EventData('e'); var first = new spine.Event(1, ed);"
        "var et = new spine.EventTimeline(2); et.setFrame(0, first);"
        "var other = new spine.EventTimeline(1); var taken = new spine.Event(2, ed);"
        "other.setFrame(0, taken);");
    const char* refused[] = {
        "et.setFrame(1, null)",  // its time would be read from nothing
        "et.setFrame(1, first)", // held by frame 0: it would be deleted twice
        "et.setFrame(1, taken)", // another timeline's
        "et.setFrame(2, new spine.Event(3, ed))",
        "et.setFrame(1, new spine.Color())",
    };
    for (const char* call : refused) expectRefused(call, "js_spine_EventTimeline_setFrame");
    EXPECT_TRUE(truth("et.events[1] === null && et.events[0] === first"));

    // Setting a frame's own event again reads its time again; a new one replaces the old, which
    // goes with the frame.
    run("et.setFrame(0, first); var second = new spine.Event(4, ed); et.setFrame(0, second);");
    // Frame 0 now has time 4. `first` was deleted when it was replaced, so its time is undefined,
    // which JSON writes as null; `second` is still alive.
    EXPECT_EQ(json("[et.frames, first.time, second.time]"), "[[4,0],null,4]");
    EXPECT_TRUE(truth("et.events[0] === second"));
    // `first` still names the deleted event while the others go. This collection ends both
    // timelines with their events, so an event freed twice would show here.
    run("et = null; other = null; second = null; taken = null;");
    collectGarbage();
}

// ---- animation state

TEST_F(SpineAnimationBindingTest, TrackEntriesAndQueueEntriesStartEmpty) {
    // The constructor's three arguments are ignored. A new entry counts as complete, because its
    // time 0 has already reached its length of 0.
    run("var te = new spine.TrackEntry(1, 2, 3);");
    EXPECT_EQ(json("[te.timeScale, te.mixBlend, te.trackIndex, te.loop, te.holdPrevious, "
                   "te.animation, te.next, te.mixingFrom, te.mixingTo, te.eventThreshold, "
                   "te.attachmentThreshold, te.drawOrderThreshold, te.animationStart, "
                   "te.animationEnd, te.animationLast, te.delay, te.trackTime, te.trackEnd, "
                   "te.alpha, te.mixTime, te.mixDuration, te.getAnimationTime(), "
                   "te.isComplete()]"),
              "[1,2,0,false,false,null,null,null,null,0,0,0,0,0,0,0,0,0,0,0,0,0,true]");
    // 2.5 lies past the end at 2, so the entry is complete again. The blend mode is stored as
    // given, even a 7, and loop turns 1 into true.
    run("te.mixBlend = 7; te.loop = 1; te.trackTime = 2.5; te.animationEnd = 2;");
    EXPECT_EQ(json("[te.mixBlend, te.loop, te.trackTime, te.isComplete()]"), "[7,true,2.5,true]");

    // The third argument, the event, may be left out and then reads as null. One argument or four
    // fit no constructor form.
    run("var qe = new spine.EventQueueEntry(2, te);");
    EXPECT_EQ(json("[qe._type, qe._entry === te, qe._event]"), "[2,true,null]");
    for (const char* call :
         {"new spine.EventQueueEntry(1)", "new spine.EventQueueEntry(1, te, null, 4)"}) {
        SCOPED_TRACE(call);
        kstest::CapturedLog log;
        se::Value made = run(call);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_TRUE(hasLine(lines, "): Illegal arguments for construction of EventQueueEntry"))
            << joined(lines);
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr);
    }
    // The entry keeps plain pointers: its script object holds what they name.
    run("qe._type = 9; qe._entry = new spine.TrackEntry();"
        "qe._event = new spine.Event(0.5, new spine.EventData('e'));");
    // The new entry, the event and its data have no variables of their own, so this collection
    // would take them if `qe` did not hold them.
    collectGarbage();
    EXPECT_EQ(json("[qe._type, qe._entry.timeScale, qe._event.time, qe._event.data.name]"),
              R"([9,1,0.5,"e"])");
    run("qe._event = null;");
    EXPECT_TRUE(truth("qe._event === null"));
    expectRefused("qe._entry = 5", "js_spine_EventQueueEntry__entry_set");
    // The refused 5 leaves the entry set before in place.
    EXPECT_TRUE(truth("qe._entry instanceof spine.TrackEntry"));
}

// A field a script set to an object of another owner (a state's entry, a skeleton's bone, a
// timeline's event) reads null once that owner is done with it, never the freed or reused memory.
TEST_F(SpineAnimationBindingTest, FieldsNamingAnotherOwnersObjectReadNullOnceItGoes) {
    // Each case sets a field, lets the owner go and then checks the field in script. The name
    // shows up in the trace of a failing case.
    struct Case {
        const char* name;
        const char* set;   // names the object in a field
        const char* drop;  // its owner lets go of it
        const char* check; // true once the field reads null
    };
    // In the first case a new entry is made right after the old one was released and may get the
    // same memory, so the field has to read null and not the 'idle' entry. The script-made
    // attachment is the counterpart: no other owner exists, so the slot keeps it. The last case
    // also updates the skeleton to show that it copes with the lost target.
    const Case cases[] = {
        {"a queue entry's track entry, its track cleared",
         "var st = new spine.AnimationState(new spine.AnimationStateData(DATA));"
         "var qe = new spine.EventQueueEntry(0, new spine.TrackEntry());"
         "qe._entry = st.setAnimation(0, 'walk', false);",
         "st.clearTracks(); st.setAnimation(0, 'idle', false);",
         "qe._entry === null && st.getCurrent(0).animation.name === 'idle'"},
        {"a queue entry's track entry, its state collected",
         "var st = new spine.AnimationState(new spine.AnimationStateData(DATA));"
         "var qe = new spine.EventQueueEntry(0, new spine.TrackEntry());"
         "qe._entry = st.setAnimation(0, 'walk', false);",
         "st = null;", "qe._entry === null"},
        {"a queue entry's event, its timeline collected",
         "var et = new spine.EventTimeline(1); var ev = new spine.Event(1, new "
         "spine.EventData('e')); et.setFrame(0, ev);"
         "var qe = new spine.EventQueueEntry(0, new spine.TrackEntry()); qe._event = ev;",
         "et = null; ev = null;", "qe._event === null"},
        {"a slot's attachment set by method, its skin collected",
         "var skin = new spine.Skin('s'); skin.setAttachment(0, 'p', new "
         "spine.PointAttachment('p')); var slot = SK.slots[0];"
         "slot.setAttachment(skin.getAttachment(0, 'p'));",
         "skin = null;", "slot.attachment === null"},
        {"a slot's attachment set as a property, its skin collected",
         "var skin = new spine.Skin('s'); skin.setAttachment(0, 'p', new "
         "spine.PointAttachment('p')); var slot = SK.slots[0];"
         "slot.attachment = skin.getAttachment(0, 'p');",
         "skin = null;", "slot.attachment === null"},
        {"a slot's own script attachment, kept by the slot",
         "var slot = SK.slots[0];"
         "slot.setAttachment(new spine.PointAttachment('own'));",
         "", "slot.attachment.name === 'own'"},
        {"a constraint's target bone, its skeleton collected",
         "var other = new spine.Skeleton(DATA); var ik = SK.ikConstraints[0];"
         "ik.target = other.findBone('hand');",
         "other = null;", "ik.target === null && (SK.updateWorldTransform(), true)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.set);
        run(c.drop);
        // Collected twice, as objects held by something the first round frees may go in the
        // second.
        collectGarbage();
        collectGarbage();
        EXPECT_TRUE(truth(c.check));
        // SK is shared by all cases, so its slot is emptied and the globals are cleared; otherwise
        // one case could keep objects of the next alive.
        run("var qe = null, ik = null, slot = null; SK.slots[0].attachment = null;");
        collectGarbage();
    }
}

TEST_F(SpineAnimationBindingTest, AStatePlaysQueuesAndMixesTheDatasAnimations) {
    // The state needs the mix table, and the table needs the skeleton data: names such as 'walk'
    // are looked up through both.
    run("var mixes = new spine.AnimationStateData(DATA); var state = new "
        "spine.AnimationState(mixes);");
    EXPECT_TRUE(truth("state.data === mixes && mixes.skeletonData === DATA"));
    EXPECT_EQ(json("[state.tracks, state.timeScale, mixes.defaultMix]"), "[[],1,0]");
    {
        // A track that does not exist is no error: the answer is null and the log stays empty.
        const auto lines = logOf("var none = state.getCurrent(5);");
        EXPECT_TRUE(truth("none === null"));
        EXPECT_EQ(lines, std::vector<std::string>{});
    }

    run("var walk = state.setAnimation(0, 'walk', true); var idle = state.addAnimation(0, 'idle', "
        "false, 0);");
    EXPECT_EQ(json("[walk.animation.name, walk.loop, walk.trackIndex, idle.animation.name]"),
              R"(["walk",true,0,"idle"])");
    // The second animation waits as `next` of the first while 'walk' stays current. The track list
    // is a new array on each read, with the same entry objects inside.
    EXPECT_TRUE(truth("state.getCurrent(0) === walk && walk.next === idle && idle.next === null"));
    EXPECT_TRUE(truth("state.tracks !== state.tracks && state.tracks[0] === state.tracks[0]"));
    EXPECT_EQ(number("state.setEmptyAnimation(1, 0.5).mixDuration"), 0.5);
    // An empty animation is a real one with the name '<empty>', used to fade a track out.
    EXPECT_TRUE(truth("state.addEmptyAnimation(1, 0.25, 0).animation.name === '<empty>'"));
    run("state.update(0.5);");
    EXPECT_TRUE(truth("state.apply(SK) === undefined"));
    // The time scales are 1, so an update by 0.5 moves the entry's time by 0.5.
    EXPECT_EQ(number("walk.trackTime"), 0.5);

    run("mixes.setMixWith('walk', 'idle', 0.2); var walkAnim = walk.animation;"
        "var idleAnim = idle.animation;");
    // The mix is stored as a float, so it equals 0.2 rounded to single precision and not the
    // double 0.2.
    EXPECT_TRUE(truth("mixes.getMix(walkAnim, idleAnim) === Math.fround(0.2)"));
    // A mix belongs to an ordered pair: walk to idle was set, while idle to walk falls back to the
    // default, still 0 at this point.
    EXPECT_EQ(json("[mixes.getMix(idleAnim, walkAnim), mixes.getMix(walkAnim, walkAnim)]"),
              "[0,0]");
    run("mixes.defaultMix = 0.5;");
    // Raising the default changes the answer for pairs without an entry, and null in place of an
    // animation also gets the default.
    EXPECT_EQ(json("[mixes.getMix(idleAnim, walkAnim), mixes.getMix(null, idleAnim)]"),
              "[0.5,0.5]");

    // Unknown names, null animations and refused track indices: the state refuses them.
    EXPECT_EQ(
        json("[state.setAnimation(0, 'nope', true), state.setAnimation(0, null, true), "
             "state.setAnimation(1024, 'walk', true), state.addAnimation(0, 'nope', true, 0), "
             "state.addAnimation(1024, 'idle', true, 0), state.setEmptyAnimation(1024, 0), "
             "state.addEmptyAnimation(1024, 0, 0)]"),
        "[null,null,null,null,null,null,null]");
    // Neither call names two known animations, so the table keeps the 0.2 it had and does not take
    // the 3.
    run("mixes.setMixWith('nope', 'idle', 3); mixes.setMixWith(null, 'idle', 3);");
    EXPECT_TRUE(truth("mixes.getMix(walkAnim, idleAnim) === Math.fround(0.2)"));
    // The refused calls above did not replace what plays on track 0.
    EXPECT_TRUE(truth("state.getCurrent(0) === walk"));

    // All three ways of emptying tracks are called, including single tracks, and the list ends up
    // empty.
    run("state.setEmptyAnimations(0); state.clearTrack(1); state.clearTracks();");
    EXPECT_EQ(json("state.tracks"), "[]");

    const char* counts[] = {"state.setAnimation(0, 'walk')", "state.addAnimation(0, 'walk', true)",
                            "mixes.setMixWith('walk', 'idle')"};
    // These methods have several forms, so a wrong count is logged without naming an expected one.
    // clearTrack, with one form, does name it.
    for (const char* call : counts) {
        SCOPED_TRACE(call);
        const auto lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: ")) << joined(lines);
        EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    }
    const auto lines = logOf("state.clearTrack()");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
}

TEST_F(SpineAnimationBindingTest, ScriptAnimationsGivenToAStateOrAMixTableStayAlive) {
    // `spin` builds an animation that exists in script alone, so nothing but the objects it is
    // given to can keep it alive.
    run("var mixes = new spine.AnimationStateData(DATA); var state = new "
        "spine.AnimationState(mixes);"
        "function spin(name) { var t = new spine.RotateTimeline(2); t.boneIndex = 1;"
        "  t.setFrame(0, 0, 0); t.setFrame(1, 1, 90); return new spine.Animation(name, [t], 1); }"
        "var a = spin('a'); var b = spin('b');");
    {
        // The form taking a name is tried first and logs its failure, then the form taking an
        // animation succeeds. The SWIG_0 line is therefore expected although the call works.
        const auto lines = logOf("var entry = state.setAnimation(0, a, true);");
        EXPECT_TRUE(hasLine(lines, "Function: js_spine_AnimationState_setAnimation__SWIG_0"))
            << joined(lines);
        EXPECT_FALSE(hasLine(lines, "__SWIG_1")) << joined(lines);
    }
    EXPECT_TRUE(truth("entry.animation === a && state.getCurrent(0) === entry"));
    run("state.addAnimation(0, b, true, 0); mixes.setMixWith(a, b, 0.3);");
    EXPECT_TRUE(truth("mixes.getMix(a, b) === Math.fround(0.3)"));
    // After this no script variable names the animations; the track and the mix table have to keep
    // them.
    run("a = null; b = null; entry = null;");
    collectGarbage();
    // The queued animation starts in the update after an applied time has passed its delay. The
    // delay is 1, the length of 'a'; time goes to 0.5 and then to 1.5, and the third update
    // switches to 'b'.
    run("state.update(0.5); state.apply(SK); state.update(1); state.apply(SK);"
        "state.update(0.1); state.apply(SK);");
    EXPECT_TRUE(truth("state.getCurrent(0).animation.name === 'b'"));
    // The table matches pairs by name: it reads the names of the animations it was given.
    EXPECT_TRUE(truth("mixes.getMix(spin('a'), spin('b')) === Math.fround(0.3)"));

    struct Refused {
        const char* call;
        const char* first;
        const char* second;
    };
    const Refused refused[] = {
        {"state.setAnimation(0, 5, true)", "js_spine_AnimationState_setAnimation__SWIG_0",
         "js_spine_AnimationState_setAnimation__SWIG_1"},
        {"state.addAnimation(0, true, true, 0)", "js_spine_AnimationState_addAnimation__SWIG_0",
         "js_spine_AnimationState_addAnimation__SWIG_1"},
        {"mixes.setMixWith(5, 6, 1)", "js_spine_AnimationStateData_setMixWith__SWIG_0",
         "js_spine_AnimationStateData_setMixWith__SWIG_1"},
        {"state.setAnimation(0, new spine.Color(), true)",
         "js_spine_AnimationState_setAnimation__SWIG_0",
         "js_spine_AnimationState_setAnimation__SWIG_1"},
    };
    // A value that is neither a name nor an animation fails in both forms, each with its own line,
    // and the count line closes the attempt.
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.call);
        const auto lines = logOf(r.call);
        EXPECT_TRUE(hasLine(lines, std::string("Function: ") + r.first)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, std::string("Function: ") + r.second)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "): wrong number of arguments: ")) << joined(lines);
    }
    // State and table go together with the animations they kept alive, before the case without any
    // data begins.
    run("state = null; mixes = null;");
    collectGarbage();

    // A state without data finds no animation by name and mixes script ones without a table.
    run("var bare = new spine.AnimationState(null); var c = spin('c');"
        "bare.setAnimation(0, c, true); bare.addAnimation(0, c, false, 0);"
        "bare.setEmptyAnimation(0, 0.5); bare.addEmptyAnimation(0, 0.5, 0); bare.update(0.1);");
    // 'walk' needs skeleton data to be found, so it gives null here, although the same call with a
    // script animation worked just above.
    EXPECT_EQ(json("[bare.data, bare.setAnimation(0, 'walk', true)]"), "[null,null]");
    EXPECT_TRUE(truth("bare.getCurrent(0) instanceof spine.TrackEntry"));
}

TEST_F(SpineAnimationBindingTest, EventsAndTheirDataReadTheirValues) {
    // An event takes its first values from its data, and strings that were not set read as null,
    // not as ''.
    run("var ed = new spine.EventData('step'); var ev = new spine.Event(1.5, ed);");
    EXPECT_EQ(json("[ed.name, ed.intValue, ed.floatValue, ed.stringValue, ed.volume, ed.balance, "
                   "ed.audioPath]"),
              R"(["step",0,0,null,1,0,null])");
    EXPECT_EQ(json("[ev.time, ev.intValue, ev.floatValue, ev.stringValue, ev.volume, ev.balance]"),
              "[1.5,0,0,null,1,0]");
    EXPECT_TRUE(truth("ev.data === ed"));
    // An empty string is a value of its own and comes back as '', while 7.9 is cut to 7 for the
    // integer field.
    run("ev.stringValue = ''; ed.audioPath = 'a.mp3'; ev.intValue = 7.9; ev.balance = -1;");
    EXPECT_EQ(json("[ev.stringValue, ed.audioPath, ev.intValue, ev.balance]"),
              R"(["","a.mp3",7,-1])");
    // The event's time and the data's name are fixed at construction. Writing to them raises no
    // error and changes nothing.
    run("ev.time = 3; ed.name = 'x';");
    EXPECT_EQ(json("[ev.time, ed.name]"), R"([1.5,"step"])");
    expectRefused("ed.stringValue = 5", "js_spine_EventData_stringValue_set");
    expectRefused("ed.audioPath = {}", "js_spine_EventData_audioPath_set");
    expectRefused("ev.stringValue = true", "js_spine_Event_stringValue_set");
    // The refused values left both strings as they were.
    EXPECT_EQ(json("[ev.stringValue, ed.audioPath]"), R"(["","a.mp3"])");
    // An event refers to its data from the start, so the constructor insists on a real EventData
    // and refuses null, a plain object and an object of another class.
    for (const char* call : {"new spine.Event(1, null)", "new spine.Event(1, {})",
                             "new spine.Event(1, new spine.Color())"}) {
        expectRefused(call, "js_new_spine_Event");
    }
    expectRefused("new spine.EventData(5)", "js_new_spine_EventData");
}

// ---- constraints

TEST_F(SpineAnimationBindingTest, ConstraintDataStartsAtTheRuntimesDefaults) {
    // Mix and bend direction start at 1, so a new IK constraint works at full strength without
    // further settings.
    run("var ikd = new spine.IkConstraintData('ik');");
    EXPECT_EQ(json("[ikd.name, ikd.order, ikd.skinRequired, ikd.bendDirection, ikd.mix, "
                   "ikd.softness, ikd.compress, ikd.stretch, ikd.uniform, ikd.bones, ikd.target]"),
              R"(["ik",0,false,1,1,0,false,false,false,[],null])");
    // The target is read-only as a property, and the assignment is ignored. setTarget is the way
    // to change it.
    run("var bd = new spine.BoneData(0, 'goal'); ikd.target = bd;");
    EXPECT_TRUE(truth("ikd.target === null"));
    run("ikd.setTarget(bd); bd = null;");
    // `bd` was cleared, so only the constraint data can still hold the bone data whose name is
    // read next.
    collectGarbage();
    EXPECT_TRUE(truth("ikd.target instanceof spine.BoneData && ikd.target.name === 'goal'"));
    run("ikd.setTarget(null);");
    EXPECT_TRUE(truth("ikd.target === null"));
    expectRefused("ikd.setTarget(5)", "js_spine_IkConstraintData_setTarget");

    // 2^32 does not fit into 32 bits, so reading it back shows that the data keeps the order in a
    // wider type. The constraint's getOrder cuts it, as a later test shows.
    run("ikd.order = 4294967296; ikd.skinRequired = 1;");
    EXPECT_EQ(json("[ikd.order, ikd.skinRequired]"), "[4294967296,true]");

    run("var path = new spine.PathConstraintData('p');");
    EXPECT_EQ(json("[path.positionMode, path.spacingMode, path.rotateMode, path.offsetRotation, "
                   "path.position, path.spacing, path.rotateMix, path.translateMix, path.target]"),
              "[0,0,0,0,0,0,0,0,null]");
    // Unlike the IK data, the path data takes its target by assignment. Modes are stored without a
    // check for known values, and the slot data has to survive the collection although nothing
    // else names it.
    run("path.positionMode = 7; path.rotateMode = 2; path.target = new spine.SlotData(0, 's', "
        "new spine.BoneData(0, 'b'));");
    collectGarbage();
    EXPECT_EQ(json("[path.positionMode, path.rotateMode, path.target.name]"), R"([7,2,"s"])");

    run("var xf = new spine.TransformConstraintData('t');");
    const char* names[] = {"bones",    "target",       "rotateMix",      "translateMix",
                           "scaleMix", "shearMix",     "offsetRotation", "offsetX",
                           "offsetY",  "offsetScaleX", "offsetScaleY",   "offsetShearY",
                           "relative", "local"};
    // Reads the property's descriptor from the prototype: each name needs a getter and must have
    // no setter.
    for (const char* name : names) {
        EXPECT_TRUE(truth(std::string("(function (d) { return d.get && !d.set; })("
                                      "Object.getOwnPropertyDescriptor("
                                      "spine.TransformConstraintData.prototype, '") +
                          name + "'))"))
            << name;
    }
    // Without setters these writes have no effect, so the values stay at their defaults.
    run("xf.rotateMix = 1; xf.local = true;");
    EXPECT_EQ(json("[xf.rotateMix, xf.offsetShearY, xf.relative, xf.local, xf.bones]"),
              "[0,0,false,false,[]]");
    // The name comes from the base class, which the script prototype chain has to reach.
    EXPECT_TRUE(truth("xf instanceof spine.ConstraintData && xf.name === 't'"));
}

TEST_F(SpineAnimationBindingTest, ConstraintsSolveAndKeepTheirOwnSettings) {
    spine::Skeleton* skeleton = native<spine::Skeleton>("SK");
    ASSERT_NE(skeleton, nullptr);
    // The solver works with world transforms, so they are computed before the first constraint
    // runs.
    skeleton->updateWorldTransform();
    run("var ik = new spine.IkConstraint(AIM, SK); var arm = ik.bones[0];");
    // A new constraint copies its settings from AIM and finds its bones and its target in the
    // skeleton, but it starts inactive.
    EXPECT_EQ(json("[ik.active, ik.mix, ik.bendDirection, ik.softness, ik.compress, ik.stretch, "
                   "ik.bones.length, ik.target.data.name, ik.getOrder()]"),
              R"([false,0.5,-1,2,true,true,2,"target",0])");
    EXPECT_TRUE(truth("ik.data === AIM && ik.bones !== ik.bones && ik.bones[1] === ik.bones[1]"));
    run("ik.bones.push(1);");
    // The push went into a copy of the list, so the constraint still has its two bones.
    EXPECT_EQ(number("ik.bones.length"), 2);

    // The one-bone solver turns the bone as the native solver does and leaves the settings.
    spine::Skeleton twin(_data.get());
    twin.updateWorldTransform();
    // The twin comes from the same data and is in the same pose. The same solver call on both must
    // therefore give the same angle, one natively and one through the binding.
    spine::IkConstraint::apply(*twin.findBone("arm"), 10, 20, false, false, false, 1);
    run("ik.apply1(arm, 10, 20, false, false, false, 1);");
    EXPECT_FLOAT_EQ(skeleton->findBone("arm")->getAppliedRotation(),
                    twin.findBone("arm")->getAppliedRotation());
    // Makes sure that the solver did turn the bone; two bones left untouched would agree as well.
    EXPECT_NE(skeleton->findBone("arm")->getAppliedRotation(),
              skeleton->findBone("arm")->getData().getRotation());
    // apply1 works with its arguments alone, mix 1 and the given bone, and leaves the constraint's
    // own mix of 0.5 and its bones as they were.
    EXPECT_EQ(json("[ik.mix, ik.bendDirection, ik.bones.length]"), "[0.5,-1,2]");
    auto lines = logOf("ik.apply1(arm, 10, 20, false, false, 1)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 6, was expecting 7")) << joined(lines);
    // Called on the prototype there is no native constraint, so the call does nothing and logs
    // nothing.
    lines = logOf("spine.IkConstraint.prototype.apply1(arm, 10, 20, false, false, false, 1)");
    EXPECT_EQ(lines, std::vector<std::string>{});
    expectRefused("ik.apply2(arm, null, 1, 2, 1, false, 0, 1)", "js_spine_IkConstraint_apply2");

    // The constraint's own run follows the target, which a script may move.
    skeleton->updateWorldTransform();
    // Setting the mix to 1 and naming another target makes the constraint's own run use script-set
    // values; the second bone serves as the target.
    run("ik.active = true; ik.mix = 1; ik.target = ik.bones[1]; ik.apply();");
    EXPECT_TRUE(truth("ik.active && ik.target === ik.bones[1]"));
    run("ik.target = null;");
    EXPECT_TRUE(truth("ik.target === null"));
    expectRefused("ik.target = 5", "js_spine_IkConstraint_target_set");

    // The data's order cut to 32 bits.
    run("var order = new spine.IkConstraintData('o'); var cut = new spine.IkConstraint(order, SK);"
        "order.order = 3;");
    // The order is read from the data at the time of the call: the constraint was made before the
    // 3 was written.
    EXPECT_EQ(number("cut.getOrder()"), 3);
    run("order.order = 4294967296;");
    // 2^32 has its 32 low bits at zero, so the constraint answers 0 while the data still holds the
    // full number.
    EXPECT_EQ(json("[order.order, cut.getOrder(), cut.active, cut.bones]"),
              "[4294967296,0,false,[]]");
    // Without a target the runtime builds the constraint and its run does nothing.
    run("cut.apply(); cut.update();");

    run("var td = new spine.TransformConstraintData('t'); var tc = new "
        "spine.TransformConstraint(td, "
        "SK); var pd = new spine.PathConstraintData('p'); var pc = new spine.PathConstraint(pd, "
        "SK);");
    EXPECT_EQ(json("[tc.active, tc.rotateMix, tc.target, tc.getOrder(), pc.active, pc.position, "
                   "pc.target, pc.getOrder()]"),
              "[false,0,null,0,false,0,null,0]");
    // Neither constraint has a target yet, and running them must not fail. Target and settings are
    // changed afterwards and have to read back as set.
    run("tc.apply(); pc.apply(); tc.target = arm; tc.rotateMix = 0.5; pc.spacing = 2;");
    EXPECT_EQ(json("[tc.target === arm, tc.rotateMix, pc.spacing, tc.data === td]"),
              "[true,0.5,2,true]");
    for (const char* call : {"new spine.IkConstraint(AIM)", "new spine.TransformConstraint(td)"}) {
        lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2"))
            << joined(lines);
    }
    // A constraint cannot do without its data. Null is refused, and so is data of another
    // constraint kind.
    expectRefused("new spine.PathConstraint(null, SK)", "js_new_spine_PathConstraint");
    expectRefused("new spine.IkConstraint(td, SK)", "js_new_spine_IkConstraint");
}

// ---- vertex effects

TEST_F(SpineAnimationBindingTest, ADelegateOwnsOneEffectAtATime) {
    // The constructor's arguments are ignored, and a new delegate has no effect.
    run("var d = new spine.VertexEffectDelegate(1, 'any');");
    EXPECT_EQ(json("[d.getEffectType(), d.getVertexEffect(), d.getJitterVertexEffect(), "
                   "d.getSwirlVertexEffect()]"),
              R"(["none",null,null,null])");

    run("var jitter = d.initJitter(2, 3);");
    EXPECT_EQ(json("[d.getEffectType(), jitter.jitterX, jitter.jitterY, d.getSwirlVertexEffect()]"),
              R"(["jitter",2,3,null])");
    // The object returned by initJitter, the general getter and the typed getter are one script
    // object, of the derived class.
    EXPECT_TRUE(
        truth("d.getJitterVertexEffect() === jitter && d.getVertexEffect() === jitter && "
              "jitter instanceof spine.JitterEffect"));

    // A second init replaces the effect. The delegate deletes the old one, so the getter for the
    // other kind answers null again.
    run("var swirl = d.initSwirlWithPow(100, 2);");
    EXPECT_EQ(json("[d.getEffectType(), d.getJitterVertexEffect(), d.getVertexEffect().radius]"),
              R"(["swirl",null,100])");
    EXPECT_TRUE(
        truth("d.getVertexEffect() instanceof spine.SwirlEffect && "
              "d.getSwirlVertexEffect() === swirl"));
    // The jitter went with the delegate's change: its script object reads nothing.
    EXPECT_TRUE(truth("jitter.jitterX === undefined && jitter.jitterY === undefined"));
    // A write to an object whose native is gone is dropped without an error.
    run("jitter.jitterX = 5;");

    // Replacing a swirl with another swirl also frees the first; `swirl` does not turn into the
    // new one.
    EXPECT_EQ(number("d.initSwirlWithPowOut(50, 3).radius"), 50);
    EXPECT_TRUE(truth("swirl.radius === undefined"));
    // Clearing twice is allowed: the second call finds no effect to delete.
    run("d.clear(); d.clear();");
    EXPECT_EQ(json("[d.getEffectType(), d.getVertexEffect()]"), R"(["none",null])");
    EXPECT_TRUE(truth("d.getSwirlVertexEffect() === null"));
}

TEST_F(SpineAnimationBindingTest, SwirlsTurnDegreesIntoRadiansAndKeepTheirInterpolation) {
    // The interpolation is made inside the call, so the swirl's script object is the only one that
    // can keep it.
    run("var swirl = new spine.SwirlEffect(10, new spine.PowOutInterpolation(2));");
    EXPECT_EQ(json("[swirl.centerX, swirl.centerY, swirl.angle, swirl.getWorldX(), "
                   "swirl.getWorldY(), swirl.radius]"),
              "[0,0,0,0,0,10]");
    run("swirl.angle = 180;");
    // Written in degrees, read in radians: 180 goes in and about 3.1415927 comes out. Assigning a
    // value that was just read would therefore convert it a second time. Both factors are rounded
    // to float to match the native multiplication.
    EXPECT_TRUE(truth("swirl.angle === Math.fround(180 * Math.fround(0.017453292))"));
    EXPECT_NEAR(number("swirl.angle"), 3.1415927, 1e-6);
    run("swirl.angle = 90;");
    EXPECT_NEAR(number("swirl.angle"), 1.5707964, 1e-6);

    // begin works out the world position from the skeleton's position and the centre. SK stands at
    // the origin, so the result is 5 and -2, and the 9 set before is overwritten.
    run("swirl.centerX = 5; swirl.centerY = -2; swirl.setWorldX(9); swirl.begin(SK);");
    EXPECT_EQ(json("[swirl.getWorldX(), swirl.getWorldY()]"), "[5,-2]");
    run("swirl.setWorldY(4); swirl.end();");
    // end leaves the world position alone, so the 4 written before it is still there.
    EXPECT_EQ(number("swirl.getWorldY()"), 4);
    expectRefused("swirl.begin(new spine.Color())", "js_spine_VertexEffect_begin");
    expectRefused("swirl.begin(null)", "js_spine_VertexEffect_begin");

    // The swirl reads the interpolation on every vertex: its script object keeps it.
    collectGarbage();
    auto* effect = native<spine::SwirlVertexEffect>("swirl");
    ASSERT_NE(effect, nullptr);
    // The vertex has to lie inside the radius, or the interpolation is not used. The world centre
    // is (5, 4), so the vertex (1, 1) is 5 away, well below 100.
    effect->setRadius(100);
    float x = 1;
    float y = 1;
    effect->transform(x, y);
    // The exact position does not matter here; the call has to get through the interpolation after
    // the collection and give usable numbers.
    EXPECT_TRUE(std::isfinite(x) && std::isfinite(y));

    const auto lines = logOf("new spine.JitterEffect(1)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);
    EXPECT_EQ(json("(function (j) { j.jitterY = 7; return [j.jitterX, j.jitterY]; })("
                   "new spine.JitterEffect(1, 2))"),
              "[1,7]");
}

// Some classes can be made in script without a native, and prototypes have none either. Methods
// and getters on them return undefined without a log line.
TEST_F(SpineAnimationBindingTest, ObjectsWithoutANativeDoNothing) {
    // The list mixes abstract bases made with new, methods called on a prototype and one getter.
    // Some arguments, such as the null event, would be refused on a real object, so the missing
    // native is noticed before they are checked.
    const char* calls[] = {
        "new spine.CurveTimeline().setLinear(0)",
        "new spine.CurveTimeline().getCurvePercent(0, 0.5)",
        "new spine.Timeline().apply(SK, 0, 1, [], 1, 0, 0)",
        "new spine.AnimationStateListenerObject().callback(null, 0, null, null)",
        "new spine.VertexEffect().begin(SK)",
        "spine.AnimationState.prototype.setAnimation(0, 'walk', true)",
        "spine.EventTimeline.prototype.setFrame(0, null)",
        "spine.RotateTimeline.prototype.setFrame(0, 1, 2)",
        "spine.IkConstraint.prototype.target",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        kstest::CapturedLog log;
        // The log is captured from before the call, so a line written on the way to undefined
        // would be caught by the next check.
        EXPECT_TRUE(run(call).isUndefined());
        EXPECT_EQ(kstest::logLines(log.stop()), std::vector<std::string>{});
    }
}

} // namespace spine_animation_binding_test
