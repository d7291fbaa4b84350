/*
 * Pins the script-visible shape of the hand-written bindings: which members exist on which object,
 * in what order and of what kind. The fixtures list the registration functions to run, generated
 * ones ahead of the hand-written ones that extend them, and the tests then query the objects
 * through JavaScript reflection. Own string keys keep their creation order, so comparing a joined
 * name list also checks the registration order. The font tests differ: they call jsb.loadFont over
 * real files in a temporary bundle and compare both its result and its log lines.
 */
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_audio_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_network_auto.h"
#include "kestrel/bindings/auto/jsb_pipeline_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/manual/jsb_assets_manual.h"
#include "kestrel/bindings/manual/jsb_audio_manual.h"
#include "kestrel/bindings/manual/jsb_gfx_manual.h"
#include "kestrel/bindings/manual/jsb_network_manual.h"
#include "kestrel/bindings/manual/jsb_pipeline_manual.h"
#include "kestrel/bindings/manual/jsb_platform_apple.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "tests/bindings/manual/GlobalTestSupport.h"
#include "tests/support/bindings/BindingHarness.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The hand-written downloader and audio members as scripts must find them after their modules
// registered, written from the engine's documented members (never from the registration code),
// so that a member dropped, renamed, moved or turned into another kind fails here.

namespace {

using kstest::BindingTest;

// Holds the network and audio registrations and the text helper. GfxManualConformanceTest derives
// from it to reuse the helper with a registration list of its own.
class ModuleManualConformanceTest : public BindingTest {
protected:
    // The order matters: the hand-written functions add to objects the generated ones create, and
    // the expected lists put the generated names first.
    ModuleManualConformanceTest() {
        _registerCallbacks = {register_all_network, register_all_network_manual, register_all_audio,
                              register_all_audio_manual};
    }
    // A result that is not a string becomes a marker text, so a script that yields undefined
    // cannot pass for an empty or matching list.
    static std::string text(const std::string& code) {
        se::Value value = run(code);
        return value.isString() ? value.toString() : "<not a string>";
    }
};

// Compares whole name lists, not just the hand-written tail, so an extra, missing or reordered
// generated member fails here too.
TEST_F(ModuleManualConformanceTest, EveryHandWrittenMemberIsInPlaceAfterTheGeneratedOnes) {
    // added and kinds run in parallel: the third name in added has the third kind in kinds, so
    // both lists must be edited together.
    struct Owner {
        const char* object;
        const char* generated; // the generated members, comma-separated, that come first
        const char* added;     // the hand-written ones, in installation order
        const char* kinds;     // of the hand-written ones
    };
    // setOnTaskProgress belongs to the generated downloader members, while its siblings
    // setOnTaskError and setOnFileTaskSuccess are among the hand-written ones.
    const Owner owners[] = {
        {"jsb.Downloader.prototype",
         "onDataTaskSuccess,onFileTaskSuccess,onTaskProgress,onTaskError,onProgress,"
         "setOnTaskProgress,abort",
         "onSuccess,onError,createDownloadTask,createDownloadFileTask,setOnTaskError,"
         "setOnFileTaskSuccess",
         "accessor,accessor,function,function,function,function"},
        {"jsb.AudioEngine",
         "lazyInit,end,getDefaultProfile,play2d,setLoop,isLoop,"
         "setVolume,setVolumeFactor,getVolume,pause,pauseAll,resume,resumeAll,stop,stopAll,"
         "setCurrentTime,getCurrentTime,getDuration,getDurationFromFile,getState,"
         "setFinishCallback,getMaxAudioInstance,setMaxAudioInstance,uncache,uncacheAll,"
         "getProfile,preload,getPlayingAudioCount,setEnabled,isEnabled",
         "getPCMHeader,getOriginalPCMBuffer", "function,function"},
    };
    // Both checks are non-fatal, so a mismatch on one object still lets the next one be examined;
    // the trace names the object concerned.
    for (const Owner& o : owners) {
        SCOPED_TRACE(o.object);
        // The generated members, then the hand-written ones in their order (the script engine's
        // own properties of functions and prototypes left aside).
        const std::string names =
            text(std::string("Object.getOwnPropertyNames(") + o.object +
                 ").filter(function (n) { return ['constructor', 'length', 'name', 'arguments',"
                 " 'caller', 'prototype', '__isJSB'].indexOf(n) < 0; }).join()");
        EXPECT_EQ(names, std::string(o.generated) + "," + o.added);
        // Turns each added name into its kind from the property descriptor. A function held as a
        // value gives "function", a property with a setter gives "accessor", one with just a
        // getter gives "other", and an absent one gives "missing". For the audio engine's two
        // names the result is "function,function".
        const std::string kinds =
            text(std::string("'") + o.added + "'.split(',').map(function (n) {" +
                 " var d = Object.getOwnPropertyDescriptor(" + o.object + ", n);" +
                 " return !d ? 'missing' : typeof d.value === 'function' ? 'function' :" +
                 " typeof d.set === 'function' ? 'accessor' : 'other';" + " }).join()");
        EXPECT_EQ(kinds, o.kinds);
    }
    // The setter-only accessors read undefined even after a function is set.
    EXPECT_EQ(text("var d = new jsb.Downloader(); d.onSuccess = function () {};"
                   " d.onError = function () {}; [typeof d.onSuccess, typeof d.onError].join()"),
              "undefined,undefined");
}

// The hand-written graphics members, after the generated ones of their classes on "gfx"; the
// texture's initialize takes the generated one's place.
class GfxManualConformanceTest : public ModuleManualConformanceTest {
protected:
    // The base constructor has already filled the list with the network and audio functions; this
    // assignment replaces them, so those modules are not registered for the graphics tests.
    GfxManualConformanceTest() { _registerCallbacks = {register_all_gfx, register_all_gfx_manual}; }
};

// Checks the order of function members on four graphics prototypes, then calls the hand-written
// texture initialize on a wrapper that has no native object.
TEST_F(GfxManualConformanceTest, HandWrittenGraphicsMembersFollowTheGeneratedOnes) {
    struct Owner {
        const char* object;
        const char* members; // generated, then hand-written, all functions here
    };
    // The place of initialize shows how it was installed. On the buffer it is a new key and comes
    // last; on the texture it overwrites an existing key, and redefining a JavaScript property
    // keeps its original position, so it stays first.
    const Owner owners[] = {
        {"gfx.Device.prototype",
         "initialize,destroy,present,createCommandBuffer,createQueue,createQueryPool,"
         "createSwapchain,getSwapchains,createShader,createInputAssembler,createRenderPass,"
         "createFramebuffer,createDescriptorSet,createDescriptorSetLayout,createPipelineLayout,"
         "createPipelineState,getSampler,getGeneralBarrier,getTextureBarrier,getBufferBarrier,"
         "getQueryPoolResults,flushCommands,acquire,getQueryPool,hasFeature,getFormatFeatures,"
         "bindingMappingInfo,enableAutoBarrier,getMaxSampleCount,copyBuffersToTexture,"
         "copyTextureToBuffers,copyTexImagesToTexture,createBuffer,createTexture"},
        {"gfx.Buffer.prototype", "resize,destroy,isBufferView,update,initialize"},
        {"gfx.CommandBuffer.prototype",
         "initialize,destroy,end,endRenderPass,insertMarker,beginMarker,endMarker,"
         "bindPipelineState,bindInputAssembler,setViewport,setScissor,setLineWidth,setDepthBias,"
         "setBlendConstants,setDepthBound,setStencilWriteMask,setStencilCompareMask,nextSubpass,"
         "drawWithInfo,copyTexture,dispatch,beginQuery,endQuery,resetQueryPool,"
         "completeQueryPool,customCommand,begin,bindDescriptorSet,beginRenderPass,draw,"
         "blitTexture,pipelineBarrier,execute,updateBuffer,copyBuffersToTexture"},
        {"gfx.Texture.prototype",
         "initialize,resize,destroy,isTextureView,getRaw,getGLTextureHandle"},
    };
    for (const Owner& o : owners) {
        SCOPED_TRACE(o.object);
        // The filter keeps properties whose descriptor holds a function, so accessors are left out
        // of the comparison. A method turned into an accessor would drop out of the list and fail
        // the match.
        EXPECT_EQ(text(std::string("Object.getOwnPropertyNames(") + o.object +
                       ").filter(function (n) { return n !== 'constructor' && typeof "
                       "Object.getOwnPropertyDescriptor(" +
                       o.object + ", n).value === 'function'; }).join()"),
                  o.members);
    }
    // A texture wrapper without a native object: the hand-written initialize says so.
    kstest::CapturedLog log;
    // Going through call with a fresh wrapper as this reaches the native function with no native
    // object behind it. The log capture has to be open before this line, since the two messages
    // are what the test checks.
    run("gfx.Texture.prototype.initialize.call(new gfx.Texture(), {}, false)");
    const std::vector<std::string> lines = kstest::logLines(log.stop());
    EXPECT_TRUE(hasLine(lines, "js_gfx_Texture_initialize")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Invalid Native Object")) << joined(lines);
}

// The hand-written asset members: each a function installed last on its class's prototype,
// after everything the asset module registered there.
class AssetManualConformanceTest : public BindingTest {
protected:
    // The asset prototypes must exist before the hand-written members are added, and those must be
    // added last for the slice in the test to find them.
    AssetManualConformanceTest() {
        _registerCallbacks = {register_all_kestrel, register_all_assets,
                              register_all_assets_manual};
    }
    static std::string text(const std::string& code) {
        se::Value value = run(code);
        return value.isString() ? value.toString() : "<not a string>";
    }
};

// Checks the tail of each prototype alone, so generated asset members may change without touching
// this test as long as nothing is installed after the hand-written one.
TEST_F(AssetManualConformanceTest, EveryHandWrittenAssetMemberIsLastOnItsPrototype) {
    struct Owner {
        const char* prototype;
        const char* added; // in installation order
    };
    const Owner owners[] = {
        {"jsb.ImageAsset.prototype", "setData"},
        {"jsb.SimpleTexture.prototype", "_registerListeners"},
        {"jsb.TextureBase.prototype", "_registerGFXSamplerUpdatedListener"},
        {"jsb.Material.prototype", "_registerPassesUpdatedListener"},
    };
    for (const Owner& o : owners) {
        SCOPED_TRACE(o.prototype);
        const std::string own = std::string("Object.getOwnPropertyNames(") + o.prototype + ")";
        // Own names come in creation order, so the last one is the member installed last. A
        // generated member registered later would appear here instead.
        EXPECT_EQ(text(own + ".slice(-1).join()"), o.added);
        // An accessor's descriptor has no value, so it would give "undefined" here; the name check
        // above cannot tell the two apart.
        EXPECT_EQ(text(std::string("typeof Object.getOwnPropertyDescriptor(") + o.prototype +
                       ", '" + o.added + "').value"),
                  "function");
    }
}

// The hand-written scene members: the render root's listener registration, the camera and node
// fast paths and the node event registrations, installed last on their prototypes in this
// order, and the scratch-array setter on the Node constructor.
bool registerSceneForManualConformance(se::Object* global) { return register_all_scene(global); }

// Runs the graphics registration as well as the scene's, with the hand-written scene members last,
// and serves both halves of the scene table.
class SceneManualConformanceTest : public BindingTest {
protected:
    SceneManualConformanceTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx,
                              registerSceneForManualConformance, register_all_scene_manual};
    }
    static std::string text(const std::string& code) {
        se::Value value = run(code);
        return value.isString() ? value.toString() : "<not a string>";
    }
};

// Checks that the hand-written scene members are the last own properties of their objects, in
// installation order, and that they are functions.
TEST_F(SceneManualConformanceTest, EveryHandWrittenSceneMemberIsInItsPlace) {
    struct Owner {
        const char* object;
        const char* added; // in installation order, the last own properties
    };
    // The last row names the Node constructor itself, not its prototype: _setTempFloatArray is
    // called on the class, while the row before it lists what instances inherit.
    const Owner owners[] = {
        {"jsb.Root.prototype", "_registerListeners"},
        {"jsb.Camera.prototype",
         "screenPointToRay,screenToWorld,worldToScreen,worldMatrixToScreen,getMatView,"
         "getMatProj,getMatProjInv,getMatViewProj,getMatViewProjInv"},
        {"jsb.Node.prototype",
         "_initAndReturnSharedBuffer,_registerOnTransformChanged,_registerOnParentChanged,"
         "_registerOnMobilityChanged,_registerOnLayerChanged,_registerOnSiblingOrderChanged,"
         "_registerOnLightProbeBakingChanged,_setPosition,_setScale,_setRotation,"
         "_setRotationFromEuler,_rotateForJS,_getEulerAngles,_getForward,_getUp,_getRight,"
         "_getWorldPosition,_getWorldRotation,_getWorldScale,_getWorldMatrix,_getWorldRS,"
         "_getWorldRT,_setRTS,_inverseTransformPoint"},
        {"jsb.Node", "_setTempFloatArray"},
    };
    for (const Owner& o : owners) {
        SCOPED_TRACE(o.object);
        // The number of names is the number of commas plus one. The camera row has 8 commas, so
        // the script takes slice(-9); the root row has none and takes slice(-1).
        const std::string count =
            std::to_string(std::string(o.added).empty()
                               ? 0
                               : std::count(o.added, o.added + std::strlen(o.added), ',') + 1);
        EXPECT_EQ(text(std::string("Object.getOwnPropertyNames(") + o.object + ").slice(-" + count +
                       ").join()"),
                  o.added);
        // Collects the names that are missing or are not functions, so success is an empty string.
        // A failure prints the offending names.
        EXPECT_EQ(text(std::string("'") + o.added + "'.split(',').filter(function (n) {" +
                       " var d = Object.getOwnPropertyDescriptor(" + o.object + ", n);" +
                       " return !d || typeof d.value !== 'function'; }).join()"),
                  "");
    }
    // typeof on an undeclared name gives "undefined" instead of throwing, so a missing ns shows up
    // as a plain mismatch.
    EXPECT_EQ(text("typeof ns"), "object");
}

// The rest of the table after the node fast paths: the two getter-only accessors, the model's
// two methods and the material instance's listener, each last on its prototype.
TEST_F(SceneManualConformanceTest, TheAccessorsAndListenersCloseTheTable) {
    // One kind serves the whole row, so names of different kinds on the same prototype would need
    // separate handling.
    struct Added {
        const char* prototype;
        const char* names; // the last own properties, in installation order
        const char* kind;  // "get" for a getter without setter, else "function"
    };
    // The names are the tail of each prototype: the model row has two and the other rows one.
    const Added added[] = {
        {"jsb.Pass.prototype", "blocks", "get"},
        {"jsb.RenderScene.prototype", "root", "get"},
        {"jsb.Model.prototype", "_setInstancedAttribute,_registerListeners", "function"},
        {"jsb.MaterialInstance.prototype", "_registerListeners", "function"},
    };
    for (const Added& a : added) {
        SCOPED_TRACE(a.prototype);
        const std::string names = a.names;
        const size_t count = std::count(names.begin(), names.end(), ',') + 1;
        EXPECT_EQ(text(std::string("Object.getOwnPropertyNames(") + a.prototype + ").slice(-" +
                       std::to_string(count) + ").join()"),
                  names);
        // A getter without a setter gives "get". Otherwise the answer is the type of the stored
        // value, so an accessor that also has a setter gives "undefined" and fails for either
        // expected kind.
        const std::string kind =
            std::string("'") + names + "'.split(',').map(function (n) {" +
            " var d = Object.getOwnPropertyDescriptor(" + a.prototype + ", n);" +
            " return typeof d.get === 'function' && d.set === undefined ? 'get' :" +
            " typeof d.value; }).join()";
        // Repeats the kind for a second name: the model row expects "function,function" and the
        // pass row "get". The expression covers one or two names; a row with three needs it
        // extended.
        EXPECT_EQ(text(kind), std::string(a.kind) + (count == 2 ? std::string(",") + a.kind : ""));
    }
    // Without a render root every render scene answers null.
    EXPECT_EQ(text("String(Object.getOwnPropertyDescriptor(jsb.RenderScene.prototype, 'root')"
                   ".get.call({}))"),
              "null");
}

// The pipeline's hand-written object and the platform's font function: "PipelineStateManager"
// is the last property of "nr", after the generated classes; "loadFont" is a function of "jsb".
class PipelineManualConformanceTest : public BindingTest {
protected:
    // The platform registration runs as a callback here, after the pipeline's own two, so that
    // jsb.loadFont can be checked along with the state manager.
    PipelineManualConformanceTest() {
        _registerCallbacks = {register_all_pipeline, register_all_pipeline_manual,
                              jsb_register_platform_apple};
    }
};

// Checks where the state manager sits on nr, that it is a plain object, and that loadFont was
// registered on jsb.
TEST_F(PipelineManualConformanceTest, ThePipelineStateManagerFollowsTheGeneratedClasses) {
    EXPECT_EQ(json("return Object.getOwnPropertyNames(nr).slice(-1);"),
              R"(["PipelineStateManager"])");
    // A prototype equal to Object.prototype shows that the state manager is a plain object and not
    // an instance of a bound class. Its own names hold the single function, so an extra member
    // would fail as well.
    EXPECT_EQ(json("return [typeof nr.RenderPipeline, Object.getPrototypeOf("
                   "nr.PipelineStateManager) === Object.prototype,"
                   " Object.getOwnPropertyNames(nr.PipelineStateManager),"
                   " typeof nr.PipelineStateManager.getOrCreatePipelineState];"),
              R"(["function",true,["getOrCreatePipelineState"],"function"])");
    // The helper answers in JSON, so a string result keeps its quotes in the expected text.
    EXPECT_EQ(json("return typeof jsb.loadFont;"), R"("function")");
}

// loadFont over a bundle of font files: the full name once registered, from the family's
// cache afterwards; a bad source or bad bytes give null with their line.
class LoadFontScriptTest : public kstest::GlobalScriptTest {
protected:
    // The base SetUp has to succeed first, because loadFont is registered straight on the global
    // object of the running engine and not through the list of callbacks.
    void SetUp() override {
        GlobalScriptTest::SetUp();
        if (HasFatalFailure()) return;
        jsb_register_platform_apple(global());
    }
    // A system font's file stands in for a game's font (fonts-dejavu-core is a dependency).
    std::string writeFont(const std::string& relative, const char* systemFont) {
        // Binary mode and stream-buffer iterators copy the font byte for byte. Formatted
        // extraction would skip whitespace bytes and spoil the file.
        std::ifstream file(std::string("/usr/share/fonts/truetype/dejavu/") + systemFont,
                           std::ios::binary);
        EXPECT_TRUE(file) << systemFont;
        return writeBytes(relative, {std::istreambuf_iterator<char>(file), {}});
    }
    // String() turns null and undefined into the texts "null" and "undefined", so the tests can
    // tell the two apart by comparing strings.
    static std::string result(const std::string& call) {
        se::Value value;
        EXPECT_TRUE(eval(("String(" + call + ")").c_str(), &value)) << call;
        return value.toString();
    }
    // Runs the call for its log alone. The capture covers just this evaluation, and a value the
    // caller needs must be kept in a script variable.
    static std::vector<std::string> logOf(const std::string& call) {
        kstest::CapturedLog log;
        eval(call.c_str());
        return kstest::logLines(log.stop());
    }
    // Matches part of a line, so prefixes and variable text around the expected message do not
    // matter.
    static bool has(const std::vector<std::string>& lines, const std::string& part) {
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// Shows that the first argument alone decides whether a font is loaded. The returned name comes
// from the font file, not from the family name the script passed.
TEST_F(LoadFontScriptTest, AFamilyRegistersOnceAndIsServedFromItsCacheAfterwards) {
    const std::string path = writeFont("fonts/t.ttf", "DejaVuSansCondensed-Oblique.ttf");
    EXPECT_EQ(result("jsb.loadFont('Title98', \"url('fonts/t.ttf')\")"),
              "DejaVu Sans Condensed Oblique");
    // With the file gone and a source that is not a url(), the next two calls can succeed only
    // from the cache. The second of them passes no source at all, which a registered family does
    // not need.
    std::filesystem::remove(path);
    EXPECT_EQ(result("jsb.loadFont('Title98', 'anything')"), "DejaVu Sans Condensed Oblique");
    EXPECT_EQ(result("jsb.loadFont('Title98')"), "DejaVu Sans Condensed Oblique");

    // A new family name is needed here, because Title98 would be answered from the cache before
    // its source mattered. The spaces lie both outside and inside the quotes, yet the path found
    // is fonts/s.ttf, so both kinds are trimmed.
    writeFont("fonts/s.ttf", "DejaVuSansCondensed-BoldOblique.ttf");
    EXPECT_EQ(result("jsb.loadFont('Spaced98', \"url(  ' fonts/s.ttf '  )\")"),
              "DejaVu Sans Condensed Bold Oblique");
}

TEST_F(LoadFontScriptTest, ABadFamilySourceOrFileGivesNullWithItsLine) {
    // The file exists but its bytes are no font, so the garbage case gets past the lookup and
    // fails while loading.
    writeBytes("fonts/bad.ttf", std::vector<uint8_t>(512, 0x5A));
    struct Case {
        const char* call;
        const char* result;
        const char* line;
    };
    // The first case names a file that exists, but in double quotes: no path is taken from it,
    // hence the empty parentheses in the message. Arguments of a wrong type give null, while a
    // call without arguments gives undefined. The family names differ so that no case can be
    // answered by another one's cache entry.
    const Case cases[] = {
        {"jsb.loadFont('Quoted98', 'url(\"fonts/bad.ttf\")')", "null", "Font () doesn't exist!"},
        {"jsb.loadFont('Missing98', \"url('fonts/none.ttf')\")", "null",
         "Font (fonts/none.ttf) doesn't exist!"},
        {"jsb.loadFont('Garbage98', \"url('fonts/bad.ttf')\")", "null", "Failed to load font: "},
        {"jsb.loadFont(true, \"url('fonts/bad.ttf')\")", "null",
         "Error processing argument: originalFamilyName"},
        {"jsb.loadFont('Source98', {})", "null", "Error processing argument: source"},
        {"jsb.loadFont()", "undefined", "wrong number of arguments: 0, was expecting 1"},
    };
    for (const Case& c : cases) {
        // The call runs once, with its result kept in the global r for the check below, so the log
        // line and the value belong to the same call.
        const std::vector<std::string> lines = logOf(std::string("var r = ") + c.call + ";");
        EXPECT_TRUE(has(lines, c.line)) << c.call;
        EXPECT_EQ(result("r"), c.result) << c.call;
    }
}

} // namespace

// The hand-written skeletal-animation members: four functions on "spine", then the prototype
// functions, each last on its class's prototype in installation order.
#include "kestrel/bindings/auto/jsb_spine_auto.h"
#include "kestrel/bindings/manual/jsb_spine_manual.h"

namespace spine_manual_conformance_test {

// Sits in its own namespace with the spine headers included just above, and takes its json helper
// from BindingTest.
class SpineManualConformanceTest : public kstest::BindingTest {
protected:
    // Generated classes come first again, since the hand-written functions extend their
    // prototypes.
    SpineManualConformanceTest() {
        _registerCallbacks = {register_all_spine, register_all_spine_manual};
    }
};

// Checks the four functions on spine by presence and relative order, and the prototype members by
// their place at the end.
TEST_F(SpineManualConformanceTest, SpineFunctionsAndPrototypeMembersFollowTheGeneratedOnes) {
    // Filtering the object's own names keeps their creation order, so the result shows the four in
    // installation order. Other names on spine are ignored, wherever they stand.
    EXPECT_EQ(json("return Object.getOwnPropertyNames(spine).filter((n) =>"
                   " ['initSkeletonRenderer', 'initSkeletonData', 'retainSkeletonData',"
                   " 'disposeSkeletonData'].includes(n) && typeof spine[n] === 'function');"),
              "[\"initSkeletonRenderer\",\"initSkeletonData\",\"retainSkeletonData\","
              "\"disposeSkeletonData\"]");
    struct Owner {
        const char* prototype;
        const char* added; // the last own names, in installation order
    };
    // The effect rows each expect transform among the prototype's own names, so one inherited from
    // a base prototype would not satisfy them.
    const Owner owners[] = {
        {"spine.VertexAttachment.prototype", "computeWorldVertices"},
        {"spine.RegionAttachment.prototype", "computeWorldVertices"},
        {"spine.Skeleton.prototype", "getBounds"},
        {"spine.Bone.prototype", "worldToLocal,localToWorld"},
        {"spine.PointAttachment.prototype", "computeWorldPosition"},
        {"spine.VertexEffect.prototype", "transform"},
        {"spine.SwirlEffect.prototype", "transform"},
        {"spine.JitterEffect.prototype", "transform"},
        {"spine.Skin.prototype", "getAttachmentsForSlot,getAttachments"},
        {"spine.Slot.prototype", "setAttachment,getAttachment"},
    };
    for (const Owner& o : owners) {
        SCOPED_TRACE(o.prototype);
        const std::string added = o.added;
        const size_t count = std::count(added.begin(), added.end(), ',') + 1;
        // For the bone prototype this takes slice(-2) and expects "worldToLocal,localToWorld". A
        // tail member that is not a function is filtered out after the slice, which shortens the
        // list and fails the match.
        EXPECT_EQ(json(std::string("return Object.getOwnPropertyNames(") + o.prototype +
                       ").slice(-" + std::to_string(count) + ").filter((n) => typeof " +
                       o.prototype + "[n] === 'function').join();"),
                  "\"" + added + "\"");
    }
}

} // namespace spine_manual_conformance_test
