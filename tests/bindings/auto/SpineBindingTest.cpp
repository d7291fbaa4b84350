/*
 * Scripts run in a live engine build, read and write spine runtime objects, and C++ compares what
 * comes back with expected values, log lines and native pointers. Tests put their objects in
 * script globals with run() and read them through json(), number() or truth(), so later steps
 * depend on variables left by earlier ones. Refused arguments are judged by the log line naming
 * the failing function and by the state left in the object. The later tests delete or collect
 * objects on one side and look at what the other side still sees.
 */
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/Color.h"
#include "kestrel/editor-support/spine/SlotData.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <string>

namespace spine_binding_test {

using kstest::BindingTest;

// One page (64 x 64, RGBA8888, repeating along x) with one region whose v runs 0.25 to 0.5.
constexpr const char* HERO_ATLAS =
    "\nhero.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: x\n"
    "head\n  rotate: false\n  xy: 0, 16\n  size: 16, 16\n  orig: 16, 16\n  offset: 0, 0\n"
    "  index: -1\n";

class SpineBindingTest : public BindingTest {
protected:
    SpineBindingTest() { _registerCallbacks = {register_all_spine, register_all_spine_manual}; }

    void SetUp() override {
        BindingTest::SetUp();
        run(std::string("var HERO = ") + quoted(HERO_ATLAS) + ";");
    }

    // Wraps text as a single-quoted script literal, so the lines "a" and "b" become 'a\nb' with a
    // backslash and an n in it. Newline is the one character it escapes: text must hold no single
    // quote and no backslash, which is true of HERO_ATLAS.
    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out + "'";
    }
    // code has to be one expression, since it becomes the argument of JSON.stringify. Within an
    // array, undefined and NaN both print as null, so checks that must tell null from undefined go
    // through truth() with ===.
    static std::string json(const std::string& code) {
        return run("JSON.stringify(" + code + ")").toString();
    }
    static double number(const std::string& code) { return run(code).toDouble(); }
    static bool truth(const std::string& code) { return run(code).toBoolean(); }
};

// ---- registration and the frame every member shares

TEST_F(SpineBindingTest, ClassesRegisterOnTheirPathsWithTheirNativeKeys) {
    EXPECT_TRUE(truth("typeof spine.Skin.AttachmentMap.Entry === 'function'"));
    EXPECT_EQ(json("Object.getOwnPropertyDescriptor(spine.Timeline, '__isJSB')"),
              R"({"value":true,"writable":false,"enumerable":false,"configurable":false})");
    // Sloppy-mode code ignores both a write to a read-only property and a delete of a
    // non-configurable one; in strict code these lines would throw.
    run("spine.Timeline.__isJSB = false; delete spine.Timeline.__isJSB;");
    EXPECT_TRUE(truth("spine.Timeline.__isJSB === true"));

    struct Key {
        const char* typeName;
        const char* className;
    };
    // The keys are Itanium-mangled names, where a number gives the length of the part after it:
    // N5spine8TimelineE is spine (5), then Timeline (8). The registered class name is the last
    // part of the script path alone, and it may differ from the C++ name, as AtlasPage and
    // TextureAtlasPage show.
    const Key keys[] = {
        {"N5spine8TimelineE", "Timeline"},
        {"N5spine4Skin13AttachmentMap5EntryE", "Entry"},
        {"N5spine9AtlasPageE", "TextureAtlasPage"},
        {"N5spine18JitterVertexEffectE", "JitterEffect"},
    };
    for (const Key& key : keys) {
        se::Class* cls = se::ClassTypeRegistry::find(key.typeName);
        ASSERT_NE(cls, nullptr) << key.typeName;
        EXPECT_EQ(cls->getName(), key.className);
    }
}

TEST_F(SpineBindingTest, RegistersIntoAnExistingNamespace) {
    // The fixture has already started the engine with spine registered, so it is shut down and the
    // class registry emptied before it starts again with a different set of callbacks.
    kstest::engine()->cleanup();
    se::ClassTypeRegistry::clear();
    // Added ahead of register_all_spine, so that "spine" already exists, with a property of its
    // own, when the bindings register.
    kstest::engine()->addRegisterCallback([](se::Object* global) {
        se::RootedObjectHandle ns(se::Object::createPlainObject());
        ns->setProperty("marker", se::Value(7));
        se::Value value;
        value.setObject(ns.get());
        global->setProperty("spine", value);
        return true;
    });
    kstest::engine()->addRegisterCallback(register_all_spine);
    ASSERT_TRUE(kstest::engine()->start());
    // 7 is still there, so registration added its classes to the existing object and did not put a
    // new one in its place.
    EXPECT_EQ(number("spine.marker"), 7);
    EXPECT_TRUE(truth("typeof spine.SkeletonCacheMgr === 'function'"));
}

TEST_F(SpineBindingTest, AnObjectWithoutNativeDoesNothingAndTheLateCtorHookIsNotCalled) {
    kstest::CapturedLog log;
    run("var t = new spine.Timeline(); var i = new spine.Interpolation();");
    EXPECT_TRUE(truth("i.apply(0.5) === undefined && i.interpolate(1, 2, 3) === undefined"));
    EXPECT_TRUE(truth("new spine.TextureLoader().unload('x') === undefined"));
    EXPECT_EQ(native<spine::Color>("t"), nullptr);
    EXPECT_EQ(kstest::logLines(log.stop()), std::vector<std::string>{});

    // The hook goes onto the prototype after the class has made its first object. Constructing
    // second must not call it, so the counter stays at 0.
    run("var first = new spine.Color(); var calls = 0;"
        "spine.Color.prototype._ctor = function () { ++calls; };"
        "var second = new spine.Color(1, 1, 1, 1);");
    EXPECT_EQ(number("calls"), 0);
}

// ---- conversions

TEST_F(SpineBindingTest, ANativeObjectKeepsOneScriptObjectOfItsMostDerivedClass) {
    run("var bd = new spine.BoneData(0, 'root'); var sk = new spine.Skeleton(new "
        "spine.SkeletonData());"
        "var bone = new spine.Bone(bd, sk, null); var sd = new spine.SlotData(0, 's', bd);"
        "var slot = new spine.Slot(sd, bone); var region = new spine.RegionAttachment('r');"
        "slot.attachment = region;");
    // Reading the property turns a native pointer back into a script object. Identity shows that
    // the existing object is found again, and not a new wrapper of the attachment base class.
    EXPECT_TRUE(
        truth("slot.attachment === region && slot.attachment instanceof "
              "spine.RegionAttachment"));
    EXPECT_TRUE(truth("slot.bone === bone && slot.data === sd && bone.data === bd"));
    EXPECT_TRUE(truth("bone.skeleton === sk && slot.getSkeleton() === sk"));
    run("slot.attachment = null;");
    EXPECT_TRUE(truth("slot.attachment === null"));

    // The slot keeps a plain pointer: its script object holds the attachment's.
    run("slot.attachment = new spine.PointAttachment('kept');");
    // No script variable refers to the new PointAttachment, so without that hold this collection
    // would free it under the slot.
    collectGarbage();
    EXPECT_TRUE(truth("slot.attachment instanceof spine.PointAttachment"));
    for (const char* refused : {"5", "'text'", "sd"}) {
        SCOPED_TRACE(refused);
        const auto lines = logOf(std::string("slot.attachment = ") + refused);
        EXPECT_TRUE(hasLine(lines, "Function: js_spine_Slot_attachment_set")) << joined(lines);
        EXPECT_TRUE(truth("slot.attachment instanceof spine.PointAttachment"));
    }
}

TEST_F(SpineBindingTest, RuntimeStringsKeepNoTextApartFromEmptyText) {
    run("var sd = new spine.SlotData(0, 'arm', new spine.BoneData(0, 'b'));");
    EXPECT_TRUE(truth("sd.attachmentName === null"));
    run("sd.attachmentName = '';");
    EXPECT_TRUE(truth("sd.attachmentName === ''"));
    run("sd.attachmentName = 'sword'; sd.attachmentName = null;");
    EXPECT_TRUE(truth("sd.attachmentName === null"));
    run("sd.attachmentName = 'sword';");
    for (const char* refused : {"5", "true", "({})"}) {
        SCOPED_TRACE(refused);
        const auto lines = logOf(std::string("sd.attachmentName = ") + refused);
        EXPECT_TRUE(hasLine(lines, "Function: js_spine_SlotData_attachmentName_set"))
            << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
        EXPECT_FALSE(hasLine(lines, "spine::String")) << joined(lines);
        EXPECT_TRUE(truth("sd.attachmentName === 'sword'"));
    }
}

TEST_F(SpineBindingTest, OnlyIpowTakesTheSixtyFourBitPath) {
    // 2^63 is one more than the largest signed 64-bit integer, so the result wraps to -2^63. As a
    // power of two it fits a double exactly, and the conversion logs its range message all the
    // same. 2^10 comes back as a plain 1024.
    const auto lines = logOf("var big = spine.MathUtil.ipow(2, 63);");
    EXPECT_TRUE(truth("typeof big === 'number' && big === -9223372036854775808"));
    EXPECT_TRUE(hasLine(lines, "int64 value is out of range for double")) << joined(lines);
    EXPECT_TRUE(truth("spine.MathUtil.ipow(2, 10) === 1024"));
}

// ---- maths, interpolations and colour

TEST_F(SpineBindingTest, MathAndInterpolationsGiveTheRuntimesNumbers) {
    struct Case {
        const char* expression;
        double expected;
    };
    // PowInterpolation(2) at 0.25 gives (0.25 * 2)^2 / 2 = 0.125, at 0.75 it gives 1 - (0.25 *
    // 2)^2 / 2 = 0.875, and interpolate(10, 20, 0.25) gives 10 + 10 * 0.125 = 11.25.
    // PowOutInterpolation(3) at 0.5 gives 1 - 0.5^3 = 0.875. fmod keeps the sign of the dividend,
    // and ipow(2, 64) wraps round to 0.
    const Case cases[] = {
        {"spine.MathUtil.fmod(-7, 3)", -1},
        {"spine.MathUtil.ipow(2, 64)", 0},
        {"spine.MathUtil.ipow(3, 0)", 1},
        {"spine.MathUtil.signum(-0)", 0},
        {"spine.MathUtil.signum(-3)", -1},
        {"spine.MathUtil.clamp(5, 0, 1)", 1},
        {"new spine.PowInterpolation(2).apply(0.25)", 0.125},
        {"new spine.PowInterpolation(2).apply(0.75)", 0.875},
        {"new spine.PowInterpolation(2).interpolate(10, 20, 0.25)", 11.25},
        {"new spine.PowOutInterpolation(2).apply(0.5)", 0.75},
        {"new spine.PowOutInterpolation(3).apply(0.5)", 0.875},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(number(c.expression), c.expected) << c.expression;
    }
    EXPECT_NEAR(number("spine.MathUtil.sinDeg(90)"), 1.0, 1e-6);
    EXPECT_TRUE(truth("spine.MathUtil.isNan(NaN) && !spine.MathUtil.isNan(Infinity)"));
    EXPECT_TRUE(truth("var p = new spine.PowInterpolation(2); p.power = 3; p.power === 3"));
    for (int i = 0; i < 20; ++i) {
        const double r = number("spine.MathUtil.randomTriangular(0, 1)");
        EXPECT_GE(r, 0.0);
        EXPECT_LE(r, 1.0);
    }
    auto lines = logOf("var none = spine.MathUtil.randomTriangular(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    EXPECT_TRUE(truth("none === undefined"));
    lines = logOf("new spine.PowInterpolation()");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
}

TEST_F(SpineBindingTest, ColoursClampWhereTheRuntimeDoesAndReturnThemselves) {
    EXPECT_EQ(json("(function (c) { return [c.r, c.g, c.b, c.a]; })(new spine.Color(2, -1, "
                   "0.5, 1))"),
              "[1,0,0.5,1]");
    EXPECT_EQ(json("(function (c) { return [c.r, c.g, c.b, c.a]; })(new spine.Color())"),
              "[0,0,0,0]");
    auto lines = logOf("var bad = new spine.Color(1, 2);");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of Color")) << joined(lines);
    EXPECT_EQ(native<spine::Color>("bad"), nullptr);

    // Writing a field stores 2 as it is, unlike the constructor, which clamps. clamp() brings the
    // value back to 1 and returns the same script object, so calls can be chained.
    run("var c = new spine.Color(); c.r = 2;");
    EXPECT_EQ(number("c.r"), 2);
    EXPECT_TRUE(truth("c.clamp() === c && c.r === 1"));

    run("var d = new spine.Color(0.8, 0.2, 0, 1); var same = d.add(0.5, 0.5, 0.5, 0.5);");
    EXPECT_TRUE(truth("same === d"));
    // 0.8 + 0.5 and 1 + 0.5 are cut to 1, while 0.2 + 0.5 gives 0.7. toFixed(5) hides the float
    // rounding, and the unary plus turns the text back into a number.
    EXPECT_EQ(json("[d.r, d.g, d.b, d.a].map(function (v) { return +v.toFixed(5); })"),
              "[1,0.7,0.5,1]");

    // The one-colour forms copy the argument; the argument itself is left as it was.
    run("var wide = new spine.Color(); wide.r = 3; var e = new spine.Color();");
    EXPECT_TRUE(truth("e.set(wide) === e && e.r === 1 && wide.r === 3"));
    run("var f = new spine.Color(0.25, 0.25, 0.25, 0.25); f.add(f);");
    EXPECT_DOUBLE_EQ(number("f.g"), 0.5);

    // The count is right in these calls, but no one-argument form accepts the value, so the
    // failure is logged as a wrong count under the name of the form that was tried.
    for (const char* call : {"e.set(new spine.BoneData(0, 'x'))", "e.set({})", "e.set(null)"}) {
        SCOPED_TRACE(call);
        lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "Function: js_spine_Color_set__SWIG_1")) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
        EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    }
    lines = logOf("e.setFromColor(5)");
    EXPECT_TRUE(hasLine(lines, "Function: js_spine_Color_setFromColor")) << joined(lines);
}

// ---- bones and slots

TEST_F(SpineBindingTest, BoneDataStartsAtTheSetupDefaults) {
    run("var hip = new spine.BoneData(3, 'hip'); var leg = new spine.BoneData(4, 'leg', hip);");
    EXPECT_EQ(json("[hip.index, hip.name, hip.parent, hip.length, hip.x, hip.y, hip.rotation, "
                   "hip.scaleX, hip.scaleY, hip.shearX, hip.shearY, hip.transformMode, "
                   "hip.skinRequired]"),
              R"([3,"hip",null,0,0,0,0,1,1,0,0,0,false])");
    EXPECT_TRUE(truth("leg.parent === hip"));
    run("hip.transformMode = 7;");
    EXPECT_EQ(number("hip.transformMode"), 7);
    for (const char* call : {"new spine.BoneData(1)", "new spine.BoneData(1, 'a', null, 4)"}) {
        const auto lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of BoneData"))
            << joined(lines);
        EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    }
    const auto lines = logOf("new spine.BoneData(1, {})");
    EXPECT_TRUE(hasLine(lines, "Function: js_new_spine_BoneData__SWIG_1")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of BoneData")) << joined(lines);
}

TEST_F(SpineBindingTest, BonesPoseFromTheirOwnValues) {
    run("var bd = new spine.BoneData(0, 'root'); bd.x = 5; bd.rotation = 30;"
        "var sk = new spine.Skeleton(new spine.SkeletonData());"
        "var bone = new spine.Bone(bd, sk, null);");
    // A new bone takes its local pose from the data (x 5, rotation 30), but until the first update
    // its world matrix is the identity and its applied values are zero and marked as not valid.
    EXPECT_EQ(json("[bone.x, bone.rotation, bone.ax, bone.appliedValid, bone.a, bone.b, bone.c, "
                   "bone.d, bone.worldX, bone.active, bone.children, bone.parent]"),
              "[5,30,0,false,1,0,0,1,0,false,[],null]");

    run("bone.x = 10; bone.rotation = 0;");
    // Local writes do not reach the world values by themselves: worldX stays 0 until
    // updateWorldTransform(), which then gives 10 and fills ax.
    EXPECT_EQ(number("bone.worldX"), 0);
    run("bone.updateWorldTransform();");
    EXPECT_EQ(json("[bone.worldX, bone.ax, bone.appliedValid]"), "[10,10,true]");

    // Turning the identity matrix by 90 degrees gives b = -sin 90 = -1 and c = sin 90 = 1. The
    // world matrix is changed directly, so the applied values no longer match it and appliedValid
    // drops to false.
    run("bone.rotateWorld(90);");
    EXPECT_NEAR(number("bone.b"), -1.0, 1e-5);
    EXPECT_NEAR(number("bone.c"), 1.0, 1e-5);
    EXPECT_FALSE(truth("bone.appliedValid"));

    // With a = 0 and c = 1 the x axis points along atan2(1, 0) = 90 degrees and has the length
    // sqrt(0 + 1) = 1.
    run("bone.a = 0; bone.c = 1;");
    EXPECT_NEAR(number("bone.getWorldRotationX()"), 90.0, 1e-4);
    EXPECT_NEAR(number("bone.getWorldScaleX()"), 1.0, 1e-6);

    // 3 is a marker: a call refused for its argument count must leave the world position alone.
    run("bone.worldX = 3;");
    const auto lines = logOf("bone.updateWorldTransformWith(1, 2, 3, 4, 5, 6)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 6, was expecting 7")) << joined(lines);
    EXPECT_EQ(number("bone.worldX"), 3);

    EXPECT_TRUE(
        truth("typeof spine.Bone.setYDown === 'function' && "
              "spine.Bone.prototype.setYDown === undefined && "
              "spine.Bone.prototype.isYDown === undefined"));
    // The flag belongs to the class and not to one bone, so the test puts false back before it
    // goes on.
    run("spine.Bone.setYDown(true);");
    EXPECT_TRUE(truth("spine.Bone.isYDown()"));
    run("spine.Bone.setYDown(false);");
    EXPECT_FALSE(truth("spine.Bone.isYDown()"));

    for (const char* refused : {"new spine.Bone(null, sk, null)", "new spine.Bone(bd, 5, null)",
                                "new spine.Bone(sk, bd, null)"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(hasLine(logOf(refused), "Function: js_new_spine_Bone"));
    }
}

TEST_F(SpineBindingTest, SlotsShareTheirColoursAndResetOnANewAttachment) {
    run("var bd = new spine.BoneData(0, 'root'); var sk = new spine.Skeleton(new "
        "spine.SkeletonData());"
        "var bone = new spine.Bone(bd, sk, null); var sd = new spine.SlotData(2, 'arm', bd);"
        "var slot = new spine.Slot(sd, bone);");
    EXPECT_EQ(json("[sd.index, sd.name, sd.attachmentName, sd.blendMode, sd.hasDarkColor(), "
                   "[sd.color.r, sd.color.g, sd.color.b, sd.color.a], "
                   "[sd.darkColor.r, sd.darkColor.g, sd.darkColor.b, sd.darkColor.a]]"),
              R"([2,"arm",null,0,false,[1,1,1,1],[0,0,0,0]])");
    EXPECT_TRUE(truth("sd.boneData === bd"));

    // Both reads give the same script object, a view of the slot's own colour, so a write to r
    // reaches the slot.
    EXPECT_TRUE(truth("slot.color === slot.color && slot.color instanceof spine.Color"));
    run("slot.color.r = 0.5;");
    EXPECT_EQ(number("slot.color.r"), 0.5);
    // Assigning a whole Color changes nothing: r is still 0.5 from the write through the view.
    run("slot.color = new spine.Color(0, 0, 0, 0);");
    EXPECT_EQ(number("slot.color.r"), 0.5);

    run("slot.attachment = new spine.RegionAttachment('r');");
    EXPECT_EQ(json("[slot.getAttachmentTime(), slot.deform]"), "[0,[]]");
    run("slot.setAttachmentTime(2);");
    EXPECT_EQ(number("slot.getAttachmentTime()"), 2);
    // deform is handed out as a separate array, so pushing to it leaves the slot's own values
    // empty.
    run("var deform = slot.deform; deform.push(1);");
    EXPECT_EQ(json("slot.deform"), "[]");
    run("sd.blendMode = 7;");
    EXPECT_EQ(number("sd.blendMode"), 7);
}

// ---- the atlas

TEST_F(SpineBindingTest, AtlasPagesAndRegionsReadAndWriteTheirFields) {
    run("var page = new spine.TextureAtlasPage('p');");
    EXPECT_EQ(json("[page.name, page.texturePath, page.format, page.minFilter, page.magFilter, "
                   "page.uWrap, page.vWrap, page.width, page.height]"),
              R"(["p",null,6,1,1,1,1,0,0])");
    run("page.texturePath = '';");
    EXPECT_TRUE(truth("page.texturePath === ''"));

    run("var region = new spine.TextureAtlasRegion(1, 2, 3);");
    EXPECT_EQ(json("[region.page, region.name, region.x, region.v2, region.rotate, "
                   "region.splits, region.pads]"),
              "[null,null,0,0,false,[],[]]");
    // Numbers are cut towards zero, so -2.2 becomes -2 and not -3.
    run("region.splits = [1.7, -2.2];");
    EXPECT_EQ(json("region.splits"), "[1,-2]");
    for (const char* refused : {"['a']", "5", "({})"}) {
        SCOPED_TRACE(refused);
        // Refilled in each round, because a refused write empties the list, whereas a refused
        // slot.attachment keeps its old value.
        run("region.splits = [1, 2, 3, 4];");
        const auto lines = logOf(std::string("region.splits = ") + refused);
        EXPECT_TRUE(hasLine(lines, "Function: js_spine_TextureAtlasRegion_splits_set"))
            << joined(lines);
        EXPECT_EQ(json("region.splits"), "[]");
    }
    run("region.page = page;");
    EXPECT_TRUE(truth("region.page === page"));
    run("region.page = null;");
    EXPECT_TRUE(truth("region.page === null"));
}

TEST_F(SpineBindingTest, AtlasFromTextParsesFindsAndFlips) {
    run("var atlas = new spine.TextureAtlas(HERO, HERO.length, 'res', null, false);"
        "var page = atlas.getPages()[0]; var head = atlas.findRegion('head');");
    // The directory goes in front of the page name with a slash. "repeat: x" changes uWrap from
    // the 1 of a blank page to 2 and leaves vWrap at 1.
    EXPECT_EQ(json("[page.name, page.texturePath, page.format, page.uWrap, page.vWrap]"),
              R"(["hero.png","res/hero.png",7,2,1])");
    EXPECT_TRUE(
        truth("atlas.findRegion('head') === head && head.page === page && "
              "atlas.getPages()[0] === page"));
    EXPECT_TRUE(truth("atlas.findRegion('none') === null"));
    // v = 16 / 64 = 0.25 and v2 = (16 + 16) / 64 = 0.5. flipV() then turns a value into 1 minus
    // itself, which gives 0.75 and leaves 0.5 as it is.
    EXPECT_EQ(json("[head.v, head.v2]"), "[0.25,0.5]");
    run("atlas.flipV();");
    EXPECT_EQ(json("[head.v, head.v2]"), "[0.75,0.5]");
}

TEST_F(SpineBindingTest, AtlasConstructorsRefuseWhatTheyCannotRead) {
    struct Case {
        const char* code;
        const char* function; // the failing form, or null for a count with no form
    };
    // One and six arguments fit no constructor. The others reach the four- or five-argument form
    // and fail on a value: the text and the directory must be strings, and the length must lie
    // between 0 and the text's own length.
    const Case cases[] = {
        {"new spine.TextureAtlas('a.atlas')", nullptr},
        {"new spine.TextureAtlas(HERO, 1, 'res', null, false, 6)", nullptr},
        {"new spine.TextureAtlas(true, 4, 'res', null)", "js_new_spine_Atlas__SWIG_3"},
        {"new spine.TextureAtlas(HERO, HERO.length + 1, 'res', null)",
         "js_new_spine_Atlas__SWIG_3"},
        {"new spine.TextureAtlas(HERO, -1, 'res', null, false)", "js_new_spine_Atlas__SWIG_2"},
        {"new spine.TextureAtlas(HERO, 4, {}, null, false)", "js_new_spine_Atlas__SWIG_2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        kstest::CapturedLog log;
        se::Value made = run(c.code);
        const auto lines = kstest::logLines(log.stop());
        ASSERT_TRUE(made.isObject());
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr);
        EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of TextureAtlas"))
            << joined(lines);
        if (c.function) {
            EXPECT_TRUE(hasLine(lines, std::string("Function: ") + c.function)) << joined(lines);
        }
    }
    // Exactly the text's bytes are fine; a count of zero bytes parses nothing.
    EXPECT_EQ(number("new spine.TextureAtlas(HERO, HERO.length, 'res', null, false)"
                     ".getPages().length"),
              1);
    EXPECT_EQ(number("new spine.TextureAtlas(HERO, 0, 'res', null).getPages().length"), 0);
}

// ---- runtime frees and the script objects bound to them

TEST_F(SpineBindingTest, FreedRuntimeObjectsLeaveTheirScriptObjectsEmpty) {
    // Borrowed wrappers: the atlas frees its pages and regions with itself.
    run("var atlas = new spine.TextureAtlas(HERO, HERO.length, 'res', null, false);"
        "var head = atlas.findRegion('head'); var page = head.page; atlas = null;");
    // Collecting the atlas's script object frees the native atlas while head and page are still
    // script globals. Their links to the freed natives must be cut, so that reads give undefined.
    collectGarbage();
    EXPECT_TRUE(
        truth("head.x === undefined && head.page === undefined && page.name === "
              "undefined"));

    // A script-made object a runtime container freed: its own holder must not free it again.
    run("var c = new spine.Color(1, 1, 1, 1);");
    auto* color = native<spine::Color>("c");
    ASSERT_NE(color, nullptr);
    delete color;
    EXPECT_TRUE(truth("c.r === undefined && c.clamp() === undefined"));
    run("c = null;");
    // No expectation follows, because a second free of the colour would bring the test down right
    // here.
    collectGarbage();

    // The timelines of an animation are the animation's: freed with it, once.
    run("var tl = new spine.RotateTimeline(2); var anim = new spine.Animation('a', [tl], 1);"
        "anim = null;");
    collectGarbage();
    EXPECT_EQ(run("tl").toObject()->getPrivateObject(), nullptr);
    run("tl = null;");
    collectGarbage();

    // A colour view goes with its owner.
    auto* boneData = new spine::BoneData(0, "b");
    auto* slotData = new spine::SlotData(0, "s", *boneData);
    se::Value wrapped;
    // Wrapping a pointer this way gives the script no ownership: the test deletes both objects
    // itself, the slot data first because it was built on the bone data.
    ASSERT_TRUE(kit::pointerToScript(slotData, &wrapped));
    global()->setProperty("borrowed", wrapped);
    run("var tint = borrowed.color; tint.r = 0.5;");
    EXPECT_EQ(slotData->getColor().r, 0.5F);
    delete slotData;
    delete boneData;
    // One delete empties two script objects, that of the slot data and that of the colour inside
    // it.
    EXPECT_TRUE(truth("tint.r === undefined && borrowed.name === undefined"));
}

TEST_F(SpineBindingTest, OwnersTakeOverOnlyWhatTheScriptOwns) {
    run("var tl = new spine.RotateTimeline(2);");
    // The lists hold a null entry, a timeline without a native object, the same timeline twice,
    // and an object of another class; the last argument is no array at all. An animation that took
    // the same timeline twice would free it twice.
    const char* refused[] = {
        "new spine.Animation('a', [null], 1)",
        "new spine.Animation('a', [new spine.Timeline()], 1)",
        "new spine.Animation('a', [tl, tl], 1)",
        "new spine.Animation('a', [new spine.Color()], 1)",
        "new spine.Animation('a', {}, 1)",
    };
    for (const char* code : refused) {
        SCOPED_TRACE(code);
        kstest::CapturedLog log;
        se::Value made = run(code);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr);
        EXPECT_TRUE(hasLine(lines, "Function: js_new_spine_Animation")) << joined(lines);
    }
    run("var taken = new spine.Animation('a', [tl], 1);");
    // Already the first animation's: a second would free it again.
    EXPECT_EQ(run("new spine.Animation('b', [tl], 1)").toObject()->getPrivateObject(), nullptr);

    // A renderer that owns its skeleton and data frees them; their script objects do not.
    run("var data = new spine.SkeletonData(); var sk = new spine.Skeleton(data);"
        "var renderer = new spine.SkeletonRenderer(sk, true, true);"
        "taken = null; tl = null; renderer = null; sk = null; data = null;");
    // The script objects may be finalized in an order that differs from the one in which they were
    // made, so neither the timeline's nor the skeleton's may free what its owner frees. The second
    // pass picks up what the first made unreachable.
    collectGarbage();
    collectGarbage();
}

TEST_F(SpineBindingTest, ANewObjectAtAFreedAddressGetsANewScriptObject) {
    // A local plays the part of a memory block whose address is used again, which an allocator
    // would not promise to do on demand.
    spine::AtlasPage page("p");
    se::Value first;
    ASSERT_TRUE(kit::pointerToScript(&page, &first));
    se::Value again;
    ASSERT_TRUE(kit::pointerToScript(&page, &again));
    EXPECT_EQ(first.toObject(), again.toObject());

    jsb_spine::unmapSpineObject(&page); // what the runtime reports when it frees the block
    EXPECT_EQ(first.toObject()->getPrivateObject(), nullptr);
    se::Value fresh;
    ASSERT_TRUE(kit::pointerToScript(&page, &fresh));
    // The address is the same but the script object is another: a stale mapping would hand back
    // the emptied one.
    EXPECT_NE(fresh.toObject(), first.toObject());
    EXPECT_EQ(fresh.toObject()->findTypedPrivateData<spine::AtlasPage>(), &page);
    jsb_spine::unmapSpineObject(&page); // the page is a local: nothing may point at it after
}

} // namespace spine_binding_test
