/*
 * Drives the script bindings of the Spine runtime by running short script snippets and comparing
 * their results, log lines and printed text with expected values. A test builds its state as
 * script globals such as `reader`, `data` and `sk`, and later snippets of that test read them
 * again, so the order of the run calls matters. Skeletons come from a generated binary fixture
 * that is first turned into script bytes and then parsed by the bound reader. Some tests also
 * fetch the native object behind a script variable, or force garbage collection, to check
 * pointers, reference counts and which side deletes an object.
 */
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine/Attachment.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/BoneData.h"
#include "kestrel/editor-support/spine/IkConstraint.h"
#include "kestrel/editor-support/spine/IkConstraintData.h"
#include "kestrel/editor-support/spine/PathConstraint.h"
#include "kestrel/editor-support/spine/PathConstraintData.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/TransformConstraint.h"
#include "kestrel/editor-support/spine/TransformConstraintData.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

namespace spine_skeleton_binding_test {

using kstest::BindingTest;

// Shared by the whole process, so a test that counts disposals has to set it to 0 before it
// installs the callback.
int g_disposed = 0;
void countDispose(void* /*rendererObject*/) { ++g_disposed; }

// Fixture for the tests below. loadFixture prepares only the bytes, the atlas and a reader, while
// loadSkeleton goes on to a posed skeleton; tests of objects that script can build by itself call
// neither.
class SpineSkeletonBindingTest : public BindingTest {
protected:
    SpineSkeletonBindingTest() {
        _registerCallbacks = {register_all_spine, register_all_spine_manual};
    }

    // BYTES: the full fixture skeleton as a Uint8Array; ATLAS: its atlas text; `atlas`, `reader`
    // and `data` read from them.
    void loadFixture(const std::string& version = "3.8.99") {
        // The version is written into the bytes, so passing another one yields a skeleton that
        // differs from the usual fixture in that text alone.
        kstest::spine::SkeletonDesc desc = kstest::spine::fullSkeleton();
        desc.version = version;
        const std::vector<uint8_t> bytes = kstest::spine::writeBinary(desc);
        se::Value array;
        // A fatal assertion in a helper returns from the helper only. The calling test goes on, so
        // a failure here shows up again as errors about missing globals.
        ASSERT_TRUE(kit::bytesToScript(bytes.data(), bytes.size(), &array));
        global()->setProperty("BYTES", array);
        global()->setProperty("ATLAS", se::Value(kstest::spine::atlasFor(desc)));
        // These are plain script globals, so a second loadFixture call in one test replaces BYTES,
        // `atlas` and `reader`. Save the old value under another name first if it is still needed.
        run("var atlas = new spine.TextureAtlas(ATLAS, ATLAS.length, '', null, false);"
            "var reader = new spine.SkeletonBinary(atlas);");
    }
    void loadSkeleton() {
        loadFixture();
        // The pose is set before the world transform is computed, since the transform works from
        // the pose. Tests that read world positions or hit-test boxes depend on both calls having
        // run.
        run("var data = reader.readSkeletonData(BYTES); var sk = new spine.Skeleton(data);"
            "sk.setToSetupPose(); sk.updateWorldTransform();");
        // The reader answers null on failure, so the type check catches a bad read and the message
        // then shows the reader's own error text.
        ASSERT_TRUE(truth("data instanceof spine.SkeletonData")) << json("reader.getError()");
    }

    // Gives one string to compare for a whole list of values. JSON writes an undefined array
    // element as null, so a null in an expected list may stand for either; where the difference
    // matters, a test adds an explicit === undefined check.
    static std::string json(const std::string& code) {
        return run("JSON.stringify(" + code + ")").toString();
    }
    static double number(const std::string& code) { return run(code).toDouble(); }
    static bool truth(const std::string& code) { return run(code).toBoolean(); }
    // The first flush pushes out text buffered before the call, so that it does not land in the
    // capture. The second moves what the call printed out of the C buffer before the capture is
    // read.
    static std::string stdoutOf(const std::string& code) {
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        run(code);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // A failed call: its lines name `function` and it did not run.
    static void expectRefused(const std::string& code, const std::string& function) {
        // Only the log line is checked here. A caller that needs proof that nothing changed has to
        // read the state again afterwards, as the tests do for `d.name` and `polygon._count`.
        SCOPED_TRACE(code);
        const auto lines = logOf(code);
        EXPECT_TRUE(hasLine(lines, "Function: " + function)) << joined(lines);
    }
};

// ---- the skeleton

TEST_F(SpineSkeletonBindingTest, SkeletonFindersListsAndSkins) {
    loadSkeleton();
    struct Case {
        const char* expression;
        const char* expected;
    };
    // Expected values are JSON text, so a string result carries its own quotes. A failed index
    // lookup gives -1 and a failed object lookup gives null. The 'Arm' row shows that names are
    // case-sensitive, because 'arm' is found at index 2.
    const Case cases[] = {
        {"sk.findBoneIndex('nope')", "-1"},
        {"sk.findSlotIndex('nope')", "-1"},
        {"data.findBoneIndex('nope')", "-1"},
        {"data.findSlotIndex('nope')", "-1"},
        {"data.findPathConstraintIndex('nope')", "-1"},
        {"data.findPathConstraintIndex('along')", "0"},
        {"sk.findBoneIndex('arm')", "2"},
        {"sk.findBone('Arm')", "null"},
        {"sk.findSlot('nope')", "null"},
        {"sk.findIkConstraint('nope')", "null"},
        {"sk.findTransformConstraint('nope')", "null"},
        {"sk.findPathConstraint('nope')", "null"},
        {"data.findBone('nope')", "null"},
        {"data.findSkin('nope')", "null"},
        {"data.findAnimation('nope')", "null"},
        {"data.findEvent('nope')", "null"},
        {"data.findIkConstraint('nope')", "null"},
        {"sk.findBone('arm').data.name", "\"arm\""},
        {"sk.findIkConstraint('aim') instanceof spine.IkConstraint", "true"},
        {"sk.getRootBone() === sk.bones[0]", "true"},
        {"sk.data === data && data.defaultSkin === data.findSkin('default')", "true"},
        {"sk.skin", "null"},
        {"data.skins.map(function (s) { return s.name; })", "[\"default\",\"armored\"]"},
    };
    for (const Case& c : cases) EXPECT_EQ(json(c.expression), c.expected) << c.expression;

    // Every read is a new array of the same objects; changing the array changes nothing.
    EXPECT_TRUE(
        truth("var b1 = sk.bones, b2 = sk.bones; b1 !== b2 && b1.length === 6 && "
              "b1.every(function (b, i) { return b === b2[i]; })"));
    run("b1.push(b1[0]);");
    EXPECT_EQ(number("sk.bones.length"), 6);
    EXPECT_TRUE(truth("sk._updateCache.some(function (u) { return u instanceof spine.Bone; })"));

    // A real skin is set first, so that the null after the unknown name 'none' proves that the
    // call cleared the skin instead of leaving it alone. The unknown name must also log nothing.
    run("sk.setSkinByName('armored');");
    EXPECT_TRUE(truth("sk.skin === data.findSkin('armored')"));
    const auto lines = logOf("sk.setSkinByName('none');");
    EXPECT_TRUE(truth("sk.skin === null"));
    EXPECT_EQ(joined(lines), "");

    // Two steps of 0.25 add up to exactly 0.5 in binary floating point, so comparing the text is
    // exact. Writing `sk.color.r` and reading it back shows that `color` is the skeleton's own
    // object and not a copy.
    run("sk.update(0.25); sk.update(0.25); sk.setPosition(3, 4); sk.color.r = 0;");
    EXPECT_EQ(json("[sk.time, sk.x, sk.y, sk.color.r, sk.color === sk.color]"), "[0.5,3,4,0,true]");
}

TEST_F(SpineSkeletonBindingTest, SkeletonAttachmentLookupsTakeANameOrAnIndex) {
    loadSkeleton();
    EXPECT_TRUE(truth("sk.getAttachment('hit', 'box') instanceof spine.BoundingBoxAttachment"));
    EXPECT_TRUE(truth("sk.getAttachment('armSlot', 'arm-mesh') instanceof spine.MeshAttachment"));
    EXPECT_TRUE(truth("sk.slots[1].attachment instanceof spine.MeshAttachment"));
    for (const char* missing :
         {"sk.getAttachment(-1, 'box')", "sk.getAttachment(99, 'box')",
          "sk.getAttachment('nope', 'box')", "sk.getAttachment('hit', 'x')",
          "sk.getAttachmentByName(undefined, 'box')", "sk.getAttachmentByName(null, null)"}) {
        EXPECT_TRUE(truth(std::string(missing) + " === null")) << missing;
    }

    // Passing an index logs a line for the __SWIG_0 overload and still returns the attachment. For
    // this overloaded call a logged function name therefore does not mean that the call failed,
    // and the returned value has to be checked too.
    auto lines = logOf("var byIndex = sk.getAttachment(3, 'box');");
    EXPECT_TRUE(hasLine(lines, "Function: js_spine_Skeleton_getAttachment__SWIG_0"))
        << joined(lines);
    EXPECT_TRUE(truth("byIndex === sk.getAttachment('hit', 'box')"));

    // With overloads there is no single right count to report, so the message must stop after the
    // number given. Functions with one signature add the "was expecting" part.
    lines = logOf("sk.getAttachment('hit')");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);

    EXPECT_TRUE(truth("sk.getAttachmentByName('hit', 'box') === byIndex"));
    // A boolean is rejected as a name with a log line, whereas undefined and null in the list
    // above simply find nothing and answer null.
    lines = logOf("sk.getAttachmentByName(true, 'box')");
    EXPECT_TRUE(hasLine(lines, "Function: js_spine_Skeleton_getAttachmentByName")) << joined(lines);

    // An unknown slot only prints; an empty name clears the slot.
    EXPECT_EQ(stdoutOf("sk.setAttachment('nope', 'a');"), "Slot not found: nope");
    // Putting 'box' back after the clear must give the same object as the earlier lookup by index,
    // which shows that the slot refers to the skin's attachment and does not copy it.
    run("sk.setAttachment('hit', '');");
    EXPECT_TRUE(truth("sk.findSlot('hit').attachment === null"));
    run("sk.setAttachment('hit', 'box');");
    EXPECT_TRUE(truth("sk.findSlot('hit').attachment === byIndex"));
}

TEST_F(SpineSkeletonBindingTest, SkeletonPrintsItsUpdateCacheInOrder) {
    // Empty skeleton data leaves the update cache empty, so the print has to produce no text at
    // all, not even a newline.
    run("var data = new spine.SkeletonData(); var sk = new spine.Skeleton(data);");
    EXPECT_EQ(stdoutOf("sk.printUpdateCache();"), "");
    loadSkeleton();
    run("sk.setSkinByName('armored'); sk.updateCache();");
    // The expected text is built from the native cache, because the order of its entries is what
    // the print must reproduce.
    auto* skeleton = native<spine::Skeleton>("sk");
    ASSERT_NE(skeleton, nullptr);
    std::string expected;
    spine::Vector<spine::Updatable*>& cache = skeleton->getUpdateCacheList();
    for (size_t i = 0; i < cache.size(); ++i) {
        const spine::RTTI& type = cache[i]->getRTTI();
        // The exact runtime type is tested before each static_cast, since a cast to the wrong
        // class would read unrelated memory. The last branch takes whatever remains as a path
        // constraint, so a further kind of updatable needs a branch of its own before it.
        if (type.isExactly(spine::Bone::rtti)) {
            expected +=
                "bone " +
                std::string(static_cast<spine::Bone*>(cache[i])->getData().getName().buffer());
        } else if (type.isExactly(spine::IkConstraint::rtti)) {
            expected +=
                "ik constraint " +
                std::string(
                    static_cast<spine::IkConstraint*>(cache[i])->getData().getName().buffer());
        } else if (type.isExactly(spine::TransformConstraint::rtti)) {
            expected += "transform constraint " +
                        std::string(static_cast<spine::TransformConstraint*>(cache[i])
                                        ->getData()
                                        .getName()
                                        .buffer());
        } else {
            expected +=
                "path constraint " +
                std::string(
                    static_cast<spine::PathConstraint*>(cache[i])->getData().getName().buffer());
        }
        expected += "\n";
    }
    EXPECT_EQ(stdoutOf("sk.printUpdateCache();"), expected);
    // Literal fragments back up the computed text. Without them an empty cache would give two
    // empty strings, and the comparison above would pass without testing anything.
    EXPECT_THAT(expected, testing::HasSubstr("bone root\nbone target\n"));
    EXPECT_THAT(expected, testing::HasSubstr("ik constraint aim\n"));
    EXPECT_THAT(expected, testing::HasSubstr("transform constraint follow\n"));
    EXPECT_EQ(static_cast<size_t>(number("sk._updateCache.length")), cache.size());
}

TEST_F(SpineSkeletonBindingTest, SkeletonKeepsItsDataAndRefusesNone) {
    loadFixture();
    // The skeleton data has no script variable of its own, so after the collections only the
    // skeleton can have kept it alive. The skin lookup and the pose reset that follow both need
    // that data.
    run("var sk = new spine.Skeleton(reader.readSkeletonData(BYTES));");
    collectGarbage();
    collectGarbage();
    run("sk.setSkinByName('armored'); sk.setToSetupPose(); sk.updateWorldTransform();");
    EXPECT_EQ(number("sk.bones.length"), 6);
    EXPECT_TRUE(truth("sk.findBone('hand').worldX !== 0"));

    for (const char* code : {"new spine.Skeleton(null)", "new spine.Skeleton(undefined)",
                             "new spine.Skeleton(new spine.Color())"}) {
        SCOPED_TRACE(code);
        // The log is captured by hand because the returned value is needed as well. A refused
        // constructor still yields a script object, but one with no native object behind it.
        kstest::CapturedLog log;
        se::Value made = run(code);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr);
        EXPECT_TRUE(hasLine(lines, "Function: js_new_spine_Skeleton")) << joined(lines);
    }
}

// ---- bounds and polygons

TEST_F(SpineSkeletonBindingTest, BoundsHitTestTheBoxesOfTheLastUpdate) {
    // Before any update the box is 0 by 0 and contains (0, 0), so it sits at the origin and its
    // edges count as inside. The three constructor arguments have no visible effect.
    run("var fresh = new spine.SkeletonBounds(1, 2, 3);");
    EXPECT_EQ(json("[fresh.getWidth(), fresh.getHeight(), fresh.aabbcontainsPoint(0, 0)]"),
              "[0,0,true]");
    loadSkeleton();
    // With false the box is not fitted to the polygons. Its width is the largest finite float, and
    // it holds (1e30, 1e30) but not the origin, so at least one lower edge lies above zero. Box
    // tests mean little until an update with true.
    run("var bounds = new spine.SkeletonBounds(); bounds.update(sk, false);");
    EXPECT_FLOAT_EQ(static_cast<float>(number("bounds.getWidth()")), 3.4028235e38F);
    EXPECT_TRUE(truth("bounds.aabbcontainsPoint(1e30, 1e30) && !bounds.aabbcontainsPoint(0, 0)"));

    // The update comes first because polygons and hit tests answer from the last update. The
    // polygon is looked up by the attachment it was made from.
    run("bounds.update(sk, true); var box = sk.getAttachment('hit', 'box');"
        "var polygon = bounds.getPolygon(box);");
    EXPECT_TRUE(
        truth("bounds.containsPoint(5, 3) === box && bounds.containsPoint(50, 3) === null"));
    // The same method has two forms. With a polygon first it answers true or false for that
    // polygon; with a point alone it returns the attachment that was hit, or null.
    // intersectsSegment follows the same pattern.
    EXPECT_TRUE(truth("bounds.containsPoint(polygon, 5, 3) === true"));
    EXPECT_TRUE(truth("bounds.intersectsSegment(5, -5, 5, 5) === box"));
    EXPECT_TRUE(truth("bounds.intersectsSegment(polygon, 50, -5, 50, 5) === false"));
    // The count is in numbers, not corners: 6 means three x, y pairs.
    EXPECT_TRUE(truth("bounds.getPolygon(null) === null && polygon._count === 6"));
    EXPECT_TRUE(truth("bounds.aabbIntersectsSkeleton(bounds)"));

    struct Refused {
        const char* code;
        const char* line;
    };
    // Covers argument counts that fit no overload, arguments that are null or of the wrong type,
    // and vertex counts outside the polygon's list. A null polygon is refused in a hit test,
    // although getPolygon(null) above quietly answers null.
    const Refused refused[] = {
        {"bounds.containsPoint(1, 2, 3, 4)", "wrong number of arguments: 4"},
        {"bounds.intersectsSegment(1, 2, 3)", "wrong number of arguments: 3"},
        {"bounds.containsPoint(null, 5, 3)", "Function: js_spine_SkeletonBounds_containsPoint"},
        {"bounds.intersectsSegment(null, 1, 2, 3, 4)",
         "Function: js_spine_SkeletonBounds_intersectsSegment"},
        {"bounds.aabbIntersectsSkeleton(sk)", "Function: js_spine_SkeletonBounds_aabbIntersects"},
        {"bounds.aabbIntersectsSkeleton(null)", "Function: js_spine_SkeletonBounds_aabbIntersects"},
        {"bounds.update(null, true)", "Function: js_spine_SkeletonBounds_update"},
        {"polygon._count = -2", "Function: js_spine_Polygon__count_set"},
        {"polygon._count = 1000", "Function: js_spine_Polygon__count_set"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.code);
        const auto lines = logOf(r.code);
        EXPECT_TRUE(hasLine(lines, r.line)) << joined(lines);
    }
    // Both refused writes, -2 and 1000, must have left the count at 6. Zero is then accepted, and
    // the point (5, 3), which hit the box before, misses because no corners remain.
    EXPECT_EQ(number("polygon._count"), 6);
    run("polygon._count = 0;");
    EXPECT_TRUE(truth("bounds.containsPoint(5, 3) === null"));
    EXPECT_TRUE(truth("new spine.Polygon()._count === undefined"));
}

// ---- skeleton data and the binary reader

TEST_F(SpineSkeletonBindingTest, SkeletonDataStartsEmptyAndKeepsSetText) {
    // The nulls in the list below come through JSON, so they cover both null and undefined. Lists
    // start as empty arrays and numbers start at 0.
    run("var d = new spine.SkeletonData(1, 2);");
    EXPECT_EQ(json("[d.name, d.bones, d.defaultSkin, d.fps, d.version, d.hash, d.imagesPath, "
                   "d.audioPath, d.skins, d.animations, d.x, d.width]"),
              "[null,[],null,0,null,null,null,null,[],[],0,0]");
    // An empty name must read back as "" and not as the null of a name never set. The refused
    // write of a number then leaves that empty string in place.
    run("d.name = ''; d.fps = 30; d.version = '3.8.99';");
    EXPECT_EQ(json("[d.name, d.fps, d.version]"), R"(["",30,"3.8.99"])");
    expectRefused("d.name = 5", "js_spine_SkeletonData_name_set");
    EXPECT_EQ(json("d.name"), R"("")");

    // A skin set as default is kept alive by the data's script object.
    run("d.defaultSkin = new spine.Skin('loose');");
    collectGarbage();
    EXPECT_EQ(json("d.defaultSkin.name"), R"("loose")");
    run("d.defaultSkin = null;");
    EXPECT_TRUE(truth("d.defaultSkin === null"));
}

TEST_F(SpineSkeletonBindingTest, BinaryReaderReadsEveryByteFormAndTellsWhyItFailed) {
    auto lines = logOf("new spine.SkeletonBinary()");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of SkeletonBinary"))
        << joined(lines);
    loadFixture();
    EXPECT_TRUE(truth("reader.getError() === null"));
    // The scale can be written but reads back as undefined. It is set to 1 again so that the reads
    // below are not doubled.
    run("reader.scale = 2;");
    EXPECT_TRUE(truth("reader.scale === undefined"));
    run("reader.scale = 1;");

    // Each read makes new objects, so they can't be compared by identity; `shape` reduces them to
    // a string of names, positions and counts. The typed array, its buffer and a plain array must
    // all lead to the same string.
    run("var shape = function (d) { return JSON.stringify([d.name, d.version, d.hash,"
        "  d.bones.map(function (b) { return [b.name, b.x, b.length]; }),"
        "  d.slots.map(function (s) { return s.name; }), d.skins.map(function (s) {"
        "  return s.name; }), d.animations.length, d.events.length]); };"
        "var fromView = shape(reader.readSkeletonData(BYTES));"
        "var fromBuffer = shape(reader.readSkeletonData(BYTES.buffer));"
        "var fromArray = shape(reader.readSkeletonData(Array.from(BYTES)));");
    EXPECT_TRUE(truth("fromView === fromBuffer && fromView === fromArray")) << json("fromView");
    // Guards against three shapes that agree only because all of them are empty.
    EXPECT_THAT(run("fromView").toString(), testing::HasSubstr("\"armSlot\""));

    // An argument that is not byte data is refused before any reading, and the result is
    // undefined. Bytes that were accepted but could not be parsed give null and an error text
    // instead, as in the loop below.
    lines = logOf("var none = reader.readSkeletonData({});");
    EXPECT_TRUE(hasLine(lines, "type error, ArrayBuffer/TypedArray/Array expected!"))
        << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Function: js_spine_SkeletonBinary_readSkeletonData"))
        << joined(lines);
    EXPECT_TRUE(truth("none === undefined"));

    struct Case {
        const char* bytes;
    };
    for (const char* bytes : {"[]", "null", "BYTES.subarray(0, 12)"}) {
        SCOPED_TRACE(bytes);
        // A new reader for each input, because an error text stays in its reader. With a shared
        // one, the text from the first failure would satisfy the check for the later inputs.
        run("var r = new spine.SkeletonBinary(atlas);");
        EXPECT_TRUE(truth(std::string("r.readSkeletonData(") + bytes + ") === null"));
        EXPECT_TRUE(truth("typeof r.getError() === 'string' && r.getError().length > 0"));
    }

    // The path is long on purpose. The message prefix and "/no/such/" take 39 characters and the
    // path 300, which makes 339, and the reader keeps the first 255, so 216 of the letters
    // survive.
    const std::string path(300, 'p');
    run("var missing = reader.readSkeletonDataFile('/no/such/" + path + "');");
    EXPECT_TRUE(truth("missing === null"));
    const std::string expected = ("Unable to read skeleton file: /no/such/" + path).substr(0, 255);
    EXPECT_EQ(run("reader.getError()").toString(), expected);
}

TEST_F(SpineSkeletonBindingTest, AnOldVersionLeavesItsTextThroughALaterGoodRead) {
    loadFixture("3.8.75");
    // The second loadFixture overwrites BYTES and makes a new reader, so the older bytes are kept
    // under their own name and both reads below go through that one reader.
    run("var old = BYTES;");
    loadFixture();
    EXPECT_TRUE(truth("reader.readSkeletonData(old) === null"));
    const std::string text = run("reader.getError()").toString();
    EXPECT_THAT(text,
                testing::HasSubstr(
                    "Unsupported skeleton data, please export with a newer version of Spine."));
    EXPECT_TRUE(truth("reader.readSkeletonData(BYTES) instanceof spine.SkeletonData"));
    // A good read does not clear the earlier error text. Callers must judge a read by its result,
    // null or skeleton data, and not by whether getError has text.
    EXPECT_EQ(run("reader.getError()").toString(), text);
}

// ---- attachments

TEST_F(SpineSkeletonBindingTest, AttachmentsCopyCountAndShareTheirDeformTarget) {
    // The copy takes the name, starts with a count of 0 and holds its own values: setting its x to
    // 7 leaves the original at 5.
    run("var p = new spine.PointAttachment('pt'); p.x = 5; var c = p.copy(); c.x = 7;");
    EXPECT_EQ(json("[c instanceof spine.PointAttachment, c !== p, c.name, c.getRefCount(), p.x, "
                   "c.x]"),
              R"([true,true,"pt",0,5,7])");

    run("var box = new spine.BoundingBoxAttachment('b'); var boxCopy = box.copy();");
    EXPECT_TRUE(truth("boxCopy instanceof spine.BoundingBoxAttachment && boxCopy.id !== box.id"));
    EXPECT_TRUE(truth("typeof box.copyTo === 'function' && box.vertices.length === 0"));

    // Two references and one dereference leave 1.
    run("p.reference(); p.reference(); p.dereference();");
    EXPECT_EQ(number("p.getRefCount()"), 1);
    // A count is a claim: its script object no longer deletes it until the count is given back.
    run("p.dereference();");
    // A dereference at 0 takes the count to -1, and the object still accepts writes. This call
    // only changes the number here; it does not delete the object.
    run("var q = new spine.PointAttachment('q'); q.dereference(); q.x = 2;");
    EXPECT_EQ(json("[q.getRefCount(), q.x]"), "[-1,2]");

    // A new vertex attachment is its own deform target. That is why copyTo further down leaves
    // `target.deformAttachment` equal to `source`.
    run("var m = new spine.MeshAttachment('m');");
    EXPECT_TRUE(truth("m.deformAttachment === m"));
    run("m.deformAttachment = null;");
    EXPECT_TRUE(truth("m.deformAttachment === null"));
    expectRefused("m.deformAttachment = 5", "js_spine_VertexAttachment_deformAttachment_set");

    // copyTo hands over the receiver's geometry and deform target.
    loadSkeleton();
    run("var source = sk.getAttachment('hit', 'box'); var target = new "
        "spine.BoundingBoxAttachment('t');"
        "source.copyTo(target);");
    EXPECT_TRUE(
        truth("JSON.stringify(target.vertices) === JSON.stringify(source.vertices) && "
              "target.vertices.length === 6 && target.deformAttachment === source"));
    // A length past the vertex list would make every world-vertex computation read past it.
    expectRefused("source.worldVerticesLength = 8",
                  "js_spine_VertexAttachment_worldVerticesLength_set");
    // A new path attachment has no vertices, so even a length of 2 is too long.
    expectRefused("new spine.PathAttachment('p').worldVerticesLength = 2",
                  "js_spine_VertexAttachment_worldVerticesLength_set");
    // A length of 4 fits within the 6 copied numbers and is accepted. The source stays at 6, so
    // the two attachments share no length after copyTo.
    run("target.worldVerticesLength = 4;");
    EXPECT_EQ(json("[source.worldVerticesLength, target.worldVerticesLength]"), "[6,4]");
    run("var before = JSON.stringify(target.vertices);");
    expectRefused("source.copyTo(null)", "js_spine_VertexAttachment_copyTo");
    expectRefused("source.copyTo(new spine.PointAttachment('x'))",
                  "js_spine_VertexAttachment_copyTo");

    // The setter converts its value to a boolean, so 1 reads back as true and the null written
    // below as false.
    run("var path = new spine.PathAttachment('path'); path.closed = 1;"
        "var clip = new spine.ClippingAttachment('clip');");
    EXPECT_EQ(json("[path.closed, path.constantSpeed, path.lengths, clip.endSlot]"),
              "[true,false,[],null]");
    run("path.closed = null;");
    EXPECT_FALSE(truth("path.closed"));

    // A loader that wraps nothing answers nothing, after the count check.
    auto lines = logOf("var loader = new spine.AttachmentLoader(); loader.newPointAttachment(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);
    EXPECT_TRUE(truth("loader.newPointAttachment(new spine.Skin('s'), 'n') === undefined"));
    EXPECT_TRUE(truth("new spine.Attachment().copy() === undefined"));
}

TEST_F(SpineSkeletonBindingTest, RegionsAndMeshesPlaceTheirTexture) {
    run("var r = new spine.RegionAttachment('r');");
    EXPECT_EQ(json("[r.offset, r.uvs, r.scaleX, r.scaleY, r.rendererObject, r.path]"),
              "[[0,0,0,0,0,0,0,0],[0,0,0,0,0,0,0,0],1,1,null,null]");
    EXPECT_TRUE(truth("r.rendererObject === undefined"));
    run("r.setUVs(0, 0, 1, 1, false);");
    // The pairs run (1,1), (0,1), (0,0), (1,0). With the rotate flag set, the last pair moves to
    // the front and the other three follow in the same order.
    EXPECT_EQ(json("r.uvs"), "[1,1,0,1,0,0,1,0]");
    run("r.setUVs(0, 0, 1, 1, true);");
    EXPECT_EQ(json("r.uvs"), "[1,0,1,1,0,1,0,0]");
    auto lines = logOf("r.setUVs(0, 0, 1, 1)");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 4, was expecting 5")) << joined(lines);
    run("r.width = 10; r.height = 4; r.setRegionWidth(10); r.setRegionHeight(4);"
        "r.setRegionOriginalWidth(10); r.setRegionOriginalHeight(4);");
    // Setting sizes does not touch the offsets, which stay at zero until updateOffset is called.
    // Forgetting that call would leave all four corners on one point.
    EXPECT_EQ(json("r.offset"), "[0,0,0,0,0,0,0,0]");
    run("r.updateOffset();");
    // The region is 10 by 4 and centred on the origin, so the corners lie 5 and 2 away from it.
    // The region size equals the original size, so no trimmed border shifts them.
    EXPECT_EQ(json("r.offset"), "[-5,-2,-5,2,5,2,5,-2]");
    run("r.color.g = 0;");
    EXPECT_TRUE(truth("r.color === r.color && r.color.g === 0"));

    // Degrees are kept as a whole number, so 90.7 reads back as 90, and the rotate value 1 becomes
    // true. Setting the parent copies its width, height and hull length into the child.
    run("var parent = new spine.MeshAttachment('parent'); parent.width = 8; parent.height = 4;"
        "parent.hullLength = 3; parent.setRegionRotate(1); parent.setRegionDegrees(90.7);"
        "var child = new spine.MeshAttachment('child'); child.setParentMesh(parent);");
    EXPECT_EQ(json("[parent.getRegionRotate(), parent.getRegionDegrees(), child.width, "
                   "child.height, child.hullLength, child.triangles, child.regionUVs, child.uvs]"),
              "[true,90,8,4,3,[],[],[]]");
    EXPECT_TRUE(truth("child.getParentMesh() === parent && parent.getParentMesh() === null"));
    // A mesh linked from `child` gets `parent` as its parent, not `child`, so linking from a mesh
    // that is already linked does not build a longer chain.
    run("var linked = parent.newLinkedMesh(); var twice = child.newLinkedMesh();");
    EXPECT_TRUE(
        truth("linked instanceof spine.MeshAttachment && linked.getParentMesh() === parent "
              "&& twice.getParentMesh() === parent && linked.name === 'parent'"));
    run("parent.setRegionRotate(null);");
    EXPECT_FALSE(truth("parent.getRegionRotate()"));
    // Removing the parent only drops the link. The sizes copied earlier stay, so the width is
    // still 8.
    run("child.setParentMesh(null);");
    EXPECT_TRUE(truth("child.getParentMesh() === null && child.width === 8"));

    // The fixture's mesh: uvs follow its region values once updated.
    loadSkeleton();
    run("var mesh = sk.getAttachment('armSlot', 'arm-mesh'); var fresh = new "
        "spine.MeshAttachment('f');"
        "fresh.setParentMesh(mesh);");
    // Setting the parent brings over the triangles but no final uvs. Those are computed by
    // updateUVs, one number for each region uv, so a mesh linked by hand needs that call before
    // its uvs can be used.
    EXPECT_TRUE(
        truth("JSON.stringify(fresh.triangles) === JSON.stringify(mesh.triangles) && "
              "fresh.triangles.length > 0 && fresh.uvs.length === 0"));
    run("fresh.updateUVs();");
    EXPECT_TRUE(truth("fresh.uvs.length === mesh.regionUVs.length"));
}

TEST_F(SpineSkeletonBindingTest, RendererObjectTakesOnlyWhatIsSafeToRender) {
    run("var r = new spine.RegionAttachment('r');");
    // The pointer has to be installed from native code, since the setter refuses an arbitrary
    // number from script. The target is static, so its address stays valid for as long as the
    // attachment may hold it.
    auto* region = native<spine::RegionAttachment>("r");
    ASSERT_NE(region, nullptr);
    static int renderVertices = 0;
    g_disposed = 0;
    region->setRendererObject(&renderVertices, countDispose);
    // Script sees the pointer as a number. Writing that same number back is accepted, and that is
    // how a plain assignment from a read keeps working.
    const double held = number("r.rendererObject");
    EXPECT_EQ(held, static_cast<double>(reinterpret_cast<uintptr_t>(&renderVertices)));

    // Writing back what was read keeps the pointer and the callback.
    run("r.rendererObject = r.rendererObject;");
    EXPECT_EQ(region->getRendererObject(), &renderVertices);
    // 4096 is a number but not the pointer now held, so it is refused like the values of other
    // types. undefined is refused as well, although null and 0 below are accepted as a way to
    // clear.
    for (const char* refused : {"4096", "undefined", "true", "'x'", "({})", "r"}) {
        SCOPED_TRACE(refused);
        kstest::CapturedLog log;
        run(std::string("r.rendererObject = ") + refused);
        const auto lines = kstest::logLines(log.stop());
        EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to void *")) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Function: js_spine_RegionAttachment_rendererObject_set"))
            << joined(lines);
        EXPECT_EQ(region->getRendererObject(), &renderVertices);
    }
    // Neither writing the same pointer back nor any refused write may run the dispose callback.
    // Clearing runs it exactly once for each time the pointer was installed, which gives 1 after
    // null and 2 after the second install and 0.
    EXPECT_EQ(g_disposed, 0);
    run("r.rendererObject = null;");
    EXPECT_EQ(g_disposed, 1);
    EXPECT_TRUE(truth("r.rendererObject === undefined"));
    region->setRendererObject(&renderVertices, countDispose);
    run("r.rendererObject = 0;");
    EXPECT_EQ(g_disposed, 2);
    EXPECT_EQ(region->getRendererObject(), nullptr);
}

// ---- skins and their maps

TEST_F(SpineSkeletonBindingTest, SkinsStoreCountAndCombineAttachments) {
    run("var s = new spine.Skin('s'); var x = new spine.PointAttachment('x');"
        "s.setAttachment(0, 'a', x);");
    EXPECT_EQ(json("[s.name, s.bones, s.constraints, x.getRefCount()]"), R"(["s",[],[],1])");
    // Lookups never fail loudly here: an unknown name, an unused slot and a negative slot all
    // answer null.
    EXPECT_TRUE(
        truth("s.getAttachment(0, 'a') === x && s.getAttachment(0, 'b') === null && "
              "s.getAttachment(9, 'a') === null && s.getAttachment(-1, 'a') === null"));
    // The same put again keeps one count; another attachment under the name gives x's back,
    // and the skin deletes x at 0 (its wrapper then does nothing).
    run("s.setAttachment(0, 'a', x);");
    EXPECT_EQ(number("x.getRefCount()"), 1);
    run("var y = new spine.PointAttachment('y'); s.setAttachment(0, 'a', y);");
    EXPECT_EQ(json("[x.name, y.getRefCount()]"), "[null,1]");
    // The script object `x` is still there, but its native attachment is gone, so its reads answer
    // undefined. The explicit check is needed because the JSON line above shows that as null.
    EXPECT_TRUE(truth("x.name === undefined && x.getRefCount() === undefined"));
    run("var z = new spine.PointAttachment('z'); s.setAttachment(0, 'b', z);"
        "s.removeAttachment(0, 'a');");
    EXPECT_TRUE(truth("s.getAttachment(0, 'a') === null && s.getAttachment(0, 'b') === z"));
    EXPECT_TRUE(truth("y.x === undefined"));
    // Removing an entry that is already gone, or from a slot that was never used, changes nothing;
    // `z` keeps its single count.
    run("s.removeAttachment(0, 'a'); s.removeAttachment(7, 'a');");
    EXPECT_EQ(number("z.getRefCount()"), 1);

    // addSkin shares the very attachments; copySkin stores copies.
    loadSkeleton();
    // The skin is added twice to show that repeats are not piled up. The mesh gains one count, not
    // two, and the sum still lists 1 bone and 3 constraints.
    run("var armored = data.findSkin('armored'); var sum = new spine.Skin('sum');"
        "var mesh = armored.getAttachment(1, 'arm-mesh'); var count = mesh.getRefCount();"
        "sum.addSkin(armored); sum.addSkin(armored);");
    EXPECT_TRUE(
        truth("sum.getAttachment(1, 'arm-mesh') === mesh && mesh.getRefCount() === count + 1"));
    EXPECT_EQ(json("[sum.bones.length, armored.bones.length, sum.constraints.length]"), "[1,1,3]");
    EXPECT_TRUE(truth("sum.constraints[0] instanceof spine.IkConstraintData"));
    run("var copies = new spine.Skin('copies'); copies.copySkin(armored);");
    EXPECT_TRUE(
        truth("copies.getAttachment(1, 'arm-mesh') instanceof spine.MeshAttachment && "
              "copies.getAttachment(1, 'arm-mesh') !== mesh && "
              "copies.getAttachment(0, 'body') !== armored.getAttachment(0, 'body')"));

    struct Refused {
        const char* code;
        const char* function;
    };
    // Slot indices run from 0 to 65535, so -1 and 65536 are both refused. Also refused are a
    // missing attachment, a plain Attachment, a name that is not a string, and objects that are
    // not skins.
    const Refused refused[] = {
        {"s.setAttachment(0, 'n', null)", "js_spine_Skin_setAttachment"},
        {"s.setAttachment(0, 'n', undefined)", "js_spine_Skin_setAttachment"},
        {"s.setAttachment(0, 'n', new spine.Attachment())", "js_spine_Skin_setAttachment"},
        {"s.setAttachment(-1, 'n', z)", "js_spine_Skin_setAttachment"},
        {"s.setAttachment(65536, 'n', z)", "js_spine_Skin_setAttachment"},
        {"s.setAttachment(0, 5, z)", "js_spine_Skin_setAttachment"},
        {"s.addSkin(null)", "js_spine_Skin_addSkin"},
        {"s.addSkin(new spine.Skin.AttachmentMap())", "js_spine_Skin_addSkin"},
        {"s.copySkin(undefined)", "js_spine_Skin_copySkin"},
        {"s.copySkin(z)", "js_spine_Skin_copySkin"},
    };
    for (const Refused& r : refused) expectRefused(r.code, r.function);
    // A refused put must not leave a count behind, or `z` would never be deleted. Looking up slot
    // 65536 is still allowed and finds nothing.
    EXPECT_EQ(number("z.getRefCount()"), 1);
    EXPECT_TRUE(truth("s.getAttachment(0, 'n') === null && s.getAttachment(65536, 'n') === null"));
    // The highest index is accepted. The skin already holds `z` in slot 0 under 'b', and a second
    // key counts it again, which gives 2.
    run("s.setAttachment(65535, 'n', z);");
    EXPECT_TRUE(truth("s.getAttachment(65535, 'n') === z && z.getRefCount() === 2"));
}

TEST_F(SpineSkeletonBindingTest, MapEntriesAreRecordsAndUnboundMapsDoNothing) {
    // The slot index is an unsigned 64-bit number, so -1 wraps to 2^64 - 1. A script number can't
    // hold that exactly and rounds it to 2^64, which JSON prints as 18446744073709552000.
    run("var e = new spine.Skin.AttachmentMap.Entry(-1, 'x', null);");
    EXPECT_EQ(json("[e.slotIndex, e.name, e.attachment]"), R"([18446744073709552000,"x",null])");
    EXPECT_EQ(number("e.slotIndex"), 18446744073709551616.0);
    // An entry only points at its attachment. Unlike a put into a skin it adds no count, so an
    // entry does not keep the attachment alive by counting.
    run("var p = new spine.PointAttachment('p'); e.attachment = p; e.slotIndex = 3;");
    EXPECT_TRUE(truth("e.attachment === p && e.slotIndex === 3 && p.getRefCount() === 0"));
    expectRefused("e.attachment = 'no'", "js_spine_Skin_AttachmentMap_Entry_attachment_set");

    run("var map = new spine.Skin.AttachmentMap(); var cursor = new "
        "spine.Skin.AttachmentMap.Entries();");
    for (const char* call : {"map.put(0, 'a', p)", "map.get(0, 'a')", "map.remove(0, 'a')",
                             "cursor.hasNext()", "cursor.next()"}) {
        EXPECT_TRUE(truth(std::string(call) + " === undefined")) << call;
    }
    // The argument count is checked even on a map or cursor that is bound to nothing, so a wrong
    // count is still logged while a right one just answers undefined.
    for (const char* call : {"map.put(0, 'a')", "map.get(0)", "cursor.next(1)"}) {
        SCOPED_TRACE(call);
        EXPECT_TRUE(hasLine(logOf(call), "wrong number of arguments"));
    }
}

// ---- who deletes what

TEST_F(SpineSkeletonBindingTest, CountedAttachmentsOutliveTheirScriptObjects) {
    // A script-made attachment a skin counts: the skin's count decides.
    run("var s = new spine.Skin('s'); s.setAttachment(0, 'a', new spine.PointAttachment('kept'));"
        "s.setAttachment(0, 'b', new spine.RegionAttachment('r').copy());");
    collectGarbage();
    collectGarbage();
    // Nothing in script referred to the attachment during the collections, so reading its name
    // proves that the skin's count of 1 kept the native object.
    EXPECT_EQ(json("[s.getAttachment(0, 'a').name, s.getAttachment(0, 'a').getRefCount()]"),
              R"(["kept",1])");
    EXPECT_EQ(json("s.getAttachment(0, 'b').name"), R"("r")");
    // The last count goes with the skin: it deletes them (ASan sees any second delete).
    run("var kept = s.getAttachment(0, 'a'); s.removeAttachment(0, 'a');");
    // `kept` still refers to a script object, but removing the entry gave back the last count and
    // deleted the attachment beneath it.
    EXPECT_TRUE(truth("kept.name === undefined"));
    run("s = null; kept = null;");
    collectGarbage();
    collectGarbage();

    // Uncounted ones go with their script objects; a skin taking one later keeps it.
    run("var loose = new spine.MeshAttachment('loose'); var linked = loose.newLinkedMesh();"
        "var copied = loose.copy(); loose = null; linked = null; copied = null;");
    // The linked mesh, its parent and the copy all lost their last variable together, so their
    // release must not depend on one of them outliving another.
    collectGarbage();
    collectGarbage();
    run("var s2 = new spine.Skin('s2'); var m = new spine.MeshAttachment('m');"
        "s2.setAttachment(1, 'm', m); m = null;");
    // The variable is cleared only after the skin has counted the mesh, so this collection may
    // take the script object but not the native mesh. The next lookup must still answer a
    // MeshAttachment.
    collectGarbage();
    EXPECT_TRUE(truth("s2.getAttachment(1, 'm') instanceof spine.MeshAttachment"));
    run("s2 = null;");
    collectGarbage();
    collectGarbage();

    // Read skeleton data is its script object's.
    loadFixture();
    // The result of the first read is dropped at once and can be collected, while the second stays
    // in `kept`. Both came from the same reader and bytes, so losing one must leave the other's 6
    // bones intact.
    run("reader.readSkeletonData(BYTES); var kept = reader.readSkeletonData(BYTES);");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(number("kept.bones.length"), 6);
}

} // namespace spine_skeleton_binding_test
