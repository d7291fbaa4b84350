/*
 * Takes skeleton data through its life as scripts see it: built from JSON text, an atlas and a map
 * of textures, listed in SkeletonDataMgr under a uuid, shared by renderers, skeletons and mix
 * tables, and let go by disposal or an engine restart. The manager's destroy callback pushes
 * texture indexes into _destroyed, which tells the tests when the data really went. Where that
 * depends on a collection, releaseAll() has to follow it. A second fixture poses a skeleton and
 * compares the prototype functions with direct calls to the runtime.
 */
#include "kestrel/bindings/auto/jsb_editor_support_auto.h"
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/Texture2D.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonRenderer.h"
#include "kestrel/editor-support/spine/Bone.h"
#include "kestrel/editor-support/spine/Interpolation.h"
#include "kestrel/editor-support/spine/PointAttachment.h"
#include "kestrel/editor-support/spine/RegionAttachment.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/editor-support/spine/Skin.h"
#include "kestrel/editor-support/spine/Slot.h"
#include "kestrel/editor-support/spine/VertexAttachment.h"
#include "kestrel/editor-support/spine/VertexEffect.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "tests/support/TempDir.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

// The "spine" functions that register skeleton data from its parts, fetch it, release it and
// bind a renderer to it. Scripts see the full test skeleton as JSON text (SKELETON) with its atlas
// (ATLAS, one page "skeleton.png").

namespace spine_data_script_test {

using kstest::BindingTest;

// A skeleton without attachments: any atlas serves it.
constexpr const char* BARE_SKELETON = R"({"skeleton":{},"bones":[{"name":"root"}]})";

std::string pagesAtlas(const std::vector<std::string>& pages) {
    std::string text;
    for (const std::string& page : pages) {
        // The right side is built before it is appended, so text.size() is still the length
        // without this page: the first region is "r0" and later ones get larger numbers, which
        // keeps the region names distinct. The leading newline is the blank line that starts a new
        // page.
        text += "\n" + page + "\nsize: 16, 16\nformat: RGBA8888\nfilter: Linear,Linear\n" +
                "repeat: none\nr" + std::to_string(text.size()) +
                "\n  rotate: false\n  xy: 0, 0\n  size: 16, 16\n  orig: 16, 16\n"
                "  offset: 0, 0\n  index: -1\n";
    }
    return text;
}

class SpineDataScriptTest : public BindingTest {
protected:
    SpineDataScriptTest() {
        _registerCallbacks = {register_all_editor_support, register_all_spine,
                              register_all_spine_manual};
    }

    void SetUp() override {
        BindingTest::SetUp();
        defineScriptGlobals();
    }

    // What the scripts use, and the destroy callback; again after a restart.
    void defineScriptGlobals() {
        const kstest::spine::SkeletonDesc full = kstest::spine::fullSkeleton();
        global()->setProperty("SKELETON", se::Value(kstest::spine::writeJson(full)));
        global()->setProperty("ATLAS", se::Value(kstest::spine::atlasFor(full)));
        global()->setProperty("BARE", se::Value(BARE_SKELETON));
        // The index given to tex() is what the destroy callback later reports, so a test can tell
        // whose data went.
        run("function tex(index) { var t = new middleware.Texture2D();"
            " t.setRealTextureIndex(index); return t; }");
        // The callback captures the fixture, so TearDown() destroys the manager before the fixture
        // goes. A restart drops the manager together with its callback, which is why it is set
        // again along with the globals.
        spine::SkeletonDataMgr::getInstance()->setDestroyCallback(
            [this](int32_t index) { _destroyed.push_back(index); });
    }

    // The caches go before the data they play. releaseAll() runs twice, once for what is already
    // queued and once for what the base tear-down adds when it lets script objects go. The data
    // manager goes last, after those holds are given back.
    void TearDown() override {
        spine::SkeletonCacheMgr::destroyInstance();
        ks::PendingReleaseList::releaseAll();
        BindingTest::TearDown();
        ks::PendingReleaseList::releaseAll();
        spine::SkeletonDataMgr::destroyInstance();
    }

    static bool registered(const std::string& uuid) {
        return spine::SkeletonDataMgr::getInstance()->hasData(uuid);
    }

    std::vector<int32_t> _destroyed;
};

TEST_F(SpineDataScriptTest, AKnownUuidGivesItsSameObjectWithoutReadingTheRest) {
    // json() of the base class takes a function body with its own return, so d is local to this
    // call. The second initSkeletonData passes an object, a number and a string where the
    // skeleton, the atlas and the textures belong; with a known uuid they do not matter.
    EXPECT_EQ(json("var d = spine.initSkeletonData('hero', SKELETON, ATLAS,"
                   " {'skeleton.png': tex(2)}, 1);"
                   "return [d instanceof spine.SkeletonData, d.bones.length > 1,"
                   " spine.initSkeletonData('hero', {}, 7, 'bad', null) === d,"
                   " spine.retainSkeletonData('hero') === d];"),
              "[true,true,true,true]");
    EXPECT_TRUE(registered("hero"));
}

TEST_F(SpineDataScriptTest, SkeletonArgumentsThatGiveNoData) {
    // A ".skel" or ".bin" name is a file; anything else is JSON text, even an existing file's name.
    const std::filesystem::path dir = kstest::makeTempDir("spine-data-script");
    ASSERT_FALSE(dir.empty());
    const std::string existing = (dir / "hero.json").string();
    // The file holds a valid skeleton, so a null result for its path means that it was not opened
    // and the path itself was parsed as JSON.
    kstest::writeFile(existing, kstest::spine::writeJson(kstest::spine::fullSkeleton()));
    global()->setProperty("EXISTING", se::Value(existing));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing .skel", "'missing/hero.skel'"},       {"missing .bin", "'missing/hero.bin'"},
        {"existing file named as text", "EXISTING"},    {"not JSON", "'{bones'"},
        {"JSON without bones", "'{\"skeleton\": {}}'"}, {"empty", "''"},
    };
    for (const auto& [what, skeleton] : cases) {
        SCOPED_TRACE(what);
        std::vector<std::string> lines;
        {
            kstest::CapturedLog log;
            EXPECT_EQ(json("return [spine.initSkeletonData('u', " + skeleton +
                           ", ATLAS, {'skeleton.png': tex(1)}, 1)];"),
                      "[null]");
            lines = kstest::logLines(log.stop());
        }
        // Unreadable data is no argument fault: the call gives null and logs no binding error.
        EXPECT_FALSE(hasLine(lines, "jsb: ERROR")) << joined(lines);
        EXPECT_FALSE(registered("u"));
    }
    EXPECT_TRUE(_destroyed.empty());
    std::filesystem::remove_all(dir);
}

TEST_F(SpineDataScriptTest, PagesTakeTexturesUnderExactlyTheirNames) {
    run("var ta = tex(1), tb = tex(2), tc = tex(3);");
    // The script globals ta, tb and tc keep the textures alive, so these plain pointers stay good
    // to the end of the test.
    auto* a = native<ks::middleware::Texture2D>("ta");
    auto* b = native<ks::middleware::Texture2D>("tb");
    auto* c = native<ks::middleware::Texture2D>("tc");
    ASSERT_TRUE(a && b && c);
    const int32_t before = a->getRefCount();
    global()->setProperty("PAGES", se::Value(pagesAtlas({"a.png", "b.png", "sub/c.png"})));
    // 'c.png' must not match the page "sub/c.png": names are compared whole, not by their last
    // part. The number under 'other' does not fail the call, although a number as the sole texture
    // does in the fault list below.
    EXPECT_EQ(json("return spine.initSkeletonData('pages', BARE, PAGES,"
                   " {'a.png': ta, 'b.png': tb, 'c.png': tc, 'other': 5}, 1) instanceof"
                   " spine.SkeletonData;"),
              "true");
    // One reference each for the two matching pages, none for sub/c.png.
    EXPECT_EQ(a->getRefCount(), before + 1);
    EXPECT_EQ(b->getRefCount(), before + 1);
    EXPECT_EQ(c->getRefCount(), before);
}

TEST_F(SpineDataScriptTest, ArgumentFaultsLogTheirLinesAndRegisterNothing) {
    run("var t = tex(1);");
    struct Fault {
        const char* call;
        const char* function;
        const char* message;
    };
    // Entries with a null function are count errors, for which just the message is checked. In the
    // others a single argument is of the wrong kind, so the message shows which check refused the
    // call.
    const std::vector<Fault> faults = {
        {"spine.initSkeletonData('u', SKELETON, ATLAS, {})", nullptr,
         "wrong number of arguments: 4, was expecting 5"},
        {"spine.initSkeletonData({}, SKELETON, ATLAS, {}, 1)", "js_register_spine_initSkeletonData",
         "Invalid uuid content!"},
        {"spine.initSkeletonData('u', {}, ATLAS, {}, 1)", "js_register_spine_initSkeletonData",
         "Invalid json path!"},
        {"spine.initSkeletonData('u', SKELETON, [], {}, 1)", "js_register_spine_initSkeletonData",
         "Invalid atlas content!"},
        {"spine.initSkeletonData('u', SKELETON, ATLAS, {'skeleton.png': 3}, 1)",
         "js_register_spine_initSkeletonData", "Invalid textures!"},
        {"spine.initSkeletonData('u', SKELETON, ATLAS, 5, 1)", "js_register_spine_initSkeletonData",
         "Invalid textures!"},
        // Only middleware textures: another runtime object or a plain object is no texture.
        {"spine.initSkeletonData('u', SKELETON, ATLAS, {'skeleton.png': new spine.Skin('s')}, 1)",
         "js_register_spine_initSkeletonData", "Invalid textures!"},
        {"spine.initSkeletonData('u', SKELETON, ATLAS, {'skeleton.png': {}}, 1)",
         "js_register_spine_initSkeletonData", "Invalid textures!"},
        {"spine.initSkeletonData('u', SKELETON, ATLAS, {'skeleton.png': null}, 1)",
         "js_register_spine_initSkeletonData", "Invalid textures!"},
        {"spine.retainSkeletonData()", nullptr, "wrong number of arguments: 0, was expecting 1"},
        {"spine.disposeSkeletonData()", nullptr, "wrong number of arguments: 0, was expecting 1"},
        {"spine.disposeSkeletonData({})", "js_register_spine_disposeSkeletonData",
         "Invalid uuid content!"},
        {"spine.initSkeletonRenderer(1, 2, 3)", nullptr,
         "wrong number of arguments: 3, was expecting 2"},
        {"spine.initSkeletonRenderer(t, 'u')", "js_register_spine_initSkeletonRenderer",
         "Converting SpineRenderer failed!"},
        {"spine.initSkeletonRenderer({}, 'u')", "js_register_spine_initSkeletonRenderer",
         "Converting SpineRenderer failed!"},
        {"spine.initSkeletonRenderer(3, 'u')", "js_register_spine_initSkeletonRenderer",
         "Converting SpineRenderer failed!"},
        {"spine.initSkeletonRenderer(undefined, 'u')", "js_register_spine_initSkeletonRenderer",
         "Converting SpineRenderer failed!"},
        {"spine.initSkeletonRenderer(null, 'u')", "js_register_spine_initSkeletonRenderer",
         "Converting SpineRenderer failed!"},
        {"spine.initSkeletonRenderer(new spine.SkeletonRenderer(), {})",
         "js_register_spine_initSkeletonRenderer", "Invalid uuid content!"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.call);
        const auto lines = logOf(std::string("try { ") + f.call + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, f.message)) << joined(lines);
        if (f.function != nullptr) {
            EXPECT_TRUE(hasLine(lines, std::string("jsb: ERROR: File "))) << joined(lines);
            EXPECT_TRUE(hasLine(lines, std::string("Function: ") + f.function)) << joined(lines);
        }
        EXPECT_FALSE(registered("u"));
    }
}

// The retain calls do not have to be matched: one dispose unlists the data and destroys it.
// Disposing the unknown uuid 'never' does nothing.
TEST_F(SpineDataScriptTest, DisposeTellsTheTextureIndexesInTheMapsOrder) {
    // Keys given out of order: the map reads a.png, b.png, c.png.
    EXPECT_EQ(json("var d = spine.initSkeletonData('three', BARE, ATLAS,"
                   " {'c.png': tex(5), 'a.png': tex(7), 'b.png': tex(3)}, 1);"
                   "spine.retainSkeletonData('three'); spine.retainSkeletonData('three');"
                   "spine.disposeSkeletonData('three'); spine.disposeSkeletonData('never');"
                   "return [d instanceof spine.SkeletonData, spine.retainSkeletonData('three')];"),
              "[true,null]");
    // The keys were written as c (5), a (7), b (3) and come back sorted: a 7, b 3, c 5. None of
    // them names the atlas page "skeleton.png", so indexes are reported even for textures that no
    // page took.
    EXPECT_THAT(_destroyed, testing::ElementsAre(7, 3, 5));
    EXPECT_FALSE(registered("three"));
}

TEST_F(SpineDataScriptTest, ARendererBindsToSharedDataAndHoldsItPastDisposal) {
    run("spine.initSkeletonData('hero', SKELETON, ATLAS, {'skeleton.png': tex(4)}, 1);"
        "var r = new spine.SkeletonRenderer(); spine.initSkeletonRenderer(r, 'hero');"
        "var idle = new spine.SkeletonRenderer(); spine.initSkeletonRenderer(idle, 'nobody');");
    auto* renderer = native<spine::SkeletonRenderer>("r");
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(renderer->getSkeleton(), nullptr);
    EXPECT_EQ(renderer->getSkeleton()->getData(),
              spine::SkeletonDataMgr::getInstance()->getData("hero"));
    EXPECT_EQ(native<spine::SkeletonRenderer>("idle")->getSkeleton(), nullptr);

    // Unlisted at once; the data goes (and the callback runs) when the renderer lets go.
    run("spine.disposeSkeletonData('hero');");
    EXPECT_FALSE(registered("hero"));
    EXPECT_TRUE(_destroyed.empty());
    EXPECT_EQ(json("return [spine.retainSkeletonData('hero')];"), "[null]");
    // Posing reads the bone data again, which works because the renderer's hold keeps the data
    // alive after disposal.
    renderer->getSkeleton()->updateWorldTransform();
}

TEST_F(SpineDataScriptTest, ARestartDropsTheRegistryWithoutTheCallback) {
    run("spine.initSkeletonData('hero', SKELETON, ATLAS, {'skeleton.png': tex(4)}, 1);"
        "var r = new spine.SkeletonRenderer(); spine.initSkeletonRenderer(r, 'hero');");
    ASSERT_TRUE(registered("hero"));
    kstest::engine()->cleanup();
    // Asks without creating: getInstance() would bring up a new manager and hide that the old one
    // went with the engine.
    EXPECT_EQ(spine::SkeletonDataMgr::getInstanceIfExists(), nullptr);
    EXPECT_TRUE(_destroyed.empty());
    se::ClassTypeRegistry::clear();
    // The registry is emptied and the callbacks are added before start(), which runs them to
    // register the classes anew.
    for (auto callback : _registerCallbacks) kstest::engine()->addRegisterCallback(callback);
    ASSERT_TRUE(kstest::engine()->start());
    EXPECT_EQ(json("return [spine.retainSkeletonData('hero')];"), "[null]");
}

TEST_F(SpineDataScriptTest, ScriptMadeSkeletonsAndMixTablesHoldRegisteredData) {
    // With the uuid disposed and D cleared, the holds of sk and mixes are what keeps the data. The
    // mix time is stored as a float, so 0.2 reads back below as 0.20000000298023224.
    run("var D = spine.initSkeletonData('hero', SKELETON, ATLAS, {'skeleton.png': tex(4)}, 1);"
        "var sk = new spine.Skeleton(D); var mixes = new spine.AnimationStateData(D);"
        "mixes.setMixWith('walk', 'idle', 0.2); spine.disposeSkeletonData('hero'); D = null;");
    EXPECT_FALSE(registered("hero"));
    collectGarbage();
    EXPECT_TRUE(_destroyed.empty());
    // Both still read the data they were built on.
    EXPECT_EQ(json("sk.setToSetupPose(); sk.updateWorldTransform();"
                   "return [sk.findBone('arm') !== null, mixes.getMix("
                   "sk.data.findAnimation('walk'), sk.data.findAnimation('idle'))];"),
              "[true,0.20000000298023224]");
    // The holders go one at a time: the data must outlast the skeleton while the mix table still
    // refers to it, and index 4 is reported after the second holder has gone.
    run("sk = null;");
    collectGarbage();
    // A collection may just queue the release, and releaseAll() carries it out, so the check after
    // it sees the final state.
    ks::PendingReleaseList::releaseAll();
    EXPECT_TRUE(_destroyed.empty());
    run("mixes = null;");
    collectGarbage();
    ks::PendingReleaseList::releaseAll();
    EXPECT_THAT(_destroyed, testing::ElementsAre(4));

    // Data registered again under its key: a collected skeleton gave its hold back.
    run("var again = spine.initSkeletonData('hero', BARE, ATLAS, {'skeleton.png': tex(6)}, 1);"
        "var held = new spine.Skeleton(again); held = null;");
    collectGarbage();
    ks::PendingReleaseList::releaseAll();
    // again is still a script global, yet one dispose destroys the data and reports 6: the data's
    // own script object is no hold, and the collected skeleton's hold was given back.
    run("spine.disposeSkeletonData('hero');");
    EXPECT_THAT(_destroyed, testing::ElementsAre(4, 6));
}

// A restart while a bound animation plays and a shared cache animation runs on the same data:
// the animations, the cache registry's cache and the data go in that order (AddressSanitizer
// finds a skeleton or a track outliving its data).
TEST_F(SpineDataScriptTest, ARestartWithPlayingAndSharedCacheAnimationsLetsGoInOrder) {
    // The second round needs what the first one leaves behind: an engine started again, with
    // defineScriptGlobals() having restored the texts, tex() and the destroy callback.
    for (const bool disposedFirst : {false, true}) {
        SCOPED_TRACE(disposedFirst ? "data disposed while playing" : "data listed");
        // The bound animation and the cached one run for five frames of 1/60 s, about 0.08 s, so
        // both are busy with a looping track when the engine goes.
        run("spine.initSkeletonData('hero', SKELETON, ATLAS, {'skeleton.png': tex(4)}, 1);"
            "var anim = new spine.SkeletonAnimation(); spine.initSkeletonRenderer(anim, 'hero');"
            "var ends = []; anim.setDisposeListener(function (e) { ends.push(e.animation.name); });"
            "anim.setAnimation(0, 'walk', true);"
            "var cached = new spine.SkeletonCacheAnimation('hero', true);"
            "cached.setAnimation('walk', true);"
            "for (var i = 0; i < 5; ++i) { anim.update(1 / 60); cached.update(1 / 60); }");
        // Without this check, the null after cleanup could merely mean that no shared cache was
        // ever made.
        ASSERT_NE(spine::SkeletonCacheMgr::getInstanceIfExists(), nullptr);
        // After disposal the data is off the list and lives through its users alone, so their end,
        // and not the manager's, has to free it.
        if (disposedFirst) run("spine.disposeSkeletonData('hero');");
        kstest::engine()->cleanup();
        EXPECT_EQ(spine::SkeletonDataMgr::getInstanceIfExists(), nullptr);
        EXPECT_EQ(spine::SkeletonCacheMgr::getInstanceIfExists(), nullptr);
        EXPECT_TRUE(_destroyed.empty());
        se::ClassTypeRegistry::clear();
        for (auto callback : _registerCallbacks) kstest::engine()->addRegisterCallback(callback);
        ASSERT_TRUE(kstest::engine()->start());
        defineScriptGlobals();
        EXPECT_EQ(json("return [spine.retainSkeletonData('hero')];"), "[null]");
    }
}

// ---- prototype functions, on a posed skeleton SK of the registered data

class SpinePrototypeScriptTest : public SpineDataScriptTest {
protected:
    void SetUp() override {
        SpineDataScriptTest::SetUp();
        // updateWorldTransform() gives the bones their world values, so the native and the script
        // calls in the tests start from the same posed state.
        run("var D = spine.initSkeletonData('hero', SKELETON, ATLAS, {'skeleton.png': tex(4)}, 1);"
            "var SK = new spine.Skeleton(D); SK.updateWorldTransform();"
            "var ARM = SK.findSlot('armSlot'), BODY = SK.findSlot('body');");
        _skeleton = native<spine::Skeleton>("SK");
        ASSERT_NE(_skeleton, nullptr);
    }

    // Element i of a script array or typed array, as a double (NaN for a hole).
    static double element(const char* array, size_t i) {
        se::Value value = run(std::string(array) + "[" + std::to_string(i) + "]");
        // NaN equals nothing, so a missing element fails a comparison instead of passing as 0.
        return value.isNumber() ? value.toDouble() : std::nan("");
    }

    // Borrowed from the script object in the global SK; valid as long as that global stays set.
    spine::Skeleton* _skeleton = nullptr;
};

TEST_F(SpinePrototypeScriptTest, WorldVerticesLandWhereOffsetAndStrideSay) {
    spine::Slot* arm = _skeleton->findSlot("armSlot");
    auto* mesh = static_cast<spine::VertexAttachment*>(arm->getAttachment());
    ASSERT_EQ(mesh->getWorldVerticesLength(), 8U);
    float expected[8] = {};
    // The runtime takes the count before the array; the script function takes the array before the
    // count.
    mesh->computeWorldVertices(*arm, 0, 8, expected, 0, 2);

    run("var typed = new Float32Array(8);"
        "ARM.getAttachment().computeWorldVertices(ARM, 0, typed, 8, 0, 2);"
        "var plain = []; ARM.getAttachment().computeWorldVertices(ARM, 0, plain, 8, 2, 4);");
    for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(float(element("typed", i)), expected[i]) << i;
    EXPECT_EQ(json("return plain.length;"), "16");
    // With offset 2 and stride 4, vertex n lands at 2 + 4n and the index after it: 2 and 3, then 6
    // and 7, up to 14 and 15. That is what makes the plain array grow to 16.
    const size_t landed[8] = {2, 3, 6, 7, 10, 11, 14, 15};
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(float(element("plain", landed[k])), expected[k]) << landed[k];
    }
    // The gaps stay real holes, for which "in" is false; filling them with zeros or undefined
    // would fail here.
    EXPECT_EQ(json("return [0, 1, 4, 5, 8, 9, 12, 13].filter((i) => i in plain);"), "[]");

    spine::Slot* body = _skeleton->findSlot("body");
    float corners[8] = {};
    static_cast<spine::RegionAttachment*>(body->getAttachment())
        ->computeWorldVertices(body->getBone(), corners, 0, 2);
    run("var region = []; BODY.getAttachment().computeWorldVertices(BODY.bone, region, 0, 2);");
    EXPECT_EQ(json("return region.map((v) => typeof v);"),
              "[\"number\",\"number\",\"number\",\"number\",\"number\",\"number\","
              "\"number\",\"number\"]");
    for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(float(element("region", i)), corners[i]) << i;
}

TEST_F(SpinePrototypeScriptTest, WritesOutsideTheArrayOrTheVerticesFailAndWriteNothing) {
    // 8 values at stride 2 need 8 floats and out has 6; 4 values at offset 1 and stride 4 fill 1,
    // 2, 5 and 6, so 7 floats are needed; 8 values from 2 on reach 10, past the mesh's 8. Huge
    // offsets and strides must not wrap into something that fits: 2 ** 32 cut to 32 bits would
    // look like offset 0. A plain array can grow, and still that offset is refused.
    const std::vector<std::string> calls = {
        "ARM.getAttachment().computeWorldVertices(ARM, 0, out, 8, 0, 2)",  // 6 floats only
        "ARM.getAttachment().computeWorldVertices(ARM, 0, out, 4, 1, 4)",  // ends at 7
        "ARM.getAttachment().computeWorldVertices(ARM, 2, out, 8, 0, 2)",  // past the vertices
        "ARM.getAttachment().computeWorldVertices(ARM, 0, out, 2, -1, 2)", // negative offset
        "ARM.getAttachment().computeWorldVertices(ARM, 0, out, 2, 0, 2 ** 60)",
        "ARM.getAttachment().computeWorldVertices(ARM, 0, out, 2, 2 ** 53, 2 ** 53)",
        "ARM.getAttachment().computeWorldVertices(undefined, 0, out, 2, 0, 2)",
        "ARM.getAttachment().computeWorldVertices(BODY.bone, 0, out, 2, 0, 2)",
        "BODY.getAttachment().computeWorldVertices(BODY.bone, out, 0, 2)", // 8 floats needed
        "BODY.getAttachment().computeWorldVertices(ARM, out, 0, 2)",
        "BODY.getAttachment().computeWorldVertices(BODY.bone, [], 2 ** 32, 2)",
    };
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        run("var out = new Float32Array(6);");
        const auto lines = logOf("try { " + call + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
        // JSON.stringify prints a typed array as an object with index keys, hence Array.from().
        EXPECT_EQ(json("return Array.from(out);"), "[0,0,0,0,0,0]");
    }
}

TEST_F(SpinePrototypeScriptTest, BoundsBonesPointsAndEffects) {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    spine::Vector<float> vertices;
    _skeleton->getBounds(x, y, width, height, vertices);
    run("var at = {}, size = {}, buffer = [];  SK.getBounds(at, size, buffer);"
        "var untouched = {}; SK.getBounds({}, untouched, 5);");
    EXPECT_FLOAT_EQ(float(run("at.x").toDouble()), x);
    EXPECT_FLOAT_EQ(float(run("at.y").toDouble()), y);
    EXPECT_FLOAT_EQ(float(run("size.x").toDouble()), width);
    EXPECT_FLOAT_EQ(float(run("size.y").toDouble()), height);
    EXPECT_EQ(run("buffer.length").toDouble(), double(vertices.size()));
    // Width and height come back as size.x and size.y, in the manner of a point; no width or
    // height property is added.
    EXPECT_EQ(json("return 'width' in size || 'height' in size;"), "false");

    spine::Bone* arm = _skeleton->findBone("arm");
    float wx = 0;
    float wy = 0;
    // The native calls write through references, while the script functions return a new object
    // that has just x and y.
    arm->localToWorld(1, 2, wx, wy);
    float lx = 0;
    float ly = 0;
    arm->worldToLocal(1, 2, lx, ly);
    run("var bone = SK.findBone('arm'); var w = bone.localToWorld({x: 1, y: 2});"
        "var l = bone.worldToLocal({x: 1, y: 2});");
    EXPECT_EQ(json("return [Object.keys(w), Object.keys(l)];"), "[[\"x\",\"y\"],[\"x\",\"y\"]]");
    EXPECT_FLOAT_EQ(float(run("w.x").toDouble()), wx);
    EXPECT_FLOAT_EQ(float(run("w.y").toDouble()), wy);
    EXPECT_FLOAT_EQ(float(run("l.x").toDouble()), lx);
    EXPECT_FLOAT_EQ(float(run("l.y").toDouble()), ly);
    for (const char* call : {"bone.worldToLocal(5)", "bone.localToWorld(5)"}) {
        const auto lines = logOf(std::string("try { ") + call + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << call << joined(lines);
    }

    spine::Slot* hand = _skeleton->findSlot("handSlot");
    float px = 0;
    float py = 0;
    static_cast<spine::PointAttachment*>(hand->getAttachment())
        ->computeWorldPosition(hand->getBone(), px, py);
    run("var hand = SK.findSlot('handSlot');"
        "var p = hand.getAttachment().computeWorldPosition(hand.bone);");
    EXPECT_FLOAT_EQ(float(run("p.x").toDouble()), px);
    EXPECT_FLOAT_EQ(float(run("p.y").toDouble()), py);

    // The point's own coordinates go through the effect.
    spine::PowInterpolation pow(2);
    spine::SwirlVertexEffect swirl(100, pow);
    // Centre and angle are set before begin(), and both sides follow the same order, so the two
    // results can be compared. Unlike localToWorld(), transform() changes the point it is given.
    swirl.setCenterX(3);
    swirl.setCenterY(4);
    swirl.setAngle(45);
    swirl.begin(*_skeleton);
    float sx = 10;
    float sy = 20;
    swirl.transform(sx, sy);
    swirl.end();
    run("var swirl = new spine.SwirlEffect(100, new spine.PowInterpolation(2));"
        "swirl.centerX = 3; swirl.centerY = 4; swirl.angle = 45; swirl.begin(SK);"
        "var q = {x: 10, y: 20}; swirl.transform(q); swirl.end();");
    EXPECT_FLOAT_EQ(float(run("q.x").toDouble()), sx);
    EXPECT_FLOAT_EQ(float(run("q.y").toDouble()), sy);
    // JitterEffect moves points by random amounts; ranges of 0 make that amount 0, so the outcome
    // can be compared.
    EXPECT_EQ(json("var j = new spine.JitterEffect(0, 0); var r = {x: 10, y: 20};"
                   "j.transform(r); return [r.x, r.y];"),
              "[10,20]");
}

TEST_F(SpinePrototypeScriptTest, SkinEntriesAndSlotAttachments) {
    spine::Skin* skin = _skeleton->getData()->getDefaultSkin();
    ASSERT_NE(skin, nullptr);
    const size_t slot = 1;
    std::vector<std::string> names;
    for (auto walk = skin->getAttachments(); walk.hasNext();) {
        spine::Skin::AttachmentMap::Entry& entry = walk.next();
        if (entry._slotIndex == slot) names.emplace_back(entry._name.buffer());
    }
    ASSERT_GE(names.size(), 1U);
    // At most four names, so that the fifth element of the array below is left over and can show
    // that the function overwrites from the front without clearing the rest.
    ASSERT_LE(names.size(), 4U);
    run("var into = ['a', 'b', 'c', 'd', 'e']; D.defaultSkin.getAttachmentsForSlot(1, into);");
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(run("into[" + std::to_string(i) + "].name").toString(), names[i]);
        EXPECT_EQ(run("into[" + std::to_string(i) + "].slotIndex").toDouble(), 1.0);
    }
    EXPECT_EQ(run("into[4]").toString(), "e");
    const auto lines = logOf("try { D.defaultSkin.getAttachmentsForSlot(1, 3); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Function: js_Skin_findAttachmentsForSlot")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);

    EXPECT_EQ(json("return D.defaultSkin.getAttachments().length;"), std::to_string([&] {
                  size_t n = 0;
                  for (auto walk = skin->getAttachments(); walk.hasNext(); walk.next()) ++n;
                  return n;
              }()));
    EXPECT_EQ(json("return new spine.Skin('empty').getAttachments();"), "[]");
    const auto countLines =
        logOf("try { new spine.Skin('empty').getAttachments(1); } catch (e) {}");
    EXPECT_TRUE(hasLine(countLines, "wrong number of arguments: 1, was expecting 0"))
        << joined(countLines);

    // keep holds the script object, so the attachment stays alive while the slot has none and can
    // be put back as the same object at the end.
    run("var keep = BODY.getAttachment(); BODY.setAttachment(null);");
    EXPECT_EQ(_skeleton->findSlot("body")->getAttachment(), nullptr);
    std::vector<std::string> failed;
    {
        kstest::CapturedLog log;
        // An empty slot counts as a failed call here: it logs "Failed to invoke", and the JSON
        // text [null] stands for null and undefined alike.
        EXPECT_EQ(json("return [BODY.getAttachment()];"), "[null]");
        failed = kstest::logLines(log.stop());
    }
    EXPECT_TRUE(hasLine(failed, "Failed to invoke")) << joined(failed);
    EXPECT_TRUE(hasLine(failed, "js_spine_Slot_getAttachment")) << joined(failed);
    run("BODY.setAttachment(keep);");
    EXPECT_EQ(json("return BODY.getAttachment() === keep;"), "true");
}

// Object.create() gives an object that has the prototype's functions but went through no
// constructor, so it has no native part. The other arguments are of the right kind, so the missing
// native object is what stops the call.
TEST_F(SpinePrototypeScriptTest, OnAWrapperOfNothingEveryFunctionGivesUndefinedSilently) {
    const std::vector<std::string> calls = {
        "Object.create(spine.VertexAttachment.prototype).computeWorldVertices(ARM, 0, [], 2, 0, 2)",
        "Object.create(spine.RegionAttachment.prototype).computeWorldVertices(BODY.bone, [], 0, 2)",
        "Object.create(spine.Skeleton.prototype).getBounds({}, {}, [])",
        "Object.create(spine.Skin.prototype).getAttachmentsForSlot(0, [])",
        "Object.create(spine.Skin.prototype).getAttachments()",
        "Object.create(spine.Bone.prototype).worldToLocal({x: 1, y: 1})",
        "Object.create(spine.Bone.prototype).localToWorld({x: 1, y: 1})",
        "Object.create(spine.PointAttachment.prototype).computeWorldPosition(BODY.bone)",
        "Object.create(spine.SwirlEffect.prototype).transform({x: 1, y: 1})",
        "Object.create(spine.JitterEffect.prototype).transform({x: 1, y: 1})",
        "Object.create(spine.Slot.prototype).setAttachment(null)",
        "Object.create(spine.Slot.prototype).getAttachment()",
    };
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        std::vector<std::string> lines;
        {
            kstest::CapturedLog log;
            // An undefined result prints as null inside an array. The log must be empty as well,
            // which sets a missing native object apart from a refused argument.
            EXPECT_EQ(json("return [" + call + "];"), "[null]");
            lines = kstest::logLines(log.stop());
        }
        EXPECT_TRUE(lines.empty()) << joined(lines);
    }
}

} // namespace spine_data_script_test
