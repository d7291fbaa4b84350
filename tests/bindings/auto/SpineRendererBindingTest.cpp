#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_2d_auto.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/jswrapper/ClassTypeRegistry.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"
#include "kestrel/editor-support/spine-glue/SkeletonAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCache.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheAnimation.h"
#include "kestrel/editor-support/spine-glue/SkeletonCacheMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonDataMgr.h"
#include "kestrel/editor-support/spine-glue/SkeletonRenderer.h"
#include "kestrel/editor-support/spine-glue/VertexEffectDelegate.h"
#include "kestrel/editor-support/spine/AnimationStateData.h"
#include "kestrel/editor-support/spine/Atlas.h"
#include "kestrel/editor-support/spine/AtlasAttachmentLoader.h"
#include "kestrel/editor-support/spine/Skeleton.h"
#include "kestrel/editor-support/spine/SkeletonBinary.h"
#include "kestrel/editor-support/spine/SkeletonData.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/platform/apple/FileUtilsApple.h"
#include "kestrel/render-2d/RenderEntity.h"
#include "tests/support/TempDir.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"
#include "tests/support/spine/BinaryWriter.h"
#include "tests/support/spine/JsonWriter.h"
#include "tests/support/spine/SkeletonFixtures.h"
#include "tests/support/spine/TexturedRig.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The classes that show a skeleton, from script: renderer, animation, the skeleton-data registry,
// cache animation and the cache registry. Scripts see the full test skeleton's data as DATA (a
// borrowed wrapper); the registry holds the two-region rig under "rig" (texture indices 3, 1).

namespace spine_renderer_binding_test {

using kstest::BindingTest;

class SpineRendererBindingTest : public BindingTest {
protected:
    SpineRendererBindingTest()
        : _atlasText(kstest::spine::atlasFor(kstest::spine::fullSkeleton())),
          _atlas(_atlasText.data(), int(_atlasText.size()), "", nullptr),
          _loader(&_atlas) {
        _registerCallbacks = {register_all_spine, register_all_spine_manual};
        spine::SkeletonBinary reader(&_loader);
        std::vector<uint8_t> bytes = kstest::spine::writeBinary(kstest::spine::fullSkeleton());
        _data.reset(reader.readSkeletonData(bytes.data(), int(bytes.size())));
    }

    void SetUp() override {
        BindingTest::SetUp();
        ASSERT_NE(_data, nullptr);
        kstest::spine::registerRig("rig", {{1}, {2}}, {3, 1});
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(_data.get(), &value));
        global()->setProperty("DATA", value);
    }

    void TearDown() override {
        tearDownSpine([this] { BindingTest::TearDown(); });
    }

public:
    // Renderers and caches write their script arrays as they go, so every one goes while the
    // engine runs: the cache registry's first, then the scripts' at clean-up; the data registry
    // (which the renderers held entries of) last.
    template <typename Cleanup>
    static void tearDownSpine(Cleanup cleanup) {
        spine::SkeletonAnimation::setGlobalTimeScale(1);
        spine::SkeletonCacheMgr::destroyInstance();
        ks::PendingReleaseList::releaseAll();
        cleanup();
        ks::PendingReleaseList::releaseAll();
        spine::SkeletonDataMgr::destroyInstance();
    }

protected:
    static double number(const std::string& code) { return run(code).toDouble(); }
    static bool truth(const std::string& code) { return run(code).toBoolean(); }
    // The conversion lines naming `function`.
    static void expectConversionLines(const std::vector<std::string>& lines,
                                      const std::string& function) {
        EXPECT_TRUE(hasLine(lines, "Function: " + function)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    }
    template <typename T>
    static void* blockOf(T* native) {
        return dynamic_cast<void*>(native);
    }

    std::string _atlasText;
    spine::Atlas _atlas;
    spine::AtlasAttachmentLoader _loader;
    std::unique_ptr<spine::SkeletonData> _data;
};

// ---- construction and ownership

TEST_F(SpineRendererBindingTest, ConstructorsChooseByArgumentCount) {
    run("var sk = new spine.Skeleton(DATA);");
    expectCases({
        {"var r = new spine.SkeletonRenderer(); return [r.getSkeleton(), "
         "r.getSharedBufferOffset()];",
         "[null,null]"},
        {"var r = new spine.SkeletonRenderer(sk); var a = r.getSharedBufferOffset();"
         "return [r.getSkeleton() === sk, a instanceof Uint32Array, a.byteLength,"
         " a === r.getSharedBufferOffset()];",
         "[true,true,8,true]"},
        {"var r = new spine.SkeletonRenderer(sk, false, false);"
         "return [r.getSkeleton() === sk, r.getSharedBufferOffset().byteLength];",
         "[true,8]"},
        // Arguments ignored; nothing bound, and an unbound animation plays nothing, silently.
        {"var a = new spine.SkeletonAnimation(1, 2, 3);"
         "return [a.getState(), a.getCurrent(), a.setAnimation(0, 'x', false), a.getSkeleton()];",
         "[null,null,null,null]"},
    });
    EXPECT_TRUE(logOf("new spine.SkeletonAnimation(1, 2, 3).setAnimation(0, 'x', false)").empty());

    const auto lines =
        logOf("try { new spine.SkeletonRenderer(sk, false, false, false, 5); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of SkeletonRenderer"))
        << joined(lines);

    // One script object, one reference.
    run("var owned = new spine.SkeletonRenderer(new spine.Skeleton(DATA), true);"
        "var anim = new spine.SkeletonAnimation();");
    EXPECT_EQ(native<spine::SkeletonRenderer>("owned")->getRefCount(), 1);
    EXPECT_EQ(native<spine::SkeletonAnimation>("anim")->getRefCount(), 1);
}

TEST_F(SpineRendererBindingTest, ARendererForgetsABorrowedSkeletonWhenItIsFreed) {
    // The two script objects may be collected together, in either order: the renderer, whose
    // teardown reads its skeleton, holds itself until the skeleton goes, then forgets it.
    run("var sk = new spine.Skeleton(DATA); var r = new spine.SkeletonRenderer(sk);"
        "var late = new spine.SkeletonRenderer(); late.initWithSkeleton(new spine.Skeleton(DATA));"
        "var pair = [new spine.SkeletonRenderer(new spine.Skeleton(DATA), false)];");
    auto* renderer = native<spine::SkeletonRenderer>("r");
    auto* lateRenderer = native<spine::SkeletonRenderer>("late");
    ASSERT_TRUE(renderer != nullptr && lateRenderer != nullptr);
    EXPECT_EQ(renderer->getRefCount(), 2);
    renderer->addRef();
    lateRenderer->addRef();
    run("sk = r = late = pair = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(renderer->getSkeleton(), nullptr);
    EXPECT_EQ(lateRenderer->getSkeleton(), nullptr);
    EXPECT_EQ(renderer->getRefCount(), 1);
    EXPECT_EQ(lateRenderer->getRefCount(), 1);
    renderer->update(0.1F);
    EXPECT_EQ(renderer->getBoundingBox(), ks::Rect(0, 0, 0, 0));
    renderer->release();
    lateRenderer->release();
}

TEST_F(SpineRendererBindingTest, CreatorsReadTheFilesWithScaleOneUnlessGiven) {
    const std::filesystem::path dir = kstest::makeTempDir("spine-renderer-binding");
    ASSERT_FALSE(dir.empty());
    ks::FileUtilsApple files;
    const kstest::spine::SkeletonDesc description = kstest::spine::fullSkeleton();
    const std::vector<uint8_t> bytes = kstest::spine::writeBinary(description);
    kstest::writeFile(dir / "hero.skel", std::string(bytes.begin(), bytes.end()));
    kstest::writeFile(dir / "hero.json", kstest::spine::writeJson(description));
    // create reads JSON whatever the extension.
    kstest::writeFile(dir / "json.skel", kstest::spine::writeJson(description));
    kstest::writeFile(dir / "hero.atlas", _atlasText);
    run("var DIR = '" + dir.string() + "/';");

    run("var b1 = spine.SkeletonAnimation.createWithBinaryFile(DIR + 'hero.skel', DIR + "
        "'hero.atlas');"
        "var b2 = spine.SkeletonAnimation.createWithBinaryFile(DIR + 'hero.skel', DIR + "
        "'hero.atlas', 2);"
        "var j1 = spine.SkeletonAnimation.createWithJsonFile(DIR + 'hero.json', DIR + "
        "'hero.atlas');"
        "var r1 = spine.SkeletonRenderer.create(DIR + 'json.skel', DIR + 'hero.atlas');"
        "var r2 = spine.SkeletonRenderer.create(DIR + 'json.skel', DIR + 'hero.atlas', 0.5);");
    EXPECT_FLOAT_EQ(static_cast<float>(number("b1.findBone('hip').data.x")), 1.5F);
    EXPECT_FLOAT_EQ(static_cast<float>(number("b2.findBone('hip').data.x")), 3);
    EXPECT_FLOAT_EQ(static_cast<float>(number("j1.findBone('hip').data.x")), 1.5F);
    EXPECT_FLOAT_EQ(static_cast<float>(number("r1.findBone('hip').data.x")), 1.5F);
    EXPECT_FLOAT_EQ(static_cast<float>(number("r2.findBone('hip').data.x")), 0.75F);
    EXPECT_TRUE(
        truth("b1 instanceof spine.SkeletonAnimation && b1.getState() !== null &&"
              "r1 instanceof spine.SkeletonRenderer && !(r1 instanceof "
              "spine.SkeletonAnimation)"));
    // The returned object owns the native one.
    EXPECT_EQ(native<spine::SkeletonAnimation>("b1")->getRefCount(), 1);
    EXPECT_EQ(native<spine::SkeletonRenderer>("r1")->getRefCount(), 1);

    for (const char* creator :
         {"spine.SkeletonRenderer.create", "spine.SkeletonAnimation.createWithJsonFile",
          "spine.SkeletonAnimation.createWithBinaryFile"}) {
        SCOPED_TRACE(creator);
        const auto lines = logOf(std::string("try { ") + creator + "('a'); } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
        EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    }
    run("b1 = b2 = j1 = r1 = r2 = null;");
    collectGarbage();
    std::filesystem::remove_all(dir);
}

TEST_F(SpineRendererBindingTest, OwnershipFlagsTakeOverOnlyWhatAScriptOwns) {
    // A true flag takes the skeleton over from its script owner; the wrapper stays, borrowed,
    // and is detached when the renderer deletes the skeleton.
    run("var sk = new spine.Skeleton(DATA); var r = new spine.SkeletonRenderer(sk, true);");
    auto* skeleton = native<spine::Skeleton>("sk");
    ASSERT_NE(skeleton, nullptr);
    EXPECT_FALSE(jsb_spine::isScriptOwned(blockOf(skeleton)));
    EXPECT_TRUE(truth("r.getSkeleton() === sk"));
    run("r = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(json("return sk.getRootBone();"), "undefined");

    // Objects another owner holds are refused, with the lines, and nothing is stored.
    run("var keeper = new spine.SkeletonRenderer(new spine.Skeleton(DATA), true);"
        "var byKey = new spine.SkeletonRenderer(); byKey.initWithUUID('rig');"
        "var target = new spine.SkeletonRenderer();");
    struct Refusal {
        const char* code;
        const char* function;
    };
    const Refusal refusals[] = {
        // Data the engine owns (DATA is borrowed).
        {"new spine.SkeletonRenderer(new spine.Skeleton(DATA), false, true)",
         "js_new_spine_SkeletonRenderer__SWIG_3"},
        // A skeleton another renderer owns already.
        {"new spine.SkeletonRenderer(keeper.getSkeleton(), true, false, false)",
         "js_new_spine_SkeletonRenderer__SWIG_4"},
        // A skeleton on registry data: neither it nor its data belongs to a script.
        {"target.initWithSkeleton(byKey.getSkeleton(), true)",
         "js_spine_SkeletonRenderer_initWithSkeleton__SWIG_2"},
        {"target.initWithSkeleton(new spine.Skeleton(byKey.getSkeleton().data), false, true)",
         "js_spine_SkeletonRenderer_initWithSkeleton__SWIG_1"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.code);
        const auto lines = logOf(std::string("try { ") + refusal.code + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, "that another owner holds")) << joined(lines);
        expectConversionLines(lines, refusal.function);
    }
    EXPECT_EQ(json("return target.getSkeleton();"), "null");
    EXPECT_TRUE(truth("keeper.getSkeleton().getRootBone() !== undefined"));

    // A script-owned skeleton given to initWithSkeleton is taken over and kept alive by the
    // renderer's script object.
    run("target.initWithSkeleton(new spine.Skeleton(DATA), true);"
        "var shared = new spine.SkeletonRenderer(); shared.initWithSkeleton(new "
        "spine.Skeleton(DATA));");
    EXPECT_FALSE(
        jsb_spine::isScriptOwned(blockOf(native<spine::Skeleton>("target.getSkeleton()"))));
    EXPECT_TRUE(jsb_spine::isScriptOwned(blockOf(native<spine::Skeleton>("shared.getSkeleton()"))));
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(json("return [target.getSkeleton().data.name === DATA.name,"
                   " shared.getSkeleton().getRootBone().data.name];"),
              R"([true,"root"])");

    // The state data given to an animation lives as long as the animation's script object.
    run("var anim = new spine.SkeletonAnimation(); anim.initWithSkeleton(new "
        "spine.Skeleton(DATA));"
        "anim.setAnimationStateData(new spine.AnimationStateData(DATA));"
        "anim.getState().data.setMixWith('walk', 'idle', 0.25);");
    collectGarbage();
    collectGarbage();
    EXPECT_FLOAT_EQ(
        static_cast<float>(number("anim.getState().data.getMix(anim.findAnimation('walk'),"
                                  " anim.findAnimation('idle'))")),
        0.25F);
    run("anim.setAnimation(0, 'walk', true); anim.update(0.1);");
}

// ---- renderer members

TEST_F(SpineRendererBindingTest, RendererMembersReachTheBoundSkeleton) {
    run("var r = new spine.SkeletonRenderer(); r.initWithUUID('rig');");
    auto* renderer = native<spine::SkeletonRenderer>("r");
    ASSERT_NE(renderer, nullptr);
    expectCases({
        {"return [r.findBone('arm').worldX, r.findSlot('s1').data.name, r.findBone('x'),"
         " r.getTimeScale()];",
         R"([10,"s1",null,1])"},
        {"return r.getAttachment('s0', 'r0') instanceof spine.RegionAttachment;", "true"},
        {"return r.getBoundingBox() !== r.getBoundingBox();", "true"},
        {"var box = r.getBoundingBox(); return [box.type, box.width > 0, box.height > 0];",
         "[7,true,true]"},
        // setAttachment gives true; empty names clear the slots, leaving nothing to bound.
        {"return [r.setAttachment('s0', ''), r.setAttachment('s1', ''), r.getBoundingBox()];",
         R"([true,true,{"x":0,"y":0,"width":0,"height":0,"type":7}])"},
        {"return new spine.SkeletonRenderer().getBoundingBox();",
         R"({"x":0,"y":0,"width":0,"height":0,"type":7})"},
        {"r.setOpacityModifyRGB(true); return r.isOpacityModifyRGB();", "true"},
        {"r.setTimeScale(2); return r.getTimeScale();", "2"},
    });

    struct PausedCase {
        const char* argument;
        bool paused;
    };
    for (const PausedCase& c :
         {PausedCase{"1", true}, PausedCase{"0", false}, PausedCase{"true", true},
          PausedCase{"null", false}, PausedCase{"'x'", true}, PausedCase{"undefined", false}}) {
        SCOPED_TRACE(c.argument);
        run(std::string("r.paused(") + c.argument + ");");
        EXPECT_EQ(renderer->isPaused(), c.paused);
    }
    const auto countLinesOf = logOf("r.paused(1); try { r.paused(); } catch (e) {}");
    EXPECT_TRUE(hasLine(countLinesOf, "wrong number of arguments: 0, was expecting 1"))
        << joined(countLinesOf);
    EXPECT_TRUE(renderer->isPaused());

    // A bad skin name fails both overloads, then the count line.
    const auto skinLines = logOf("try { r.setSkin(true); } catch (e) {}");
    EXPECT_TRUE(hasLine(skinLines, "Function: js_spine_SkeletonRenderer_setSkin__SWIG_0"))
        << joined(skinLines);
    EXPECT_TRUE(hasLine(skinLines, "Function: js_spine_SkeletonRenderer_setSkin__SWIG_1"))
        << joined(skinLines);
    EXPECT_EQ(countLines(skinLines, "Error processing arguments"), 2U) << joined(skinLines);
    EXPECT_TRUE(hasLine(skinLines, "wrong number of arguments: 1")) << joined(skinLines);

    // The shared offset array is the renderer's own memory: stopSchedule zeroes it.
    run("var offsets = r.getSharedBufferOffset(); offsets[0] = 5; offsets[1] = 6;");
    EXPECT_EQ(json("return Array.from(offsets);"), "[5,6]");
    run("r.stopSchedule();");
    EXPECT_EQ(json("return [Array.from(offsets), offsets === r.getSharedBufferOffset()];"),
              "[[0,0],true]");
    // No debug switch and no render yet: no debug data.
    EXPECT_EQ(json("r.setDebugBonesEnabled(true); return r.getDebugData();"), "null");

    // The renderer holds one reference on its vertex-effect delegate while set.
    run("var d = new spine.VertexEffectDelegate();");
    auto* delegate = native<spine::VertexEffectDelegate>("d");
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->getRefCount(), 1);
    run("r.setVertexEffectDelegate(d);");
    EXPECT_EQ(delegate->getRefCount(), 2);
    run("r.setVertexEffectDelegate(null);");
    EXPECT_EQ(delegate->getRefCount(), 1);

    // What the glue copes with passes through.
    const auto unknownLines = logOf(
        "var lost = new spine.SkeletonRenderer();"
        "lost.initWithUUID('nope'); lost.initialize();"
        "lost.setSkin('default'); lost.updateWorldTransform();");
    EXPECT_TRUE(hasLine(unknownLines, "Spine: no skeleton data registered under nope"))
        << joined(unknownLines);
    EXPECT_EQ(json("return [lost.getSkeleton(), lost.findSlot('s0'),"
                   " lost.getSharedBufferOffset().byteLength];"),
              "[null,null,8]");
}

// ---- animation

TEST_F(SpineRendererBindingTest, AnimationPlaysQueuesAndMixesByName) {
    run("function bound() { var a = new spine.SkeletonAnimation(); a.initWithUUID('rig');"
        " return a; }"
        "var an = bound();");
    expectCases({
        {"return [an.getState() !== null, an.getCurrent()];", "[true,null]"},
        {"var e = an.setAnimation(0, 'move', false);"
         "return [e.animation.name, an.getCurrent() === e, an.getCurrent(0) === e];",
         R"(["move",true,true])"},
        // Three arguments queue as four with delay 0 would; so does addEmptyAnimation.
        {"var a = bound(), b = bound(); a.setAnimation(0, 'move', false);"
         "b.setAnimation(0, 'move', false);"
         "return [a.addAnimation(0, 'turn', false).delay === b.addAnimation(0, 'turn', false, "
         "0).delay, a.addEmptyAnimation(0, 0.1).delay === b.addEmptyAnimation(0, 0.1, 0).delay];",
         "[true,true]"},
        {"an.clearTrack(); return an.getCurrent();", "null"},
        {"an.setAnimation(1, 'turn', true); an.clearTrack(1); return an.getCurrent(1);", "null"},
        {"return [an.findAnimation('turn').duration, an.findAnimation('nope')];", "[0.25,null]"},
        // A mix with an unknown name changes nothing.
        {"an.setMix('move', 'nope', 0.5); an.setMix('move', 'turn', 0.25);"
         "var mixes = an.getState().data;"
         "return [mixes.getMix(an.findAnimation('move'), an.findAnimation('turn')),"
         " mixes.getMix(an.findAnimation('turn'), an.findAnimation('move'))];",
         "[0.25,0]"},
    });
    const auto lines = logOf("an.addAnimation(0, 'nope', true)");
    EXPECT_TRUE(hasLine(lines, "Spine: Animation not found: nope")) << joined(lines);
    EXPECT_EQ(json("return an.setAnimation(0, 'nope', true);"), "null");

    // Time scale 2 under a global scale of 0.5: one frame time per frame.
    run("an.setTimeScale(2); spine.SkeletonAnimation.setGlobalTimeScale(0.5);"
        "var timed = an.setAnimation(0, 'move', false); an.update(1 / 60);");
    EXPECT_NEAR(number("timed.trackTime"), 1.0 / 60, 1e-6);
    EXPECT_NEAR(number("an.findBone('arm').worldX"), 10 + 60.0 / 60, 1e-4);

    // Without state data there is no state; the listeners stay for the next one.
    run("var starts = 0; an.setStartListener(function () { ++starts; });"
        "an.setAnimationStateData(null);");
    EXPECT_EQ(json("return [an.getState(), an.setAnimation(0, 'move', false), starts];"),
              "[null,null,0]");
    run("an.setAnimationStateData(new spine.AnimationStateData(an.getSkeleton().data));"
        "an.setAnimation(0, 'move', false);");
    EXPECT_EQ(number("starts"), 1);
}

TEST_F(SpineRendererBindingTest, ListenersAreInstalledRemovedAndKeptOnBadValues) {
    run("var an = new spine.SkeletonAnimation(); an.initWithUUID('rig'); var log = [];"
        "an.setStartListener(function (e) { log.push(['start', e.animation.name, this === an]);"
        " });");
    run("an.setAnimation(0, 'move', false);");
    EXPECT_EQ(json("return log.splice(0);"), R"([["start","move",true]])");

    // A Number is refused and the listener stays; null removes it; undefined is also none.
    const auto lines = logOf("an.setStartListener(5)");
    expectConversionLines(lines, "js_spine_SkeletonAnimation_setStartListener");
    run("an.setAnimation(0, 'turn', false);");
    EXPECT_EQ(json("return log.splice(0);"), R"([["start","turn",true]])");
    run("an.setStartListener(null); an.setAnimation(0, 'move', false);"
        "an.setStartListener(undefined); an.setAnimation(0, 'turn', false);");
    EXPECT_EQ(json("return log.splice(0);"), "[]");
    const auto countLinesOf = logOf("try { an.setEndListener(); } catch (e) {}");
    EXPECT_TRUE(hasLine(countLinesOf, "wrong number of arguments: 0, was expecting 1"))
        << joined(countLinesOf);

    // An entry with track listeners ends: track end, end, track dispose, dispose, then nothing
    // more for that entry (it goes back to the pool and comes out again for the next play).
    run("an.clearTracks(); log = [];"
        "an.setEndListener(function (e) { log.push('end ' + e.animation.name); });"
        "an.setDisposeListener(function (e) { log.push('dispose ' + e.animation.name); });"
        "var entry = an.setAnimation(0, 'move', false);"
        "an.setTrackEndListener(entry, function () { log.push('track end'); });"
        "an.setTrackDisposeListener(entry, function () { log.push('track dispose'); });"
        "an.setTrackCompleteListenerNative(entry, function () { log.push('track complete'); });"
        "an.clearTrack(0);"
        "an.setEndListener(null); an.setDisposeListener(null);"
        "an.setAnimation(0, 'move', false); an.update(1); an.clearTrack(0);");
    EXPECT_EQ(json("return log;"), R"(["track end","end move","track dispose","dispose move"])");

    // A throwing listener is reported; the later notifications of the update still arrive:
    // track 0 completes first (its listener throws), then track 1.
    run("an.clearTracks(); log = [];"
        "an.setCompleteListenerNative(function (e) { log.push('complete ' + e.trackIndex);"
        " throw new Error('boom'); });"
        "an.setDisposeListener(function (e) { log.push('dispose ' + e.trackIndex); });"
        "an.setAnimation(0, 'turn', false); var e1 = an.setAnimation(1, 'move', false);"
        "an.setTrackCompleteListenerNative(e1, function () { log.push('track complete 1'); });"
        "var threw = false;");
    const auto throwLines =
        logOf("try { an.update(1); an.clearTracks(); } catch (e) { threw = true; }");
    EXPECT_EQ(countLines(throwLines, "Invoking function ("), 2U) << joined(throwLines);
    EXPECT_TRUE(hasLine(throwLines, ") failed!")) << joined(throwLines);
    EXPECT_TRUE(hasLine(throwLines, "boom")) << joined(throwLines);
    EXPECT_EQ(json("return [threw, log];"),
              R"([false,["complete 0","track complete 1","complete 1","dispose 0","dispose 1"]])");
    run("an.setCompleteListenerNative(null); an.setDisposeListener(null);");

    // Track listeners: an entry of another state is refused (its notifications would be
    // dispatched through that state); a null entry does nothing.
    run("var other = new spine.AnimationState(new spine.AnimationStateData(an.getSkeleton().data));"
        "var foreign = other.setAnimation(0, 'move', false);");
    const auto foreignLines =
        logOf("an.setTrackStartListener(foreign, function () { log.push('foreign'); })");
    EXPECT_TRUE(hasLine(foreignLines, "not one of this animation's entries"))
        << joined(foreignLines);
    expectConversionLines(foreignLines, "js_spine_SkeletonAnimation_setTrackStartListener");
    EXPECT_TRUE(logOf("an.setTrackStartListener(null, function () {})").empty());
    run("other.update(1); other.clearTracks();");
    EXPECT_EQ(json("return log.indexOf('foreign');"), "-1");
    const auto badFunction = logOf("an.setTrackEndListener(an.getCurrent(), 3)");
    expectConversionLines(badFunction, "js_spine_SkeletonAnimation_setTrackEndListener");
}

TEST_F(SpineRendererBindingTest, AListenerOfACollectedInstallerGetsTheNativesNewScriptObject) {
    // The native outlives its first script object: the listener's `this` is a live wrapper of
    // the same native, never the freed one.
    run("var an = new spine.SkeletonAnimation(); an.initWithUUID('rig'); var seen = [];"
        "an.setStartListener(function () { seen.push(this instanceof spine.SkeletonAnimation &&"
        " this.getState() !== null); });");
    ks::IntrusivePtr<spine::SkeletonAnimation> kept(native<spine::SkeletonAnimation>("an"));
    run("an = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(kept->getRefCount(), 1);
    kept->setAnimation(0, "move", false);
    EXPECT_EQ(json("return seen;"), "[true]");
    kept = nullptr;
}

// A listener that re-initialises its animation while the state delivers notifications: the
// delivery goes on over what it had (the old entries and their animations still read), and what
// the listener made is what plays after it.
TEST_F(SpineRendererBindingTest, ListenersReplacingTheStateOrSkeletonTakeEffectAfterTheDelivery) {
    kstest::spine::registerRig("other", {{1}});
    struct Case {
        const char* name;
        const char* uuid;     // bound before the play
        bool fromComplete;    // the complete listener of "turn" (alone in its delivery), or end
        const char* replace;  // run once by that listener, as `this`
        const char* expected; // the notifications from the replacing one on
        const char* update = "an.update(0.3);";
    };
    const Case cases[] = {
        {"initWithUUID from complete", "rig", true, "this.initWithUUID('rig');",
         R"(["complete turn"])"},
        // The script updates the state itself: the old state waits for the animation's next
        // call into its own state.
        {"initWithUUID from complete, the state updated by the script", "rig", true,
         "this.initWithUUID('other');", R"(["complete turn"])",
         "old.update(0.3); old.apply(an.getSkeleton());"},
        {"initWithUUID from end", "rig", false, "this.initWithUUID('other');",
         R"(["end turn","dispose turn"])"},
        {"new state data from end", "rig", false,
         "this.setAnimationStateData(new spine.AnimationStateData(this.getSkeleton().data));",
         R"(["end turn","dispose turn"])"},
        {"its own state data again from complete", "rig", true,
         "this.setAnimationStateData(this.getState().data);", R"(["complete turn"])"},
        // The data the animation plays is disposed (the animation holds its last entry) and
        // other data bound, with the skin set around it.
        {"skin and data reload from end", "other", false,
         "this.setSkin('default'); spine.disposeSkeletonData('other'); this.initWithUUID('rig');"
         " this.setSkin('default');",
         R"(["end turn","dispose turn"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(std::string("var an = new spine.SkeletonAnimation(); an.initWithUUID('") + c.uuid +
            "'); var log = []; var replaced = false;"
            "function note(kind) { return function (e) { log.push(kind + ' ' + e.animation.name);"
            " if (kind !== '" +
            (c.fromComplete ? "complete" : "end") + "' || replaced) return; replaced = true; " +
            c.replace +
            " this.setAnimation(1, 'move', true); }; }"
            "an.setCompleteListenerNative(note('complete')); an.setEndListener(note('end'));"
            "an.setDisposeListener(note('dispose')); an.setAnimation(0, 'turn', false);");
        if (c.fromComplete) {
            run(std::string("var old = an.getState();") + c.update);
        } else {
            run("an.update(0.3); log = []; var old = an.getState();"
                "an.addAnimation(0, 'move', false, 0);"
                "for (var i = 0; i < 3; ++i) an.update(1 / 60);");
        }
        EXPECT_EQ(json("return log.slice(log.indexOf('" +
                       std::string(c.fromComplete ? "complete" : "end") +
                       " turn')).filter(function (l) { return l.indexOf('move') < 0; });"),
                  c.expected);
        EXPECT_EQ(json("return [replaced, an.getState() !== null && an.getState() !== old,"
                       " an.getCurrent(0), an.getCurrent(1).animation.name];"),
                  R"([true,true,null,"move"])");
        run("an.setCompleteListenerNative(null); an.setEndListener(null);"
            "an.setDisposeListener(null); an.update(1 / 60); an = null; old = null;");
        collectGarbage();
    }
    // The data made in the listener is the script's: it goes with its script object.
    collectGarbage();
}

// An entry handed to a script stands for that one play: once the state is done with it (its
// dispose), the script object is cut off like the skeleton's other freed objects, and the pooled
// memory that comes back for the next play is another script object.
TEST_F(SpineRendererBindingTest, ADisposedTrackEntryIsCutOffAndNeverAnotherEntry) {
    struct Case {
        const char* name;
        const char* end; // what ends the kept entry `e` (playing "move" on track 0)
    };
    const Case cases[] = {
        {"clearTracks", "an.clearTracks();"},
        {"clearTrack", "an.clearTrack(0);"},
        {"replaced, and the fade over",
         "an.setAnimation(0, 'turn', false);"
         " an.update(1 / 60); an.update(1 / 60);"},
        {"its queued successor took over",
         "an.addAnimation(0, 'turn', false, 0);"
         " for (var i = 0; i < 40; ++i) an.update(1 / 60);"},
        {"the state's own clearTracks", "an.getState().clearTracks();"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(std::string("var an = new spine.SkeletonAnimation(); an.initWithUUID('rig');"
                        "var e = an.setAnimation(0, 'move', false);") +
            c.end + "var next = an.setAnimation(1, 'turn', true);");
        EXPECT_TRUE(
            truth("e.animation === undefined && e.trackIndex === undefined &&"
                  " e.getAnimationTime() === undefined"));
        EXPECT_TRUE(truth("next !== e && next.animation.name === 'turn' && next.trackIndex === 1"));
        run("an = null; e = null; next = null;");
        collectGarbage();
    }
}

TEST_F(SpineRendererBindingTest, AfterARestartNoOldFunctionIsCalled) {
    // Natives that outlive the engine run keep their listeners, whose functions are gone: the
    // process-wide registry, and an animation held natively. (The animation is never
    // initialised: an initialised renderer's offset array lives in the old engine's memory.)
    spine::AnimationStateData mixes(_data.get());
    se::Value mixesValue;
    ASSERT_TRUE(kit::pointerToScript(&mixes, &mixesValue));
    global()->setProperty("MIXES", mixesValue);
    run("var an = new spine.SkeletonAnimation(); an.setAnimationStateData(MIXES);"
        "an.setStartListener(function () { throw new Error('old start'); });"
        "spine.SkeletonDataMgr.getInstance().setDestroyCallback(function () {"
        " throw new Error('old destroy'); });");
    auto* kept = native<spine::SkeletonAnimation>("an");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->getState(), nullptr);
    kept->addRef();
    kstest::engine()->cleanup();
    se::ClassTypeRegistry::clear();
    kstest::engine()->addRegisterCallback(register_all_spine);
    kstest::engine()->addRegisterCallback(register_all_spine_manual);
    ASSERT_TRUE(kstest::engine()->start());
    kstest::CapturedLog log;
    kept->getState()->setAnimation(0, _data->findAnimation("walk"), false);
    kept->getState()->update(0.5F);
    spine::SkeletonDataMgr::getInstance()->removeData("rig");
    kept->release();
    const auto lines = kstest::logLines(log.stop());
    EXPECT_FALSE(hasLine(lines, "Invoking function")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "old")) << joined(lines);
}

// ---- registries

TEST_F(SpineRendererBindingTest, SkeletonDataRegistryIsOneObjectAndCallsBackPerTexture) {
    expectCases({
        {"return spine.SkeletonDataMgr.getInstance() === spine.SkeletonDataMgr.getInstance();",
         "true"},
        {"var own = new spine.SkeletonDataMgr(1, 2);"
         "return own !== spine.SkeletonDataMgr.getInstance();",
         "true"},
    });
    EXPECT_EQ(native<spine::SkeletonDataMgr>("spine.SkeletonDataMgr.getInstance()"),
              spine::SkeletonDataMgr::getInstance());
    auto* own = native<spine::SkeletonDataMgr>("new spine.SkeletonDataMgr()");
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->hasData("rig"));

    run("var mgr = spine.SkeletonDataMgr.getInstance(); var got = [];"
        "mgr.setDestroyCallback(function (index) { got.push([index, this === mgr]); });");
    spine::SkeletonDataMgr::getInstance()->removeData("rig");
    EXPECT_EQ(json("return got;"), "[[3,true],[1,true]]");
    run("mgr.setDestroyCallback(null);");
    kstest::spine::registerRig("rig", {{1}}, {9});
    spine::SkeletonDataMgr::getInstance()->removeData("rig");
    EXPECT_EQ(json("return got.length;"), "2");
    const auto lines = logOf("mgr.setDestroyCallback({})");
    expectConversionLines(lines, "js_spine_SkeletonDataMgr_setDestroyCallback");
}

// ---- cache animation

TEST_F(SpineRendererBindingTest, SharedCacheAnimationsShareSkeletonAndBakedFrames) {
    const auto lines = logOf("try { new spine.SkeletonCacheAnimation('rig'); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);

    run("var c1 = new spine.SkeletonCacheAnimation('rig', true);"
        "var c2 = new spine.SkeletonCacheAnimation('rig', true);"
        "var own = new spine.SkeletonCacheAnimation('rig', false);"
        "var offsets = c1.getSharedBufferOffset();");
    expectCases({
        {"return [c1.getSkeleton() === c2.getSkeleton(), c1.getSkeleton() === own.getSkeleton()];",
         "[true,false]"},
        {"return [offsets instanceof Uint32Array, offsets.byteLength,"
         " offsets === c1.getSharedBufferOffset()];",
         "[true,8,true]"},
        {"return [c1.findBone('arm').worldX, c1.findSlot('s0').data.name,"
         " c1.getAttachment('s1', 'r1') instanceof spine.RegionAttachment,"
         " c1.findAnimation('turn').duration, c1.findAnimation('x')];",
         R"([10,"s0",true,0.25,null])"},
        {"c1.setUseTint(false); c1.setTimeScale(3); return [c1.getTimeScale(),"
         " c1.isOpacityModifyRGB()];",
         "[3,false]"},
    });
    auto* first = native<spine::SkeletonCacheAnimation>("c1");
    auto* second = native<spine::SkeletonCacheAnimation>("c2");
    ASSERT_TRUE(first != nullptr && second != nullptr);
    run("c1.setTimeScale(1); c1.setAnimation('move', true); c2.setAnimation('turn', true);"
        "c1.update(1 / 60); c2.update(1 / 60);");
    spine::SkeletonCache* cache = first->getSkeletonCache();
    ASSERT_EQ(cache, second->getSkeletonCache());
    ASSERT_NE(cache->findCachedAnimation("move"), nullptr);
    ASSERT_NE(cache->findCachedAnimation("turn"), nullptr);
    EXPECT_FALSE(cache->findCachedAnimation("move")->frames.empty());
    EXPECT_FALSE(cache->findCachedAnimation("turn")->frames.empty());
    // A skin change on one reaches the other and drops both's baked frames.
    run("c2.setSkin('default');");
    EXPECT_EQ(json("return c1.getSkeleton().skin.name;"), R"("default")");
    EXPECT_TRUE(cache->findCachedAnimation("move") == nullptr ||
                cache->findCachedAnimation("move")->frames.empty());
    EXPECT_TRUE(cache->findCachedAnimation("turn") == nullptr ||
                cache->findCachedAnimation("turn")->frames.empty());

    const auto skinLines = logOf("try { c1.setSkin({}); } catch (e) {}");
    EXPECT_TRUE(hasLine(skinLines, "js_spine_SkeletonCacheAnimation_setSkin__SWIG_0"));
    EXPECT_TRUE(hasLine(skinLines, "js_spine_SkeletonCacheAnimation_setSkin__SWIG_1"));
    EXPECT_TRUE(hasLine(skinLines, "wrong number of arguments: 1")) << joined(skinLines);
}

TEST_F(SpineRendererBindingTest, CacheListenersTellStartOnceThenEndBeforeCompletePerPass) {
    run("var c = new spine.SkeletonCacheAnimation('rig', false); var log = [];"
        "c.setStartListener(function (n) { log.push('start ' + n + ' ' + (this === c)); });"
        "c.setEndListener(function (n) { log.push('end ' + n); });"
        "c.setCompleteListener(function (n) { log.push('complete ' + n); });"
        "c.setAnimation('turn', true);"
        "for (var i = 0; i < 32; ++i) c.update(1 / 60);");
    EXPECT_EQ(json("return log;"),
              R"(["start turn true","end turn","complete turn","end turn","complete turn"])");

    // Two arguments queue with delay 0: the queued one starts when the first is done, as with
    // an explicit 0.
    run("function startFrame(queue) { var q = new spine.SkeletonCacheAnimation('rig', false);"
        " var at = -1, frame = 0; q.setStartListener(function (n) { if (n === 'move') at = frame;"
        " }); q.setAnimation('turn', false); queue(q);"
        " for (frame = 0; frame < 40 && at < 0; ++frame) q.update(1 / 60); return at; }");
    EXPECT_EQ(json("return [startFrame(function (q) { q.addAnimation('move', false); }),"
                   " startFrame(function (q) { q.addAnimation('move', false, 0); })];"),
              json("var f = startFrame(function (q) { q.addAnimation('move', false, 0); });"
                   " return [f, f];"));
    EXPECT_GT(number("startFrame(function (q) { q.addAnimation('move', false); })"), 0);

    // The global time scale reaches cache animations: half speed, half the frames.
    auto* player = native<spine::SkeletonCacheAnimation>("c");
    run("log = []; c.setAnimation('move', true); c.update(1 / 60);");
    const int32_t before = player->getFrameIndex();
    run("spine.SkeletonAnimation.setGlobalTimeScale(0.5); c.update(1 / 60); c.update(1 / 60);");
    EXPECT_EQ(player->getFrameIndex(), before + 1);

    // A Number is refused and the listener stays; null removes it.
    expectConversionLines(logOf("c.setEndListener(5)"),
                          "js_spine_SkeletonCacheAnimation_setEndListener");
    run("spine.SkeletonAnimation.setGlobalTimeScale(1); c.setStartListener(null); log = [];"
        "c.setAnimation('turn', false); for (var i = 0; i < 20; ++i) c.update(1 / 60);");
    EXPECT_EQ(json("return log;"), R"(["end turn","complete turn"])");
}

// A start listener may remove itself, or switch to another animation or to one the data lacks:
// the update that called it goes no further, and what the listener chose plays from the next.
TEST_F(SpineRendererBindingTest, ACacheStartListenerMaySwitchOrDropTheAnimation) {
    struct Case {
        const char* inListener;
        const char* expected; // the log and the animation's frame index after two more updates
    };
    const Case cases[] = {
        {"c.setStartListener(null);", R"([["start turn"],3])"},
        {"c.setAnimation('nope', false);", R"([["start turn"],0])"},
        {"c.setAnimation('move', false);", R"([["start turn","start move"],2])"},
        {"c.setStartListener(null); c.setAnimation('nope', true); c.setAnimation('move', true);",
         R"([["start turn"],2])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inListener);
        run(std::string(
                "var c = new spine.SkeletonCacheAnimation('rig', false); var log = [];"
                "var first = true; c.setStartListener(function (n) { log.push('start ' + n);"
                " if (!first) return; first = false; ") +
            c.inListener + " }); c.setAnimation('turn', false); c.update(1 / 60);");
        auto* player = native<spine::SkeletonCacheAnimation>("c");
        run("c.update(1 / 60); c.update(1 / 60);");
        EXPECT_EQ(json("return [log, " + std::to_string(player->getFrameIndex()) + "];"),
                  c.expected);
        run("c = null;");
        collectGarbage();
    }
}

TEST_F(SpineRendererBindingTest, CacheRegistryBuildsRemovesAndIsDestroyed) {
    run("var mgr = spine.SkeletonCacheMgr.getInstance();"
        "var c1 = new spine.SkeletonCacheAnimation('rig', true);");
    EXPECT_TRUE(truth("mgr === spine.SkeletonCacheMgr.getInstance()"));
    EXPECT_TRUE(logOf("mgr.removeSkeletonCache('nope')").empty());
    EXPECT_EQ(json("return mgr.removeSkeletonCache('nope');"), "undefined");
    EXPECT_TRUE(
        truth("new spine.SkeletonCacheAnimation('rig', true).getSkeleton() ==="
              " c1.getSkeleton()"));
    // The cache has no script class: built and registered, null returned, no lines.
    const auto buildLines = logOf("var built = mgr.buildSkeletonCache('rig');");
    EXPECT_TRUE(buildLines.empty()) << joined(buildLines);
    EXPECT_EQ(json("return built;"), "null");
    EXPECT_EQ(spine::SkeletonCacheMgr::getInstance()->buildSkeletonCache("rig"),
              native<spine::SkeletonCacheAnimation>("c1")->getSkeletonCache());

    // Destroyed: old wrappers wrap nothing, the next instance is new and empty, and a new
    // shared animation builds anew (the old ones keep their cache).
    run("spine.SkeletonCacheMgr.destroyInstance();");
    EXPECT_EQ(spine::SkeletonCacheMgr::getInstanceIfExists(), nullptr);
    EXPECT_EQ(json("return mgr.buildSkeletonCache('rig');"), "undefined");
    EXPECT_EQ(spine::SkeletonCacheMgr::getInstanceIfExists(), nullptr);
    run("var fresh = spine.SkeletonCacheMgr.getInstance();"
        "var c2 = new spine.SkeletonCacheAnimation('rig', true);");
    EXPECT_TRUE(
        truth("fresh !== mgr && c2.getSkeleton() !== c1.getSkeleton() &&"
              " c1.findBone('arm') !== null"));
    run("spine.SkeletonCacheMgr.destroyInstance(); spine.SkeletonCacheMgr.destroyInstance();");

    // An unknown uuid: the glue logs, and the animation has no skeleton.
    run("var lost = new spine.SkeletonCacheAnimation('nope', false);"
        "lost.setAnimation('move', true); lost.update(1 / 60);");
    EXPECT_EQ(
        json("return [lost.getSkeleton(), lost.findBone('arm'), lost.findAnimation('move')];"),
        "[null,null,null]");
}

// ---- materials, textures and render entities of the asset and 2D modules

// The asset classes over a recording device, with the rig registered as above.
class SpineRendererAssetTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    SpineRendererAssetTest() {
        _registerCallbacks = {register_all_kestrel,     register_all_gfx, register_all_scene,
                              register_all_assets,      register_all_2d,  register_all_spine,
                              register_all_spine_manual};
    }
    void SetUp() override {
        kstest::BindingSnippets<kstest::RenderCoreTest>::SetUp();
        kstest::spine::registerRig("rig", {{1}, {2}});
    }
    void TearDown() override {
        SpineRendererBindingTest::tearDownSpine(
            [this] { kstest::BindingSnippets<kstest::RenderCoreTest>::TearDown(); });
    }
};

// The natives draw with their material: each holds the one it was given, however the script
// drops it, and lets it go when given another.
TEST_F(SpineRendererAssetTest, RenderersKeepTheMaterialTheyDrawWith) {
    run("var r = new spine.SkeletonRenderer(); r.initWithUUID('rig');"
        "var c = new spine.SkeletonCacheAnimation('rig', false);"
        "var a = new jsb.Material(), b = new jsb.Material(); r.setMaterial(a); c.setMaterial(b);");
    std::vector<ks::IntrusivePtr<ks::Material>> materials;
    for (const char* name : {"a", "b"}) {
        materials.emplace_back(static_cast<ks::Material*>(run(name).toObject()->getPrivateData()));
        ASSERT_NE(materials.back(), nullptr) << name;
    }
    run("a = b = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(materials[0]->getRefCount(), 2) << "here and the renderer's";
    EXPECT_EQ(materials[1]->getRefCount(), 2) << "here and the cache animation's";
    run("r.setMaterial(null);");
    EXPECT_EQ(materials[0]->getRefCount(), 1);
    EXPECT_EQ(materials[1]->getRefCount(), 2);
}

TEST_F(SpineRendererAssetTest, MaterialsTexturesAndEntitiesAreClassChecked) {
    run("var r = new spine.SkeletonRenderer(); r.initWithUUID('rig');"
        "var c = new spine.SkeletonCacheAnimation('rig', false);"
        "var texture = new jsb.Texture2D(); texture.create(64, 32);"
        "var material = new jsb.Material();");
    struct Refused {
        const char* code;
        const char* function;
    };
    for (const Refused& c : {
             Refused{"r.setMaterial(texture)", "js_spine_SkeletonRenderer_setMaterial"},
             Refused{"r.setRenderEntity(texture)", "js_spine_SkeletonRenderer_setRenderEntity"},
             Refused{"r.setSlotTexture('s0', material, true)",
                     "js_spine_SkeletonRenderer_setSlotTexture"},
             Refused{"c.setMaterial(texture)", "js_spine_SkeletonCacheAnimation_setMaterial"},
             Refused{"c.setRenderEntity(material)",
                     "js_spine_SkeletonCacheAnimation_setRenderEntity"},
         }) {
        SCOPED_TRACE(c.code);
        const auto lines = logOf(std::string("try { ") + c.code + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, std::string("Function: ") + c.function)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    }
    for (const char* accepted :
         {"r.setMaterial(material)", "r.setMaterial(null)", "r.setRenderEntity(null)",
          "c.setMaterial(material)", "c.setRenderEntity(undefined)"}) {
        SCOPED_TRACE(accepted);
        EXPECT_TRUE(logOf(accepted).empty());
    }

    // The natives draw into their entity: each holds the one it was given last, however the
    // script drops it.
    run("var e1 = new n2d.RenderEntity(1), e2 = new n2d.RenderEntity(1);"
        "var e3 = new n2d.RenderEntity(1), loose = new n2d.RenderEntity(1);"
        "r.setRenderEntity(e1); c.setRenderEntity(e2); r.setRenderEntity(e3);");
    std::vector<ks::IntrusivePtr<ks::RenderEntity>> entities;
    for (const char* name : {"e1", "e2", "e3", "loose"}) {
        entities.emplace_back(
            static_cast<ks::RenderEntity*>(run(name).toObject()->getPrivateData()));
        ASSERT_NE(entities.back(), nullptr) << name;
    }
    run("e1 = e2 = e3 = loose = null;");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(entities[0]->getRefCount(), 1) << "replaced by the renderer's next entity";
    EXPECT_EQ(entities[1]->getRefCount(), 2) << "the cache animation's";
    EXPECT_EQ(entities[2]->getRefCount(), 2) << "the renderer's";
    EXPECT_EQ(entities[3]->getRefCount(), 1) << "held by nothing";

    // The slot gets a copy of its region sized to the texture; the skin's region stays.
    run("var region = r.getAttachment('s0', 'r0'); r.setSlotTexture('s0', texture, true);"
        "var shown = r.findSlot('s0').attachment;");
    EXPECT_EQ(json("return [shown instanceof spine.RegionAttachment, shown !== region,"
                   " shown.width, shown.height, region.width, region.height];"),
              "[true,true,64,32,10,10]");
}

} // namespace spine_renderer_binding_test
