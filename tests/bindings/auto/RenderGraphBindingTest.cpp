/*
 * Runs script snippets against the render-graph bindings and checks what reaches native code. The
 * first fixture publishes a recording pipeline as the global `ppl`, beside a camera and two
 * lights; snippets call through it, and tests compare the recorded call texts, the log lines and
 * the count of live builders. The recorded calls are one shared list, so it is cleared before a
 * call that is to be looked at alone. The second fixture runs the engine's pipeline behind the
 * device agent and reads the backend's command buffer, which needs the render thread drained
 * first.
 */
#include "kestrel/bindings/auto/jsb_render_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/RenderCommonJsb.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/gfx/base/GFXFramebuffer.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/gfx/proxy/TextureAgent.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/DirectionalLight.h"
#include "kestrel/scene/Light.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/SpotLight.h"
#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/AgentRoot.h"
#include "tests/support/render/RecordingRenderGraph.h"

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

// The render-graph module from scripts, on a recording implementation of the interfaces: what a
// script call hands to native code is read back from the recorded calls. Scene objects (cameras
// and lights) reach scripts through small stand-in classes registered here for their native
// types, as the scene module registers them.

namespace render_graph_binding_test {

using kstest::BindingTest;
using kstest::render::calls;
using kstest::render::liveBuilders;
using kstest::render::RecordingPipeline;

// Filled by finishClass during registration. The light slot is also read back there, because its
// `proto` becomes the parent prototype of the two concrete lights.
kit::ClassSlot g_cameraSlot;
kit::ClassSlot g_lightSlot;
kit::ClassSlot g_directionalSlot;
kit::ClassSlot g_spotSlot;

// Stand-ins for the scene module's light and camera classes: native types and parents only.
bool registerSceneStandIns(se::Object* global) {
    se::Class* camera = se::Class::create("TestCamera", global, nullptr, nullptr);
    kit::finishClass(camera, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                     typeid(ks::scene::Camera).name(), &g_cameraSlot);
    // The light class has to be finished before the two classes below are created: they pass
    // g_lightSlot.proto as their parent, and the slot gets it from this finishClass call.
    se::Class* light = se::Class::create("TestLight", global, nullptr, nullptr);
    kit::finishClass(light, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                     typeid(ks::scene::Light).name(), &g_lightSlot);
    se::Class* directional =
        se::Class::create("TestDirectionalLight", global, g_lightSlot.proto, nullptr);
    // toParent gives the binding the cast from the concrete light to Light, so a parent pointer
    // can be had from an object registered under its concrete type. Camera and Light have no
    // parent here and leave the argument out.
    kit::finishClass(directional, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                     typeid(ks::scene::DirectionalLight).name(), &g_directionalSlot,
                     kit::toParent<ks::scene::DirectionalLight, ks::scene::Light>);
    // A sibling of the directional class: both are lights, neither is the other.
    // SetterConvertsNamesAndValues relies on this when it passes a spot light where a directional
    // one is asked.
    se::Class* spot = se::Class::create("TestSpotLight", global, g_lightSlot.proto, nullptr);
    kit::finishClass(spot, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                     typeid(ks::scene::SpotLight).name(), &g_spotSlot,
                     kit::toParent<ks::scene::SpotLight, ks::scene::Light>);
    return true;
}

// Fixture for the tests on the recording pipeline. The native objects are members, so they are
// still alive while TearDown shuts the script side down, and are destroyed after it with the
// fixture itself.
class RenderGraphBindingTest : public BindingTest {
protected:
    RenderGraphBindingTest() {
        _registerCallbacks = {register_all_scene, register_all_render, registerSceneStandIns};
    }
    // Leaves four globals for the snippets: `cam`, `dirLight`, `spotLight` and `ppl`. The call
    // list and the recorded pointers are static state that outlives a test, so they are emptied
    // here before anything is recorded.
    void SetUp() override {
        BindingTest::SetUp();
        calls().clear();
        kstest::render::lastPointers().clear();
        _camera = new ks::scene::Camera(nullptr);
        _directional = new ks::scene::DirectionalLight();
        _spot = new ks::scene::SpotLight();
        setGlobal("cam", _camera.get());
        setGlobal("dirLight", _directional.get());
        setGlobal("spotLight", _spot.get());
        se::Value value;
        // The pipeline is handed over through its PipelineRuntime interface on purpose. Scripts
        // still see a render.Pipeline, which the prototype test checks, so the class comes from
        // the concrete object and not from the pointer's static type.
        ASSERT_TRUE(
            native_to_sevalue(static_cast<ks::render::PipelineRuntime*>(&_pipeline), &value));
        global()->setProperty("ppl", value);
    }
    void TearDown() override {
        // What conversions handed to the frame's release list goes as at a frame's end.
        ks::PendingReleaseList::releaseAll();
        BindingTest::TearDown(); // the script objects let go of their builders first
        // A leak check for each test of this fixture: a builder that is still alive once the
        // script side is down was either never given to a script object or never deleted by it. A
        // test that creates a builder by hand must therefore call allowDelete on its private
        // object.
        EXPECT_EQ(liveBuilders(), 0);
        calls().clear();
    }
    // Publishes a native object under a global name. The ASSERT inside returns from this helper
    // alone, so a failed conversion marks the test as failed but does not stop the SetUp that
    // called it.
    template <typename T>
    static void setGlobal(const char* name, T* native) {
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(native, &value));
        global()->setProperty(name, value);
    }
    // The calls a snippet makes, recorded ones only.
    static std::vector<std::string> callsOf(const std::string& code) {
        // Calls made by earlier setup snippets are dropped first, so the result holds what `code`
        // caused. The list is returned as a copy and stays valid when the shared one is cleared
        // again.
        calls().clear();
        run(code);
        return calls();
    }

    RecordingPipeline _pipeline;
    ks::IntrusivePtr<ks::scene::Camera> _camera;
    ks::IntrusivePtr<ks::scene::DirectionalLight> _directional;
    ks::IntrusivePtr<ks::scene::SpotLight> _spot;
};

// Start of the log line for a call that no form of an overloaded method accepted. Such a line ends
// after the count, without "was expecting", since there is no single right number; the tests check
// both halves.
constexpr const char* NO_FORM = "wrong number of arguments: ";

TEST_F(RenderGraphBindingTest, ClassesWithoutNativeObjectsDoNothingAndRecordsConvert) {
    // A Setter made by a script has no native object behind it. Its methods then return undefined
    // and log nothing, so the test asks for an empty log as well as for the result.
    const auto lines = logOf("var s = new render.Setter(); var r = s.setFloat('a', 1);");
    EXPECT_TRUE(lines.empty()) << joined(lines);
    EXPECT_TRUE(run("r === undefined").toBoolean());
    // The constructor argument 7 is ignored and `subpass` stays 0. The field is a signed 32-bit
    // integer on the native side: 2 ** 31 is 2147483648, one above the largest value, and wraps to
    // -2147483648.
    expectCases({
        {"return new render.PipelineCapabilities(7).subpass;", "0"},
        {"const c = new render.PipelineCapabilities(); c.subpass = 3; return c.subpass;", "3"},
        {"const c = new render.PipelineCapabilities(); c.subpass = 2 ** 31; return c.subpass;",
         "-2147483648"},
        {"return new render.Setter().name;", "undefined"},
        {"return typeof new render.Factory(1, 2, 3);", "\"object\""},
    });
}

TEST_F(RenderGraphBindingTest, PrototypeChainsFollowTheInterfaces) {
    // Compares prototypes by identity, link by link, so an extra or a missing class in the chain
    // fails. The inherited methods used elsewhere, such as setVersion on a pass or setFloat on a
    // queue, are found along these links.
    expectCases({
        {"return Object.getPrototypeOf(render.BasicMultisampleRenderPassBuilder.prototype) === "
         "render.BasicRenderPassBuilder.prototype && "
         "Object.getPrototypeOf(render.BasicRenderPassBuilder.prototype) === "
         "render.Setter.prototype && Object.getPrototypeOf(render.Setter.prototype) === "
         "render.RenderNode.prototype;",
         "true"},
        {"return Object.getPrototypeOf(render.Pipeline.prototype) === "
         "render.BasicPipeline.prototype && Object.getPrototypeOf(render.BasicPipeline.prototype) "
         "=== render.PipelineRuntime.prototype;",
         "true"},
        {"return ppl instanceof render.Pipeline;", "true"},
    });
}

TEST_F(RenderGraphBindingTest, PipelineRuntimeHandsItsArgumentsOn) {
    struct CallCase {
        const char* code;
        std::vector<std::string> expected;
    };
    // Arguments are coerced and not refused here: null becomes false, 2 becomes true, and a null
    // camera list becomes an empty one. An undefined element keeps its place as a null pointer, so
    // [cam, undefined] arrives with length 2.
    const std::vector<CallCase> cases = {
        {"ppl.getMacroInt(5)", {"getMacroInt(5)"}},
        {"ppl.setMacroBool('m', null)", {"setMacroBool(m,false)"}},
        {"ppl.setMacroBool('m', 2)", {"setMacroBool(m,true)"}},
        {"ppl.setMacroInt('m', -3)", {"setMacroInt(m,-3)"}},
        {"ppl.activate(undefined)", {"activate(null)"}},
        {"ppl.render(null)", {"render(0)"}},
        {"ppl.render([cam, undefined])", {"render(2,ptr,null)"}},
        {"ppl.shadingScale = 0.5", {"setShadingScale(0.5)"}},
        {"ppl.onGlobalPipelineStateChanged()", {"onGlobalPipelineStateChanged()"}},
    };
    for (const CallCase& c : cases) EXPECT_EQ(callsOf(c.code), c.expected) << c.code;
    // The recorded text says "ptr" for a camera that is not null, so the identity of the pointer
    // needs this separate check.
    EXPECT_EQ(_pipeline.renderedCameras[0], _camera.get());

    // The return direction: what the recording pipeline answers must reach the script with its
    // type, so that a string stays a string, a null pointer reads as null and an empty list as [].
    expectCases({
        {"return ppl.geometryRenderer;", "undefined"},
        {"return ppl.getMacroInt('x');", "-7"},
        {"return ppl.getMacroString('x');", "\"text\""},
        {"return ppl.constantMacros;", "\"#define CC 1\\n\""},
        {"return ppl.activate(null);", "true"},
        {"return ppl.destroy();", "false"},
        {"return ppl.device;", "null"},
        {"return ppl.commandBuffers;", "[]"},
        {"return ppl.shadingScale;", "0.5"},
    });
    // Reading `geometryRenderer` above gave undefined without asking the native object. A count
    // above zero would mean the getter had begun to call through.
    EXPECT_EQ(_pipeline.geometryRendererReads, 0);

    // Written straight into the native map, one bool and one int, to show that the value's kind
    // survives: the script gets `true` and 3, not two numbers.
    _pipeline.macros["CC_USE_HDR"] = true;
    _pipeline.macros["CC_LEVEL"] = 3;
    EXPECT_EQ(json("const m = ppl.macros; return [m.CC_USE_HDR, m.CC_LEVEL];"), "[true,3]");
}

// The native pipeline holds its profiler model by plain pointer and draws it every frame: the
// model set from a script stays alive while it is the pipeline's.
// The pipeline holds the profiler it is given (the native pipeline's own test shows the count):
// the setter hands the model over, and null lets it go.
TEST_F(RenderGraphBindingTest, APipelineIsGivenItsProfilerModel) {
    // The model is local to the function, so after this line no script variable refers to it. Both
    // assignments are recorded because `run` does not clear the call list, and SetUp left it
    // empty.
    run("(() => { const m = new jsb.Model(); m.initialize(); ppl.profiler = m; })();");
    run("ppl.profiler = null;");
    EXPECT_EQ(calls(), (std::vector<std::string>{"setProfiler(ptr)", "setProfiler(null)"}));
}

TEST_F(RenderGraphBindingTest, WrongCountsAndBadArgumentsCallNothing) {
    struct LogCase {
        const char* code;
        const char* line;
    };
    // Two kinds of refusal. A wrong count names the count given and the one expected; an argument
    // that does not convert, such as `true` for a name or a plain object for a buffer or list,
    // names the binding function or the failed conversion.
    const std::vector<LogCase> cases = {
        {"ppl.render()", "wrong number of arguments: 0, was expecting 1"},
        {"ppl.destroy(1)", "wrong number of arguments: 1, was expecting 0"},
        {"ppl.setMacroInt(true, 1)", "js_ks_render_PipelineRuntime_setMacroInt"},
        {"ppl.addTexture('t', 0, 0, 1, 1, 1, 1, 1, 0, 0)",
         "wrong number of arguments: 10, was expecting 11"},
        {"ppl.updateTexture('t')", "wrong number of arguments: 1, was expecting 8"},
        {"ppl.addBuffer({}, 1, 0, 0)", "js_ks_render_BasicPipeline_addBuffer"},
        {"ppl.addCopyPass({})", "[warn] failed to convert to ksstd::vector"},
    };
    for (const LogCase& c : cases) {
        calls().clear();
        // The try block swallows a script exception, so a refusal that throws and one that merely
        // logs are judged alike: by the log line and by the absence of a recorded call.
        const auto lines = logOf("try { " + std::string(c.code) + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
        EXPECT_TRUE(calls().empty()) << c.code;
    }
}

TEST_F(RenderGraphBindingTest, SetterConvertsNamesAndValues) {
    // A queue is used because it inherits the setter methods. The two adders are recorded too,
    // which is harmless since callsOf clears the list before each case.
    run("var q = ppl.addRenderPass(64, 64, 'default').addQueue();");
    struct CallCase {
        const char* code;
        const char* expected;
    };
    // Missing components take the type's own defaults: {x: 1, w: 0.5} gives the colour
    // (1,0,0,0.5), while a quaternion without w gets 1, the identity's value. A numeric string is
    // accepted as a float. The last frustum argument is optional, and is 0 when left out.
    const std::vector<CallCase> cases = {
        {"q.setVec2(3, {x: 1, y: 2})", "setVec2(3,(1,2))"},
        {"q.setFloat('f', '2.5')", "setFloat(f,2.5)"},
        {"q.setTexture('t', null)", "setTexture(t,null)"},
        {"q.setColor('c', {x: 1, w: 0.5})", "setColor(c,(1,0,0,0.5))"},
        {"q.setQuaternion('r', {x: 0, y: 0, z: 0})", "setQuaternion(r,(0,0,0,1))"},
        {"q.setMat4('m', new Float32Array([2, 1, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4]))",
         "setMat4(m,2,3,4,1)"},
        {"q.name = 'queue'", "setName(queue)"},
        {"q.setCustomBehavior('b')", "setCustomBehavior(b)"},
        {"q.setBuiltinCameraConstants(cam)", "setBuiltinCameraConstants(ptr)"},
        {"q.setBuiltinDirectionalLightFrustumConstants(cam, dirLight)",
         "setBuiltinDirectionalLightFrustumConstants(ptr,ptr,0)"},
        {"q.setBuiltinDirectionalLightFrustumConstants(cam, dirLight, 2)",
         "setBuiltinDirectionalLightFrustumConstants(ptr,ptr,2)"},
        {"q.setBuiltinSpotLightFrustumConstants(spotLight)",
         "setBuiltinSpotLightFrustumConstants(ptr)"},
    };
    for (const CallCase& c : cases) {
        EXPECT_EQ(callsOf(c.code), std::vector<std::string>{c.expected}) << c.code;
    }
    EXPECT_EQ(json("return q.name;"), "\"queue\"");

    // A missing vector property keeps its zero and is named.
    calls().clear();
    const auto lines = logOf("q.setVec4('v', {x: 1, y: 2, z: 3})");
    // An incomplete vector is a warning and not a failure: the call is still made, here with w as
    // 0. The matrix below is the contrast, where the conversion fails and the call is dropped.
    EXPECT_EQ(calls(), std::vector<std::string>{"setVec4(v,(1,2,3,0))"});
    EXPECT_TRUE(hasLine(lines, "Property 'w' is not set")) << joined(lines);

    // A matrix that does not convert: no call.
    calls().clear();
    EXPECT_TRUE(hasLine(logOf("q.setMat4('m', 5)"), "js_ks_render_Setter_setMat4"));
    EXPECT_TRUE(calls().empty());

    // A light of another class where a directional one is asked: no call.
    calls().clear();
    // Here the light comes first and the camera second. Both lights have Light as their parent, so
    // this is refused only if the check goes by the concrete class and not by "some light".
    const auto wrongClass = logOf("q.setBuiltinDirectionalLightConstants(spotLight, cam)");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(hasLine(wrongClass, "js_ks_render_Setter_setBuiltinDirectionalLightConstants"));
    // Two and three arguments worked in the cases above. Four fit no form, so the line gives the
    // number received and expects none in particular.
    const auto fourArgs =
        logOf("q.setBuiltinDirectionalLightFrustumConstants(cam, dirLight, 0, 1)");
    EXPECT_TRUE(hasLine(fourArgs, std::string(NO_FORM) + "4")) << joined(fourArgs);
    EXPECT_FALSE(hasLine(fourArgs, "was expecting"));
    EXPECT_TRUE(calls().empty());
}

TEST_F(RenderGraphBindingTest, SetArrayBufferPassesOnlyTheViewsBytes) {
    // The bytes are 1 to 8, each one higher than its index, so a wrong offset or length shows at
    // once in the compared values.
    run("var q = ppl.addRenderPass(8, 8, 'default').addQueue();"
        "var whole = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);");
    using QueueSetter = kstest::render::RecordingSetter<ks::render::RenderQueueBuilder>;
    struct BytesCase {
        const char* value;
        std::vector<uint8_t> bytes;
    };
    // A typed array stands for its window, not for the whole buffer behind it. Offset 2 and length
    // 3 give bytes 3, 4, 5. A Uint16Array at byte offset 4 with one element covers two bytes, 5
    // and 6, so the length must be counted in bytes and not in elements.
    const std::vector<BytesCase> cases = {
        {"whole.buffer", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"whole", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"new Uint8Array(whole.buffer, 2, 3)", {3, 4, 5}},
        {"new Uint16Array(whole.buffer, 4, 1)", {5, 6}},
    };
    for (const BytesCase& c : cases) {
        calls().clear();
        // Reset before each call, so that a call which does not store a buffer fails the null
        // check below and is not compared against the previous case's bytes.
        QueueSetter::lastArrayBuffer = nullptr;
        run(std::string("q.setArrayBuffer('b', ") + c.value + ")");
        ASSERT_EQ(calls(), std::vector<std::string>{"setArrayBuffer(b,ptr)"}) << c.value;
        const ks::ArrayBuffer* buffer = QueueSetter::lastArrayBuffer;
        ASSERT_NE(buffer, nullptr);
        // The size must be asserted before the contents: the next line reads as many bytes as the
        // case expects, and would run past a shorter buffer.
        ASSERT_EQ(buffer->byteLength(), c.bytes.size()) << c.value;
        EXPECT_EQ(std::vector<uint8_t>(buffer->getData(), buffer->getData() + c.bytes.size()),
                  c.bytes)
            << c.value;
    }
    calls().clear();
    // An ordinary array of numbers is not taken as bytes. It fails to convert, and nothing reaches
    // the queue.
    const auto lines = logOf("q.setArrayBuffer('b', [1, 2])");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(hasLine(lines, "js_ks_render_Setter_setArrayBuffer")) << joined(lines);
}

TEST_F(RenderGraphBindingTest, QueueAndSceneBuildersFillTheirDefaults) {
    run("var q = ppl.addRenderPass(8, 8, 'default').addQueue();");
    struct CallCase {
        const char* code;
        const char* expected;
    };
    // Left-out arguments are filled by the binding: addScene(cam, 0) arrives with two null lights.
    // A light info object may be empty too, and then gives null, null, 0 and false. The number 5
    // as a custom command is no error; it arrives as an empty string with 0, where 'abcd' arrives
    // with its length, 4.
    const std::vector<CallCase> cases = {
        {"q.addCustomCommand(5)", "addCustomCommand(,0)"},
        {"q.addCustomCommand('abcd')", "addCustomCommand(abcd,4)"},
        {"q.addScene(cam, 0)", "addScene(ptr,0,null,null)"},
        {"q.addScene(cam, 3, dirLight)", "addScene(ptr,3,ptr,null)"},
        {"q.addSceneOfCamera(cam, {})", "addSceneOfCamera(ptr,null,null,0,false,0)"},
        {"q.addSceneOfCamera(cam, {light: dirLight, level: 2, culledByLight: true}, 5)",
         "addSceneOfCamera(ptr,ptr,null,2,true,5)"},
        {"q.clearRenderTarget('x')", "clearRenderTarget(x,(0,0,0,0))"},
        {"q.clearRenderTarget('x', {x: 1, y: 0.5})", "clearRenderTarget(x,(1,0.5,0,0))"},
        {"q.setViewport({width: 4, height: 2})", "setViewport((0,0,4,2,0,1))"},
        {"q.addFullscreenQuad(null, 2)", "addFullscreenQuad(null,2,0)"},
        {"q.addCameraQuad(cam, null, 1)", "addCameraQuad(ptr,null,1,0)"},
        {"q.addScene(cam, 0).useLightFrustum(dirLight)", "useLightFrustum(ptr,0,null)"},
        {"q.addScene(cam, 0).useLightFrustum(dirLight, 2, cam)", "useLightFrustum(ptr,2,ptr)"},
    };
    for (const CallCase& c : cases) {
        const auto made = callsOf(c.code);
        ASSERT_FALSE(made.empty()) << c.code;
        // The useLightFrustum cases record addScene first, so the last call is the one compared.
        // The ASSERT above keeps back() from being used on an empty list.
        EXPECT_EQ(made.back(), c.expected) << c.code;
    }
    // Each addScene call must give a new script object, since each makes a builder of its own.
    EXPECT_TRUE(run("q.addScene(cam, 0) !== q.addScene(cam, 0) && "
                    "q.addScene(cam, 0) instanceof render.SceneBuilder")
                    .toBoolean());

    // The light's count is where it was after each call that took it counted.
    const int before = _directional->getRefCount();
    run("q.addScene(cam, 0).useLightFrustum(dirLight); q.addSceneOfCamera(cam, {light: "
        "dirLight});");
    EXPECT_EQ(_directional->getRefCount(), before);

    // A light info that is no object: its line, the form's lines, the count line, no call.
    calls().clear();
    const auto lines = logOf("q.addSceneOfCamera(cam, 3)");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(hasLine(lines, " Convert parameter to LightInfo failed !")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "js_ks_render_RenderQueueBuilder_addSceneOfCamera__SWIG_1"));
    // Two arguments are a valid count for this method, yet the count line appears. It is the last
    // resort after the matching form has failed to convert, so its presence does not prove that
    // the number was wrong.
    EXPECT_TRUE(hasLine(lines, std::string(NO_FORM) + "2"));
    const auto quad = logOf("q.addCameraQuad(cam, null)");
    EXPECT_TRUE(hasLine(quad, std::string(NO_FORM) + "2"));
    EXPECT_FALSE(hasLine(quad, "was expecting"));
}

TEST_F(RenderGraphBindingTest, BasicPassBuildersFillTheirDefaults) {
    run("var p = ppl.addRenderPass(8, 8, 'default'); var m = ppl.addMultisampleRenderPass(8, 8, 4, "
        "0, 'default');");
    struct CallCase {
        const char* code;
        const char* expected;
    };
    // addQueue() supplies "default" as the second value, but an explicit undefined counts as an
    // argument and arrives as an empty string. The stencil value is 8 bits wide, so 300 arrives as
    // 300 - 256 = 44. The version is written as a BigInt because a script number cannot hold 2^64
    // - 1 exactly.
    const std::vector<CallCase> cases = {
        {"p.addRenderTarget('c')", "addRenderTarget(c,1,0,(0,0,0,0))"},
        {"p.addRenderTarget('c', 2)", "addRenderTarget(c,2,0,(0,0,0,0))"},
        {"p.addRenderTarget('c', 0, 1, {x: 1})", "addRenderTarget(c,0,1,(1,0,0,0))"},
        {"p.addDepthStencil('d')", "addDepthStencil(d,1,0,1,0,6)"},
        {"p.addDepthStencil('d', 0, 1, 0.5, 300)", "addDepthStencil(d,0,1,0.5,44,6)"},
        {"p.addDepthStencil('d', 0, 1, 0.5, 1, 2)", "addDepthStencil(d,0,1,0.5,1,2)"},
        {"p.addQueue()", "addQueue(0,default,)"},
        {"p.addQueue(1, undefined)", "addQueue(1,,)"},
        {"p.addQueue(2, 'ph', 'pass')", "addQueue(2,ph,pass)"},
        {"p.addTexture('t', 's')", "addTexture(t,s,null,0)"},
        {"p.setVersion('v', 2n ** 64n - 1n)", "setVersion(v,18446744073709551615)"},
        {"p.showStatistics = 2", "setShowStatistics(true)"},
        {"p.setViewport({})", "setViewport((0,0,0,0,0,1))"},
        {"m.resolveDepthStencil('a', 'b')", "resolveDepthStencil(a,b,1,1)"},
        {"m.resolveDepthStencil('a', 'b', 2)", "resolveDepthStencil(a,b,2,1)"},
        {"m.resolveRenderTarget('a', 'b')", "resolveRenderTarget(a,b)"},
        {"m.addRenderTarget('c')", "addRenderTarget(c,1,0,(0,0,0,0))"},
    };
    for (const CallCase& c : cases) {
        EXPECT_EQ(callsOf(c.code), std::vector<std::string>{c.expected}) << c.code;
    }
    EXPECT_EQ(json("return p.showStatistics;"), "true");
    const auto lines = logOf("p.addTexture('t')");
    EXPECT_TRUE(hasLine(lines, std::string(NO_FORM) + "1")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting"));
    // Four arguments select the form with the suffix __SWIG_0. A boolean is not accepted as a
    // name, so that form reports its failure under its own name.
    const auto badName = logOf("p.addRenderTarget(true, 1, 0, {})");
    EXPECT_TRUE(hasLine(badName, "js_ks_render_BasicRenderPassBuilder_addRenderTarget__SWIG_0"));
}

TEST_F(RenderGraphBindingTest, BasicPipelineMembers) {
    struct CallCase {
        const char* code;
        const char* expected;
    };
    // The two calls through BasicPipeline.prototype go to the basic interface's methods, which
    // supply "default" as the last argument. Unsigned arguments wrap, so -1 arrives as 4294967295.
    // A copy pair without counts gets that same largest value, and {mipLevels: 2} replaces just
    // the first of the two.
    const std::vector<CallCase> cases = {
        {"render.BasicPipeline.prototype.addRenderPass.call(ppl, 4, 2)",
         "addRenderPass(4,2,default)"},
        {"ppl.addRenderPass(4, 2, null)", "addRenderPass(4,2,)"},
        {"render.BasicPipeline.prototype.addMultisampleRenderPass.call(ppl, 4, 2, 4, 0)",
         "addMultisampleRenderPass(4,2,4,0,default)"},
        {"ppl.addRenderTarget('rt', 30, 4, 2)", "addRenderTarget(rt,30,4,2,0)"},
        {"ppl.addDepthStencil('ds', 30, 4, 2, -1)", "addDepthStencil(ds,30,4,2,4294967295)"},
        {"ppl.addRenderWindow('w', 30, 4, 2, null)", "addRenderWindow(w,30,4,2,null,)"},
        {"ppl.updateRenderTarget('rt', 8, 8)", "updateRenderTarget(rt,8,8,0)"},
        {"ppl.updateRenderWindow('w', null)", "updateRenderWindow(w,null,)"},
        {"ppl.containsResource('none')", "containsResource(none)"},
        {"ppl.addCopyPass(undefined)", "addCopyPass(0)"},
        {"ppl.addCopyPass([{}])", "addCopyPass(1,[,,4294967295,4294967295,0])"},
        {"ppl.addCopyPass([{source: 'a', target: 'b', mipLevels: 2}])",
         "addCopyPass(1,[a,b,2,4294967295,0])"},
        {"ppl.getDescriptorSetLayout('s', -1)", "getDescriptorSetLayout(s,4294967295)"},
        {"ppl.enableCpuLightCulling = 1", "setEnableCpuLightCulling(true)"},
        {"ppl.beginSetup()", "beginSetup()"},
        {"ppl.update(cam)", "update(ptr)"},
    };
    for (const CallCase& c : cases) {
        EXPECT_EQ(callsOf(c.code), std::vector<std::string>{c.expected}) << c.code;
    }
    // Return values pass back through the binding as well: the recorder's 12 for a new render
    // target reaches the script. Reading `capabilities` twice gives two different objects, because
    // the getter converts the struct anew each time.
    expectCases({
        {"return ppl.type;", "1"},
        {"return ppl.containsResource('none');", "false"},
        {"return ppl.addRenderTarget('rt', 30, 4, 2);", "12"},
        {"return ppl.getDescriptorSetLayout('s', 0);", "null"},
        {"const a = ppl.capabilities, b = ppl.capabilities;"
         "return [a !== b, a instanceof render.PipelineCapabilities, a.subpass];",
         "[true,true,0]"},
    });
    // A script's capabilities object is a copy. The native value is 5, the script sets its own
    // copy to 9, and a second read still gives 5.
    _pipeline.capabilities.subpass = 5;
    EXPECT_EQ(json("const c = ppl.capabilities; c.subpass = 9; return [c.subpass,"
                   " ppl.capabilities.subpass];"),
              "[9,5]");

    // A failing element keeps its defaults; the list still reaches the pipeline whole.
    calls().clear();
    const auto resolve = logOf("ppl.addResolvePass([{source: 'a', target: 'b'}, 5])");
    EXPECT_EQ(calls(), std::vector<std::string>{"addResolvePass(2,[a,b,0,1,1],[,,0,1,1])"});
    // The line gives the index of the bad element, 1, and its type ks::render::ResolvePair in the
    // mangled form of the Itanium C++ ABI. Renaming the type or moving it to another namespace
    // changes this text.
    EXPECT_TRUE(hasLine(resolve, "vector N2ks6render11ResolvePairE convert error at 1"))
        << joined(resolve);
    calls().clear();
    // A bad element inside a list is tolerated above, but an argument that is no list at all stops
    // the call, even though this object would have been a valid element.
    const auto plain = logOf("ppl.addResolvePass({source: 'a'})");
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(hasLine(plain, "[warn] failed to convert to ksstd::vector"));
    EXPECT_TRUE(hasLine(plain, "js_ks_render_BasicPipeline_addResolvePass"));
    EXPECT_TRUE(hasLine(plain, "Error processing arguments"));
}

TEST_F(RenderGraphBindingTest, AddersHandOverTheirBuildersAndThePipelineStaysNative) {
    EXPECT_TRUE(run("ppl.addRenderPass(4, 4, 'default') !== ppl.addRenderPass(4, 4, 'default')")
                    .toBoolean());
    run("var pass = ppl.addRenderPass(4, 4, 'default'); var q1 = pass.addQueue(); var q2 = "
        "pass.addQueue();"
        "var sc = q1.addScene(cam, 0);");
    EXPECT_TRUE(run("q1 !== q2 && q1 instanceof render.RenderQueueBuilder").toBoolean());
    // Collecting before counting does two jobs: it removes the two passes compared above, which no
    // variable holds, and it shows that builders reachable from script variables survive. That
    // leaves the four of this snippet.
    collectGarbage();
    EXPECT_EQ(liveBuilders(), 4); // the pass, two queues and the scene
    // With no variable left, a collection deletes the four builders. The script owns what the
    // adders hand out, unlike `ppl`, whose native object is a member of the fixture.
    run("pass = q1 = q2 = sc = undefined;");
    collectGarbage();
    EXPECT_EQ(liveBuilders(), 0);
    // The pipeline's own object deleted nothing and is the same object on every hand-out.
    se::Value again;
    // Handed over as a Pipeline pointer this time, where SetUp used PipelineRuntime. The lookup
    // must find the existing script object; a second one for the same native object would fail the
    // `===` below.
    ASSERT_TRUE(native_to_sevalue(static_cast<ks::render::Pipeline*>(&_pipeline), &again));
    global()->setProperty("again", again);
    EXPECT_TRUE(run("again === ppl").toBoolean());
    EXPECT_EQ(json("return ppl.type;"), "1");
}

// One class per concrete type whatever interface pointer it is handed through, and every
// member reaches the interface at its own address (the builders keep it behind another base).
TEST_F(RenderGraphBindingTest, ARichInterfaceKeepsItsClassWhicheverWayItComes) {
    // Created by hand, so the script object does not own it until allowDelete is called further
    // down.
    auto* pass = new kstest::render::RecordingRenderPassBuilder();
    auto* basic = static_cast<ks::render::BasicRenderPassBuilder*>(pass);
    // Checks the premise of the test: dynamic_cast to void gives the start of the complete object,
    // and the interface must lie somewhere else. If both addresses were the same, a binding that
    // forgot to adjust its pointers would pass unnoticed.
    ASSERT_NE(static_cast<void*>(basic), dynamic_cast<void*>(basic)); // not at the start
    se::Value value;
    ASSERT_TRUE(native_to_sevalue(basic, &value));
    global()->setProperty("lesser", value);
    EXPECT_TRUE(run("lesser instanceof render.RenderPassBuilder").toBoolean());
    se::Object* object = value.toObject();
    // One script object answers for several interfaces. Each lookup must give the same address
    // that static_cast computes from the concrete pass, not the raw address that was stored.
    EXPECT_EQ(object->findTypedPrivateData<ks::render::RenderPassBuilder>(),
              static_cast<ks::render::RenderPassBuilder*>(pass));
    EXPECT_EQ(object->findTypedPrivateData<ks::render::BasicRenderPassBuilder>(), basic);
    EXPECT_EQ(object->findTypedPrivateData<ks::render::Setter>(),
              static_cast<ks::render::Setter*>(pass));
    EXPECT_EQ(callsOf("lesser.addRenderTarget('c')"),
              std::vector<std::string>{"addRenderTarget(c,1,0,(0,0,0,0))"});
    // The same object through the richer pointer; then a pipeline-made one of that class.
    se::Value richer;
    ASSERT_TRUE(native_to_sevalue(static_cast<ks::render::RenderPassBuilder*>(pass), &richer));
    // The same script object comes back although the pointer's type and address differ, so the
    // identity is that of the complete native object.
    EXPECT_EQ(richer.toObject(), object);
    EXPECT_TRUE(
        run("ppl.addRenderPass(2, 2, 'default') instanceof render.RenderPassBuilder").toBoolean());
    object->getPrivateObject()->allowDelete(); // the test's pass goes with its script object

    // A runtime that is only a runtime stays one; the pipeline is one object whichever way.
    kstest::render::RecordingRuntimeOnly runtime;
    se::Value bridge;
    ASSERT_TRUE(native_to_sevalue(static_cast<ks::render::PipelineRuntime*>(&runtime), &bridge));
    global()->setProperty("bridge", bridge);
    EXPECT_TRUE(run("!(bridge instanceof render.BasicPipeline) && "
                    "bridge instanceof render.PipelineRuntime")
                    .toBoolean());
    se::Value asBasic;
    ASSERT_TRUE(native_to_sevalue(static_cast<ks::render::BasicPipeline*>(&_pipeline), &asBasic));
    global()->setProperty("asBasic", asBasic);
    EXPECT_TRUE(run("asBasic === ppl").toBoolean());
    // The globals are cleared here because `runtime` goes out of scope at the end of this test
    // body, before the fixture's TearDown runs.
    run("bridge = undefined; lesser = undefined;");
    collectGarbage();
}

// The other order: the concrete pass class reaches scripts first through the pipeline's adder.
TEST_F(RenderGraphBindingTest, ARichInterfaceKeepsItsClassInTheOtherOrderToo) {
    // The test before shows the concrete type to scripts first through its basic interface; here
    // the richer one comes first. The class chosen must not depend on which pointer was seen
    // earlier.
    EXPECT_TRUE(
        run("ppl.addRenderPass(2, 2, 'default') instanceof render.RenderPassBuilder").toBoolean());
    auto* pass = new kstest::render::RecordingRenderPassBuilder();
    se::Value value;
    ASSERT_TRUE(native_to_sevalue(static_cast<ks::render::BasicRenderPassBuilder*>(pass), &value));
    EXPECT_EQ(value.toObject()->getClass()->getName(), "RenderPassBuilder");
    // Gives the hand-made pass to its script object for deletion. Without this it would still
    // count as a live builder in TearDown.
    value.toObject()->getPrivateObject()->allowDelete();
    collectGarbage();
}

// A frame described by a script on the engine's render-graph pipeline, behind the device agent
// over the recording backend: the root runs the factory's pipeline, the script describes one
// pass into the main window, and the frame shows that pass with its clear colour.
class RenderGraphFrameTest : public kstest::BindingSnippets<kstest::AgentRootTest> {
protected:
    RenderGraphFrameTest() {
        _registerCallbacks = {register_all_scene, register_all_render, registerSceneStandIns};
    }
    void SetUp() override {
        kstest::BindingSnippets<kstest::AgentRootTest>::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the code below would go on with an agent or a root that may not have been set up.
        if (HasFatalFailure()) return;
        ks::render::test::ArchiveWriter archive; // one root stage "default"
        archive.number(1).number(0).number(1).number(0);
        archive.number(0).number(4294967295.0).string("default").number(0).number(0).number(0);
        archive.number(0).number(0).number(0).number(0).number(0);
        // The factory must be initialised before the root is asked for its pipeline:
        // setRenderPipeline(nullptr) below takes the one the factory provides, and the archive
        // supplies the "default" stage that the script's pass names.
        module = ks::render::Factory::init(
            agent, std::vector<uint8_t>(archive.bytes.begin(), archive.bytes.end()));
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(root->setRenderPipeline(nullptr)); // the factory's pipeline
        ASSERT_NE(root->getCustomPipeline(), nullptr);
        // Work queued by the setup is finished here, so that it cannot add commands to the buffer
        // while a test is recording its own frame.
        drainRenderThread();
    }
    // The base teardown goes first, while the factory's module and pipeline still exist; they are
    // destroyed after it.
    void TearDown() override {
        kstest::BindingSnippets<kstest::AgentRootTest>::TearDown();
        // The engine's teardown: the factory lets go of its module and pipeline, then deletes.
        ks::render::Factory::destroy(module);
        ks::render::Factory::deleteAll();
    }
    // The command buffer of the backend beneath the agent, where the commands of a frame end up.
    // The cast holds because the backend is the recording one. The render thread writes to this
    // buffer, so call drainRenderThread before reading it.
    ks::gfx::test::RecordingCommandBuffer& recorded() {
        return static_cast<ks::gfx::test::RecordingCommandBuffer&>(*backend->getCommandBuffer());
    }

    ks::render::RenderingModule* module{nullptr};
};

TEST_F(RenderGraphFrameTest, AScriptedFrameClearsTheWindow) {
    ks::scene::RenderWindow* window = root->getMainWindow();
    ASSERT_NE(window, nullptr);
    ks::scene::Camera* camera = makeCamera(window);
    se::Value value;
    // What the root's `pipeline` getter hands out.
    ASSERT_TRUE(native_to_sevalue(root->getPipeline(), &value));
    global()->setProperty("pipeline", value);
    ASSERT_TRUE(kit::pointerToScript(window, &value));
    global()->setProperty("mainWindow", value);
    ASSERT_TRUE(kit::pointerToScript(camera, &value));
    global()->setProperty("camera", value);
    // The script declares the window resource with the format of the swapchain's real colour
    // texture, so the description and the texture drawn into agree.
    global()->setProperty(
        "format",
        se::Value(static_cast<uint32_t>(window->getSwapchain()->getColorTexture()->getFormat())));

    EXPECT_TRUE(run("pipeline instanceof render.Pipeline").toBoolean());
    // Describes one frame between beginSetup and endSetup. The name 'main' ties the render target
    // to the window resource added just before it, and the colour (0,0,1,1) is the one the
    // recorded clear is compared with later.
    const auto lines = logOf(R"(
        pipeline.beginSetup();
        pipeline.addRenderWindow('main', format, 64, 64, mainWindow);
        var pass = pipeline.addRenderPass(64, 64, 'default');
        pass.addRenderTarget('main', 1, 0, {x: 0, y: 0, z: 1, w: 1});
        var queue = pass.addQueue();
        var scene = queue.addScene(camera, 0);
        pipeline.endSetup();
    )");
    const auto* passBuilder = native<ks::render::RenderPassBuilder>("pass");
    const auto* queueBuilder = native<ks::render::RenderQueueBuilder>("queue");
    const auto* sceneBuilder = native<ks::render::SceneBuilder>("scene");
    ASSERT_TRUE(passBuilder && queueBuilder && sceneBuilder) << joined(lines);
    // The engine's builder has two bases: every interface the class chain gives is a pointer
    // into that one object, each at its own address.
    const void* passObject = dynamic_cast<const void*>(passBuilder);
    // dynamic_cast to void follows the type information found at the pointer it is given, so it
    // leads back to the start of the whole builder only if that pointer was adjusted correctly for
    // its interface.
    for (const void* part :
         {dynamic_cast<const void*>(native<ks::render::BasicRenderPassBuilder>("pass")),
          dynamic_cast<const void*>(native<ks::render::Setter>("pass")),
          dynamic_cast<const void*>(native<ks::render::RenderNode>("pass"))}) {
        EXPECT_EQ(part, passObject);
    }
    EXPECT_EQ(static_cast<const void*>(native<ks::render::Setter>("queue")),
              static_cast<const void*>(static_cast<const ks::render::Setter*>(queueBuilder)));
    // Baseline for the ownership checks at the end, taken while the pipeline, the pass, the queue
    // and the scene all have script objects.
    const size_t mapped = se::NativeObjectMap::size();

    // Emptied so that the counts below belong to this one frame.
    recorded().commands.clear();
    recorded().clearColors.clear();
    root->frameMove(1.0F / 60.0F, 1);
    // frameMove hands work to the render thread. Reading the commands before that thread has
    // finished could find the list incomplete or still being written.
    drainRenderThread();
    const auto& commands = recorded().commands;
    // rfind with position 0 can match only at the start of the text, so this counts commands that
    // begin with "beginRenderPass", whatever follows the name.
    const auto passes = std::count_if(commands.begin(), commands.end(), [](const auto& c) {
        return c.rfind("beginRenderPass", 0) == 0;
    });
    ASSERT_EQ(passes, 1) << joined(commands) << joined(lines);
    ASSERT_EQ(recorded().clearColors.size(), 1U);
    const ks::gfx::Color& clear = recorded().clearColors[0];
    // An exact float comparison is fine here, since 0 and 1 are represented exactly and the colour
    // is meant to pass through unchanged.
    EXPECT_EQ(std::vector<float>({clear.x, clear.y, clear.z, clear.w}),
              std::vector<float>({0.0F, 0.0F, 1.0F, 1.0F}));
    // Into the window: the pass draws into the window's own colour texture.
    const auto* windowColor =
        dynamic_cast<const ks::gfx::TextureAgent*>(window->getSwapchain()->getColorTexture());
    ASSERT_NE(windowColor, nullptr);
    ASSERT_FALSE(recorded().framebuffers[0]->getColorTextures().empty());
    // The window's texture is an agent wrapping the backend's texture, while the recorded
    // framebuffer holds the backend's own. The comparison therefore has to go through getActor.
    EXPECT_EQ(recorded().framebuffers[0]->getColorTextures()[0], windowColor->getActor());

    // A builder kept past the next setup changes nothing.
    const auto kept = logOf("pipeline.beginSetup(); pass.addRenderTarget('late');");
    EXPECT_TRUE(hasLine(kept, "render graph builder kept past its setup")) << joined(kept);

    // Dropped by the script, the three builders stay with the pipeline for its next setups;
    // they go with the pipeline's script object.
    run("pass = queue = scene = undefined;");
    collectGarbage();
    // The same size as before the variables were dropped: a collection alone does not remove the
    // builders' entries while the pipeline's script object is reachable.
    EXPECT_EQ(se::NativeObjectMap::size(), mapped);
    run("pipeline = undefined;");
    collectGarbage();
    // Four entries go together: the pipeline's and those of the three builders. `mainWindow` and
    // `camera` are still globals and are not part of the difference.
    EXPECT_EQ(se::NativeObjectMap::size(), mapped - 4);
}

// The manager a script may have reached stays an object after the pipeline's destroy, which
// scripts then see as null.
TEST_F(RenderGraphFrameTest, TheGlobalManagerOutlivesDestroyUntilThePipelineGoes) {
    ks::render::PipelineRuntime* pipeline = root->getPipeline();
    // Must be fetched before destroy, because the getter returns null afterwards, as the check
    // below shows. The raw pointer does not keep the manager alive; something else has to.
    ks::pipeline::GlobalDSManager* manager = pipeline->getGlobalDSManager();
    ASSERT_NE(manager, nullptr);
    se::Value value;
    ASSERT_TRUE(native_to_sevalue(pipeline, &value));
    global()->setProperty("pipeline", value);
    EXPECT_TRUE(pipeline->destroy());
    EXPECT_EQ(pipeline->getGlobalDSManager(), nullptr);
    EXPECT_EQ(json("return pipeline.globalDSManager;"), "null");
    // The result does not matter. The call reads the manager's memory, and a manager freed by
    // destroy would be reported at this point in a build with the sanitizer.
    manager->getGlobalDescriptorSet(); // still an object (AddressSanitizer)
}

// The engine's pipeline from scripts: its type, capabilities and macros as the native side has
// them; a macro read as another kind gives the neutral value and a line.
TEST_F(RenderGraphFrameTest, TheEnginesPipelineAnswersAsItsOwnClasses) {
    se::Value value;
    ASSERT_TRUE(native_to_sevalue(root->getPipeline(), &value));
    global()->setProperty("pipeline", value);
    // The order of the cases matters: setMacroBool stores 'm' as a bool, converted from 2, and the
    // wrong-kind read after the table depends on that macro being there.
    expectCases({
        {"return pipeline instanceof render.Pipeline;", "true"},
        {"return pipeline.type;", "1"},
        {"return pipeline.capabilities.subpass;", "0"},
        {"return pipeline.geometryRenderer;", "undefined"},
        {"return pipeline.containsResource('none');", "false"},
        {"pipeline.setMacroBool('m', 2); return pipeline.getMacroBool('m');", "true"},
        {"pipeline.setMacroInt('n', 5); return pipeline.macros.n;", "5"},
    });
    // Stored as true but read as an integer, 'm' gives 0 and not 1: the kinds are not converted
    // into one another. The result goes into a global because logOf returns the log lines and not
    // the value.
    const auto lines = logOf("var wrongKind = pipeline.getMacroInt('m');");
    EXPECT_EQ(json("return wrongKind;"), "0");
    EXPECT_TRUE(hasLine(lines, "pipeline macro 'm' is not")) << joined(lines);
}

// The pass lists as the pipeline receives them: an existing list keeps the entries an element
// does not overwrite, new entries take the record's defaults (a resolve's modes are 1).
TEST_F(RenderGraphBindingTest, PassListsKeepOldEntriesAndDefaultNewOnes) {
    // Starts with one entry whose mode 2 and source "kept" differ from a new record's values, so
    // it shows whether conversion updates an entry in place or replaces it.
    std::vector<ks::render::ResolvePair> resolves(1);
    resolves[0].mode = 2;
    resolves[0].source = "kept";
    // The list grows from one entry to three. The first element names only a target, so entry 0
    // keeps its source and its mode; entries 1 and 2 are new and get mode 1.
    ASSERT_TRUE(ks::render::sevalue_to_native(run("[{target: 't'}, {}, {}]"), &resolves));
    ASSERT_EQ(resolves.size(), 3U);
    EXPECT_EQ(std::string(resolves[0].source), "kept");
    EXPECT_EQ(resolves[0].mode, 2U);
    EXPECT_EQ(std::string(resolves[0].target), "t");
    EXPECT_EQ(resolves[2].mode, 1U);
    EXPECT_EQ(resolves[2].mode1, 1U);
    // Null is a valid empty list: the conversion succeeds and clears the vector. The string below
    // fails instead, and leaves the vector at its old size.
    ASSERT_TRUE(ks::render::sevalue_to_native(run("null"), &resolves));
    EXPECT_TRUE(resolves.empty());

    std::vector<ks::render::MovePair> moves(2);
    // The snippet runs before the capture starts, so the captured log covers the conversion and
    // nothing from evaluating the script.
    const se::Value text = run("'no list'");
    kstest::CapturedLog log;
    EXPECT_FALSE(ks::render::sevalue_to_native(text, &moves));
    EXPECT_TRUE(hasLine(kstest::logLines(log.stop()), "[warn] failed to convert to ksstd::vector"));
    EXPECT_EQ(moves.size(), 2U); // unchanged
    std::vector<ks::render::UploadPair> uploads;
    // For an upload the source is a typed array and its two bytes become the record's data.
    // `numSlices` is not given and keeps 0xFFFFFFFF, the same 4294967295 that the copy pass cases
    // show.
    ASSERT_TRUE(ks::render::sevalue_to_native(
        run("[{source: new Uint8Array([1, 2]), target: 'u', mipLevels: 3}]"), &uploads));
    ASSERT_EQ(uploads.size(), 1U);
    EXPECT_EQ(uploads[0].source.size(), 2U);
    EXPECT_EQ(uploads[0].mipLevels, 3U);
    EXPECT_EQ(uploads[0].numSlices, 0xFFFFFFFFU);
}

} // namespace render_graph_binding_test
