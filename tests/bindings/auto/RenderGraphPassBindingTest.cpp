#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_render_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/NativeObjectMap.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/RenderCommonJsb.h"
#include "kestrel/foundation/PendingReleaseList.h"
#include "kestrel/gfx/base/GFXSwapchain.h"
#include "kestrel/gfx/base/GFXTexture.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/builders/NativeBuilders.h"
#include "kestrel/renderer/render-graph/interface/RenderGraphInterfaces.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/renderer/render-graph/layout/LayoutArchiveWriter.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/gfx/RecordingDevice.h"
#include "tests/support/render/AgentRoot.h"
#include "tests/support/render/RecordingRenderGraph.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// The render graph's subpass, compute and render-pass builders, the full pipeline, the pipeline
// builders, the rendering module and the factory from scripts: first on the recording
// interfaces (what a call hands to native code), then on the engine's factory and pipeline.

namespace render_graph_pass_binding_test {

using kstest::BindingTest;
using kstest::render::calls;
using kstest::render::liveBuilders;
using kstest::render::RecordingPipeline;

bool registerEveryModuleTheFrameUses(se::Object* global) {
    return register_all_kestrel(global) && register_all_gfx(global) &&
           register_all_assets(global) && register_all_scene(global) && register_all_render(global);
}

class PassBindingTest : public BindingTest {
protected:
    PassBindingTest() { _registerCallbacks = {registerEveryModuleTheFrameUses}; }
    void SetUp() override {
        BindingTest::SetUp();
        calls().clear();
        _camera = new ks::scene::Camera(nullptr);
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(_camera.get(), &value));
        global()->setProperty("cam", value);
        ASSERT_TRUE(
            native_to_sevalue(static_cast<ks::render::PipelineRuntime*>(&_pipeline), &value));
        global()->setProperty("ppl", value);
        run("var pass = ppl.addRenderPass(64, 64, 'p'); var sub = pass.addRenderSubpass('s');"
            "var ms = pass.addMultisampleRenderSubpass(4, 0, 'm');"
            "var csub = pass.addComputeSubpass(); var cpass = ppl.addComputePass('c');"
            "var cq = cpass.addQueue();"
            "var mspass = ppl.addMultisampleRenderPass(64, 64, 4, 0, 'default');");
    }
    void TearDown() override {
        ks::PendingReleaseList::releaseAll();
        BindingTest::TearDown(); // the script objects let go of their builders first
        EXPECT_EQ(liveBuilders(), 0);
        calls().clear();
    }
    static std::vector<std::string> callsOf(const std::string& code) {
        calls().clear();
        run(code);
        return calls();
    }
    // The lines a failing call prints, and whether it reached native code.
    static std::vector<std::string> failureOf(const std::string& code, bool* called) {
        calls().clear();
        const auto lines = logOf("try { " + code + "; } catch (e) {}");
        *called = !calls().empty();
        return lines;
    }

    RecordingPipeline _pipeline;
    ks::IntrusivePtr<ks::scene::Camera> _camera;
};

struct CallCase {
    const char* code;
    const char* expected; // the last call it records
};

void expectLastCalls(const std::vector<CallCase>& cases,
                     std::vector<std::string> (*callsOf)(const std::string&)) {
    for (const CallCase& c : cases) {
        const auto made = callsOf(c.code);
        ASSERT_FALSE(made.empty()) << c.code;
        EXPECT_EQ(made.back(), c.expected) << c.code;
    }
}

TEST_F(PassBindingTest, SubpassBuildersFillTheirDefaults) {
    expectLastCalls(
        {
            {"sub.addRenderTarget('c', 2)", "addRenderTarget(c,2,,1,0,(0,0,0,0))"},
            {"sub.addRenderTarget('c', 2, 's', 0, 1, {x: 1, w: 0.5})",
             "addRenderTarget(c,2,s,0,1,(1,0,0,0.5))"},
            {"sub.addDepthStencil('d', 2)", "addDepthStencil(d,2,,,1,0,1,0,6)"},
            {"sub.addDepthStencil('d', 1, 'a', 'b', 0, 1, 0.5, 3)",
             "addDepthStencil(d,1,a,b,0,1,0.5,3,6)"},
            {"sub.addDepthStencil('d', 1, 'a', 'b', 0, 1, 0.5, 3, 2)",
             "addDepthStencil(d,1,a,b,0,1,0.5,3,2)"},
            {"sub.addQueue()", "addQueue(0,default,)"},
            {"sub.addQueue(2, 'forward')", "addQueue(2,forward,)"},
            {"sub.addTexture('t', 's', undefined)", "addTexture(t,s,null,0)"},
            {"sub.addTexture(5, null)", "addTexture(5,,null,0)"},
            {"sub.addStorageBuffer('b', 1, 'slot')", "addStorageBuffer(b,1,slot)"},
            {"sub.addStorageImage('i', 2, 'slot')", "addStorageImage(i,2,slot)"},
            {"sub.setViewport({width: 8, height: 4})", "setViewport((0,0,8,4,0,1))"},
            {"sub.setCustomShaderStages('x', 16)", "setCustomShaderStages(x,16)"},
            {"ms.resolveRenderTarget('a', 'b')", "resolveRenderTarget(a,b)"},
            {"ms.resolveDepthStencil('a', 'b')", "resolveDepthStencil(a,b,1,1)"},
            {"ms.resolveDepthStencil('a', 'b', 2)", "resolveDepthStencil(a,b,2,1)"},
            {"ms.addRenderTarget('c', 0)", "addRenderTarget(c,0,,1,0,(0,0,0,0))"},
        },
        callsOf);
    expectCases({
        {"sub.showStatistics = 2; return sub.showStatistics;", "true"},
        {"sub.showStatistics = null; return sub.showStatistics;", "false"},
        {"return [sub instanceof render.RenderSubpassBuilder, "
         "ms instanceof render.MultisampleRenderSubpassBuilder, "
         "ms instanceof render.RenderSubpassBuilder];",
         "[true,true,true]"},
        {"return sub.addQueue() instanceof render.RenderQueueBuilder;", "true"},
    });
}

TEST_F(PassBindingTest, ComputeAndRenderPassBuildersFillTheirDefaults) {
    expectLastCalls(
        {
            {"pass.addComputeSubpass()", "addComputeSubpass()"},
            {"pass.addComputeSubpass('cs')", "addComputeSubpass(cs)"},
            {"pass.addMaterialTexture('t')", "addMaterialTexture(t,17)"},
            {"pass.addStorageBuffer('b', 0, 's')", "addStorageBuffer(b,0,s)"},
            {"pass.setCustomShaderStages('x', 2)", "setCustomShaderStages(x,2)"},
            {"cpass.addMaterialTexture('t')", "addMaterialTexture(t,32)"},
            {"cpass.addMaterialTexture('t', 1)", "addMaterialTexture(t,1)"},
            {"cpass.addQueue()", "addQueue(default,)"},
            {"cpass.addTexture('t', 's')", "addTexture(t,s,null,0)"},
            {"csub.addQueue('p')", "addQueue(p,)"},
            {"csub.addRenderTarget('a', 'b')", "addRenderTarget(a,b)"},
            {"csub.addStorageImage('i', 1, 's')", "addStorageImage(i,1,s)"},
            {"cq.addDispatch(4, 4, 1)", "addDispatch(4,4,1,null,0)"},
            {"cq.addDispatch(4, 4, 1, null, 3)", "addDispatch(4,4,1,null,3)"},
            {"mspass.addStorageImage('i', 2, 's')", "addStorageImage(i,2,s)"},
            {"mspass.resolveRenderTarget('a', 'b')", "resolveRenderTarget(a,b)"},
        },
        callsOf);
    expectCases({
        {"return [csub instanceof render.ComputeSubpassBuilder, "
         "cpass instanceof render.ComputePassBuilder, cq instanceof render.ComputeQueueBuilder, "
         "mspass instanceof render.MultisampleRenderPassBuilder];",
         "[true,true,true,true]"},
        {"return pass.addRenderSubpass('s') !== pass.addRenderSubpass('s');", "true"},
    });
}

TEST_F(PassBindingTest, PipelineMembersPassTheirArgumentsAndResults) {
    expectLastCalls(
        {
            {"ppl.addStorageBuffer('b', 3, 256)", "addStorageBuffer(b,3,256,0)"},
            {"ppl.addStorageBuffer('b', 3, 256, -1)", "addStorageBuffer(b,3,256,4294967295)"},
            {"ppl.addStorageTexture('t', 3, 8, 8)", "addStorageTexture(t,3,8,8,0)"},
            {"ppl.addShadingRateTexture('s', 4, 4, 2)", "addShadingRateTexture(s,4,4,2)"},
            {"ppl.updateStorageBuffer('b', 64)", "updateStorageBuffer(b,64,0)"},
            {"ppl.updateStorageTexture('t', 8, 8)", "updateStorageTexture(t,8,8,0)"},
            {"ppl.updateShadingRateTexture('s', 2, 2)", "updateShadingRateTexture(s,2,2)"},
            {"ppl.addRenderPass(64, 64, 7)", "addRenderPass(64,64,7)"},
            {"ppl.addMultisampleRenderPass(64, 64, 4, 0, 'default')",
             "addMultisampleRenderPass(64,64,4,0,default)"},
            {"ppl.addComputePass('c')", "addComputePass(c)"},
            {"ppl.addUploadPass(undefined)", "addUploadPass(0)"},
            {"ppl.addUploadPass([{source: new Uint8Array([1, 2, 3]), target: 'u', mipLevels: 2}])",
             "addUploadPass(1,[3,u,2])"},
            {"ppl.addUploadPass([5])", "addUploadPass(1,[0,,4294967295])"},
            {"ppl.addMovePass([{source: 'a', target: 'b'}])", "addMovePass(1,[a,b,4294967295])"},
            {"ppl.addMovePass([5])", "addMovePass(1,[,,4294967295])"},
            {"ppl.addCustomBuffer('cb', {size: 64}, 'kind')", "addCustomBuffer(cb,64,1,kind)"},
            {"ppl.addCustomTexture('ct', {width: 8}, 'kind')", "addCustomTexture(ct,1,8,1,1,kind)"},
        },
        callsOf);
    expectCases({
        {"return ppl.addStorageBuffer('b', 0, 1);", "18"},
        {"return ppl.addCustomTexture('t', {}, '');", "22"},
        {"return ppl.addComputePass('c') instanceof render.ComputePassBuilder;", "true"},
        {"return ppl.addRenderPass(1, 1, 'p') instanceof render.RenderPassBuilder;", "true"},
    });
    // A list element that is no object is reported and keeps its defaults; the pass is added.
    bool called = false;
    const auto move = failureOf("ppl.addMovePass([5])", &called);
    EXPECT_TRUE(called);
    EXPECT_TRUE(hasLine(move, " Convert parameter to MovePair failed !")) << joined(move);
    EXPECT_TRUE(hasLine(move, "vector N2ks6render8MovePairE convert error at 0")) << joined(move);
    const auto upload = failureOf("ppl.addUploadPass([{}, 5])", &called);
    EXPECT_TRUE(called);
    EXPECT_TRUE(hasLine(upload, " Convert parameter to UploadPair failed !")) << joined(upload);
    EXPECT_TRUE(hasLine(upload, "vector N2ks6render10UploadPairE convert error at 1"))
        << joined(upload);
}

// Wrong counts, and forms whose arguments do not convert: the lines name the member (with its
// form where it has several) and nothing reaches native code.
TEST_F(PassBindingTest, WrongCountsAndRefusedArgumentsCallNothing) {
    struct FailureCase {
        const char* code;
        std::vector<const char*> lines;
        bool expecting; // whether the count line names an expected count
    };
    const std::vector<FailureCase> cases = {
        {"sub.addRenderTarget('c')", {"wrong number of arguments: 1"}, false},
        {"sub.addDepthStencil('d', 0, '', '', 1, 0, 1, 0, 6, 0)",
         {"wrong number of arguments: 10"},
         false},
        {"sub.addRenderTarget(true, 0)",
         {"js_ks_render_RenderSubpassBuilder_addRenderTarget__SWIG_1", "Error processing arguments",
          "wrong number of arguments: 2"},
         false},
        {"sub.addRenderTarget('c', 0, {})",
         {"js_ks_render_RenderSubpassBuilder_addRenderTarget__SWIG_2"},
         false},
        {"sub.addRenderTarget('c', 0, '', 1, 0, 5)",
         {"js_ks_render_RenderSubpassBuilder_addRenderTarget__SWIG_0"},
         false},
        {"sub.addDepthStencil('d', 0, '', {}, 1, 0, 1, 0)",
         {"js_ks_render_RenderSubpassBuilder_addDepthStencil__SWIG_7"},
         false},
        {"sub.addDepthStencil({}, 0, '', '', 1, 0, 1, 0, 6)",
         {"js_ks_render_RenderSubpassBuilder_addDepthStencil__SWIG_0"},
         false},
        {"sub.addQueue(0, true)", {"js_ks_render_RenderSubpassBuilder_addQueue__SWIG_3"}, false},
        {"sub.setViewport(5)", {"js_ks_render_RenderSubpassBuilder_setViewport"}, false},
        {"ms.resolveDepthStencil('a', {})",
         {"js_ks_render_MultisampleRenderSubpassBuilder_resolveDepthStencil__SWIG_1"},
         false},
        {"cq.addDispatch(4, 4, 1, null, 0, 0)", {"wrong number of arguments: 6"}, false},
        {"cq.addDispatch(4, 4, 1, cam)",
         {"js_ks_render_ComputeQueueBuilder_addDispatch__SWIG_2", "wrong number of arguments: 4"},
         false},
        {"cpass.addQueue(true)", {"js_ks_render_ComputePassBuilder_addQueue__SWIG_2"}, false},
        {"csub.addRenderTarget('a', 1, 'b')",
         {"wrong number of arguments: 3, was expecting 2"},
         true},
        {"pass.addMultisampleRenderSubpass(4, 0)",
         {"wrong number of arguments: 2, was expecting 3"},
         true},
        {"pass.addMaterialTexture()", {"wrong number of arguments: 0"}, false},
        {"ppl.addRenderPass(64, 64)", {"wrong number of arguments: 2, was expecting 3"}, true},
        {"ppl.addRenderPass(64, 64, true)", {"js_ks_render_Pipeline_addRenderPass"}, false},
        {"ppl.addStorageBuffer('b', 0)", {"wrong number of arguments: 2"}, false},
        {"ppl.addStorageBuffer({}, 0, 1)",
         {"js_ks_render_Pipeline_addStorageBuffer__SWIG_1"},
         false},
        {"ppl.addMovePass({})", {"[warn] failed to convert to ksstd::vector"}, false},
        {"ppl.addCustomBuffer('b', 5, 'k')", {"js_ks_render_Pipeline_addCustomBuffer"}, false},
    };
    for (const FailureCase& c : cases) {
        bool called = true;
        const auto lines = failureOf(c.code, &called);
        EXPECT_FALSE(called) << c.code;
        for (const char* line : c.lines)
            EXPECT_TRUE(hasLine(lines, line)) << c.code << "\n" << joined(lines);
        EXPECT_EQ(hasLine(lines, "was expecting"), c.expecting) << c.code << "\n" << joined(lines);
    }
}

// The subpass and queue builders a script drops go with their script objects.
TEST_F(PassBindingTest, DroppedBuildersAreDeletedByTheCollector) {
    collectGarbage();
    const int before = liveBuilders();
    run("var a = pass.addRenderSubpass('s'), b = pass.addRenderSubpass('s');"
        "var q = a.addQueue(), d = cpass.addQueue();");
    EXPECT_TRUE(run("a !== b").toBoolean());
    EXPECT_EQ(liveBuilders(), before + 4);
    run("a = b = q = d = undefined;");
    collectGarbage();
    EXPECT_EQ(liveBuilders(), before);
}

// The pipeline-description classes have no native object: their members check the count only.
TEST_F(PassBindingTest, ScriptMadeDescriptionsDoNothing) {
    const auto lines = logOf(
        "var pb = new render.PipelineBuilder(), ppb = new render.PipelinePassBuilder();"
        "var results = [pb.setup(null, null), pb.setup({}, 5), pb.onGlobalPipelineStateChanged(),"
        " pb.windowResize(null, null, null, 1, 2), ppb.getConfigOrder(), ppb.getRenderOrder(),"
        " new render.RenderingModule().getPassID('x'), new "
        "render.Pipeline().addComputePass('c')];");
    EXPECT_TRUE(lines.empty()) << joined(lines);
    EXPECT_EQ(json("return results.every(r => r === undefined);"), "true");
    bool called = false;
    const auto wrong = failureOf("pb.windowResize(null, null, null, 1)", &called);
    EXPECT_TRUE(hasLine(wrong, "wrong number of arguments: 4, was expecting 5")) << joined(wrong);
}

// ---- the engine's factory and pipeline ----------------------------------------------------

// A layout archive of pass "default" (id 0) with subpass "main" (id 1).
std::vector<uint8_t> passWithSubpassArchive() {
    ks::render::test::ArchiveWriter archive;
    archive.number(2).number(0).number(2).number(0);
    archive.number(0).number(4294967295.0).string("default").number(0).number(0).number(0);
    archive.number(0).number(0).string("main").number(0).number(0).number(0);
    archive.number(0).number(0).number(0).number(0).number(0);
    return {archive.bytes.begin(), archive.bytes.end()};
}

class FactoryScriptTest : public kstest::BindingSnippets<kstest::AgentRootTest> {
protected:
    FactoryScriptTest() { _registerCallbacks = {registerEveryModuleTheFrameUses}; }
    void SetUp() override {
        kstest::BindingSnippets<kstest::AgentRootTest>::SetUp();
        if (HasFatalFailure()) return;
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(static_cast<ks::gfx::Device*>(agent), &value));
        global()->setProperty("device", value);
        ASSERT_TRUE(kit::pointerToScript(root.get(), &value));
        global()->setProperty("root", value);
        const std::vector<uint8_t> bytes = passWithSubpassArchive();
        ASSERT_TRUE(kit::bytesToScript(bytes.data(), bytes.size(), &value));
        global()->setProperty("bytes", value);
    }
    void TearDown() override {
        // The root and the device go before the script engine: their wrappers go first.
        global()->setProperty("root", se::Value());
        global()->setProperty("device", se::Value());
        global()->setProperty("mainWindow", se::Value());
        collectGarbage();
        kstest::BindingSnippets<kstest::AgentRootTest>::TearDown();
        // The engine's teardown: the factory deletes what it made after the script engine went.
        ks::render::Factory::destroy(ks::render::getRenderingModule());
        ks::render::Factory::deleteAll();
    }
    ks::gfx::test::RecordingCommandBuffer& recorded() {
        return static_cast<ks::gfx::test::RecordingCommandBuffer&>(*backend->getCommandBuffer());
    }
    // The script sees the main window, a camera on it and the window's colour format.
    void exposeMainWindow() {
        ks::scene::RenderWindow* window = root->getMainWindow();
        ASSERT_NE(window, nullptr);
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(window, &value));
        global()->setProperty("mainWindow", value);
        ASSERT_TRUE(kit::pointerToScript(makeCamera(window), &value));
        global()->setProperty("camera", value);
        const auto format = window->getSwapchain()->getColorTexture()->getFormat();
        global()->setProperty("format", se::Value(static_cast<uint32_t>(format)));
    }
    // Runs one frame of the root and returns the clear colours of its render passes.
    std::vector<ks::gfx::Color> frameClears() {
        recorded().commands.clear();
        recorded().clearColors.clear();
        root->frameMove(1.0F / 60.0F, 1);
        drainRenderThread();
        const auto& commands = recorded().commands;
        const auto passes = std::count_if(commands.begin(), commands.end(), [](const auto& c) {
            return c.rfind("beginRenderPass", 0) == 0;
        });
        EXPECT_EQ(static_cast<size_t>(passes), recorded().clearColors.size());
        return recorded().clearColors;
    }
};

TEST_F(FactoryScriptTest, StaticsCheckTheirArgumentsAndTheModuleState) {
    struct FailureCase {
        const char* code;
        std::vector<const char*> lines;
    };
    const std::vector<FailureCase> cases = {
        {"render.Factory.init(device)", {"wrong number of arguments: 1, was expecting 2"}},
        {"render.Factory.createPipeline(1)", {"wrong number of arguments: 1, was expecting 0"}},
        {"render.Factory.destroy()", {"wrong number of arguments: 0, was expecting 1"}},
        {"render.Factory.init(device, {})",
         {"E/", "type error, ArrayBuffer/TypedArray/Array expected!",
          "js_ks_render_Factory_init_static", "Error processing arguments"}},
        {"render.Factory.init(device, 'text')",
         {"type error, ArrayBuffer/TypedArray/Array expected!"}},
    };
    for (const FailureCase& c : cases) {
        const auto lines = logOf("try { " + std::string(c.code) + "; } catch (e) {}");
        for (const char* line : c.lines)
            EXPECT_TRUE(hasLine(lines, line)) << c.code << "\n" << joined(lines);
        EXPECT_EQ(ks::render::getRenderingModule(), nullptr) << c.code;
        EXPECT_FALSE(hasLine(lines, "load graph failed")) << c.code; // the factory is not called
    }
    // Before any init, and the inputs the factory itself refuses: null with the landed lines.
    struct NullCase {
        const char* code;
        const char* line;
    };
    const std::vector<NullCase> nulls = {
        {"return render.Factory.createPipeline();",
         "Factory.createPipeline: the render-graph module is not initialised"},
        {"return render.Factory.init(null, bytes);", "Factory.init: no graphics device"},
        {"return render.Factory.init(device, null);", "load graph failed"},
        {"return render.Factory.init(device, undefined);", "load graph failed"},
    };
    for (const NullCase& c : nulls) {
        kstest::CapturedLog log;
        EXPECT_EQ(json(c.code), "null") << c.code;
        const auto lines = kstest::logLines(log.stop());
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
    }
    expectCases({
        {"const f = new render.Factory(1, 2, 3);"
         "return [Object.getOwnPropertyNames(f).length, f.init, typeof render.Factory.init];",
         "[0,null,\"function\"]"},
    });
}

TEST_F(FactoryScriptTest, ModuleAndPipelineAreTheFactorysOwnObjects) {
    run("var module = render.Factory.init(device, bytes);");
    ASSERT_NE(ks::render::getRenderingModule(), nullptr);
    expectCases({
        {"return module instanceof render.RenderingModule;", "true"},
        {"return module.getPassID('default');", "0"},
        {"return module.getPassID('none');", "4294967295"},
        {"return module.getSubpassID(module.getPassID('default'), 'main');", "1"},
        {"return module.getSubpassID(4294967295, 'default') === module.getPassID('default');",
         "true"},
        {"return module.getPhaseID(0, 'none');", "4294967295"},
        {"return render.Factory.createPipeline() === render.Factory.createPipeline();", "true"},
        {"return root.setRenderPipeline();", "true"},
        {"const p = render.Factory.createPipeline();"
         "return [p instanceof render.Pipeline, p === root.pipeline, p === root.customPipeline];",
         "[true,true,true]"},
        // Undefined is no module: nothing changes.
        {"render.Factory.destroy(undefined); return module.getPassID('default');", "0"},
        {"render.Factory.destroy(5); return module.getPassID('default');", "0"},
    });
    // A storage buffer added again under its name keeps its id and takes the new size.
    run("var ppl = render.Factory.createPipeline();");
    auto* engine = dynamic_cast<ks::render::NativePipeline*>(native<ks::render::Pipeline>("ppl"));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(json("ppl.beginSetup(); const a = ppl.addStorageBuffer('b', 0, 256);"
                   "return [a === ppl.addStorageBuffer('b', 0, 512), a === 4294967295];"),
              "[true,false]");
    const auto v = engine->resourceGraph().findVertex("b");
    ASSERT_NE(v, ks::render::kNullVertex);
    EXPECT_EQ(engine->resourceGraph().descs.at(v).width, 512U);
    // No custom-resource factory: the missing id.
    EXPECT_EQ(json("return ppl.addCustomBuffer('cb', {size: 4}, 'none');"), "4294967295");
}

// A material a dispatch takes stays alive in the graph after the script lets go of it (the
// other one, not dispatched, shows that the script's own reference is gone).
TEST_F(FactoryScriptTest, ADispatchKeepsItsMaterial) {
    ks::IntrusivePtr<ks::Material> dispatched = new ks::Material();
    ks::IntrusivePtr<ks::Material> other = new ks::Material();
    se::Value value;
    ASSERT_TRUE(kit::pointerToScript(dispatched.get(), &value));
    global()->setProperty("mat", value);
    ASSERT_TRUE(kit::pointerToScript(other.get(), &value));
    global()->setProperty("other", value);
    value.setUndefined();
    run("render.Factory.init(device, bytes); var ppl = render.Factory.createPipeline();"
        "ppl.beginSetup(); var queue = ppl.addComputePass('default').addQueue();"
        "queue.addDispatch(4, 4, 1, mat); mat = other = queue = undefined;");
    collectGarbage();
    EXPECT_EQ(other->getRefCount(), 1);
    EXPECT_EQ(dispatched->getRefCount(), 2);
}

// destroy between two frames: the pipeline lets go of the freed library, earlier builders and
// later adds are refused with lines, frames are skipped, lookups miss; a new init starts over.
TEST_F(FactoryScriptTest, UseAfterDestroyIsRefused) {
    run("var module = render.Factory.init(device, bytes); root.setRenderPipeline();"
        "var ppl = render.Factory.createPipeline();"
        "ppl.beginSetup(); var pass = ppl.addRenderPass(64, 64, 'default');"
        "var sub = pass.addRenderSubpass('main');");
    ks::scene::RenderWindow* window = root->getMainWindow();
    ASSERT_NE(window, nullptr);
    makeCamera(window);
    frameClears();
    run("render.Factory.destroy(module);");
    auto* engine = dynamic_cast<ks::render::NativePipeline*>(native<ks::render::Pipeline>("ppl"));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->programLibrary(), nullptr);

    struct AfterCase {
        const char* code;
        const char* result;
        const char* line; // null: none expected
    };
    const std::vector<AfterCase> cases = {
        {"return module.getPassID('default');", "4294967295", nullptr},
        {"return render.Factory.createPipeline();", "null",
         "the render-graph module is not initialised"},
        {"sub.addRenderTarget('late', 0); return 1;", "1", "kept past its setup"},
        {"pass.addRenderTarget('late'); return 1;", "1", "kept past its setup"},
        {"ppl.beginSetup(); return ppl.addRenderPass(64, 64, 'default');", "null",
         "the render-graph module was destroyed"},
        {"return ppl.addComputePass('c');", "null", "the render-graph module was destroyed"},
        {"ppl.addMovePass([]); return 1;", "1", "the render-graph module was destroyed"},
    };
    for (const AfterCase& c : cases) {
        kstest::CapturedLog log;
        EXPECT_EQ(json(c.code), c.result) << c.code;
        const auto lines = kstest::logLines(log.stop());
        if (c.line != nullptr) {
            EXPECT_TRUE(hasLine(lines, c.line)) << c.code << "\n" << joined(lines);
        }
    }
    {
        kstest::CapturedLog log;
        EXPECT_TRUE(frameClears().empty());
        EXPECT_TRUE(hasLine(kstest::logLines(log.stop()), "frame skipped"));
    }
    // init again: a new module and a new pipeline; the old wrappers stay harmless objects.
    expectCases({
        {"const again = render.Factory.init(device, bytes);"
         "return [again !== module, again.getPassID('default'),"
         " render.Factory.createPipeline() !== ppl];",
         "[true,0,true]"},
    });
    run("module = ppl = pass = sub = undefined;");
    collectGarbage();
}

// The whole path from script: the layout archive as bytes, the factory, the root on its
// pipeline, and three frames of one pass with one subpass into the window.
TEST_F(FactoryScriptTest, AScriptDrivesFramesThroughTheFactory) {
    ASSERT_NO_FATAL_FAILURE(exposeMainWindow());
    const auto start = logOf(
        "var module = render.Factory.init(device, bytes); root.setRenderPipeline();"
        "var ppl = render.Factory.createPipeline();"
        "function frame() {"
        "  ppl.beginSetup();"
        "  ppl.addRenderWindow('main', format, 64, 64, mainWindow);"
        "  const pass = ppl.addRenderPass(64, 64, 'default');"
        "  const sub = pass.addRenderSubpass('main');"
        "  sub.addRenderTarget('main', 2, '', 1, 0, {x: 0, y: 1, z: 0, w: 1});"
        "  sub.addQueue().addScene(camera, 0);"
        "  ppl.endSetup();"
        "}");
    EXPECT_EQ(json("return module.getPassID('default');"), "0") << joined(start);
    EXPECT_EQ(json("return ppl === root.pipeline;"), "true");
    size_t mapped = 0;
    for (int i = 0; i < 3; ++i) {
        const auto lines = logOf("frame();");
        const auto clears = frameClears();
        ASSERT_EQ(clears.size(), 1U) << "frame " << i << "\n" << joined(lines);
        EXPECT_EQ(std::vector<float>({clears[0].x, clears[0].y, clears[0].z, clears[0].w}),
                  std::vector<float>({0.0F, 1.0F, 0.0F, 1.0F}));
        collectGarbage();
        if (i == 0) mapped = se::NativeObjectMap::size();
    }
    // Each frame dropped its pass, subpass, queue and scene builders; the pipeline kept them,
    // and the later frames were handed the same ones: nothing more is mapped.
    EXPECT_EQ(se::NativeObjectMap::size(), mapped);
}

// A window the render graph was given, destroyed by the root while the graph still names it:
// between the setup's begin and end, after the setup, or after a frame drew into it. The window
// leaves the graph with one line, the pass into it is not begun and the pass into the main
// window still is (ASan: before, the frame began the pass on the destroyed window's null
// framebuffer).
TEST_F(FactoryScriptTest, AWindowDestroyedUnderTheGraphLeavesItWithALine) {
    ASSERT_NO_FATAL_FAILURE(exposeMainWindow());
    run("var module = render.Factory.init(device, bytes); root.setRenderPipeline();"
        "var ppl = render.Factory.createPipeline();"
        "function into(name, green) {"
        "  const pass = ppl.addRenderPass(16, 16, 'default');"
        "  pass.addRenderTarget(name, 1, 0, {x: 0, y: green, z: 0, w: 1});"
        "  pass.addQueue().addScene(camera, 0);"
        "}"
        "function setup(between) {"
        "  ppl.beginSetup();"
        "  ppl.addRenderWindow('main', format, 64, 64, mainWindow);"
        "  ppl.addRenderWindow('off', format, 16, 16, off);"
        "  into('off', 0.5);"
        "  if (between) between();"
        "  into('main', 1);"
        "  ppl.endSetup();"
        "}");
    const char* line =
        "Render graph: window 'off' has no framebuffer; it leaves the graph and the "
        "passes into it are not begun";
    struct Case {
        const char* what;
        bool frameFirst;     // a frame draws into the window, then the root destroys it
        const char* between; // run inside the setup, after the pass into 'off'
        const char* after;   // run after the setup, before the frame
    };
    const Case cases[] = {
        {"inside the setup", false, "root.destroyWindow(off);", ""},
        {"after the setup", false, "", "root.destroyWindow(off);"},
        {"after a frame", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run("globalThis.off = root.createWindow({title: 'off', width: 16, height: 16,"
            " renderPassInfo: {colorAttachments: [{format: format}]}});");
        if (c.frameFirst) {
            run("setup();");
            ASSERT_EQ(frameClears().size(), 2U) << "both passes while the window lives";
            run("root.destroyWindow(off);");
        }
        run(std::string("setup(() => { ") + c.between + " }); " + c.after + " off = undefined;");
        collectGarbage();
        std::vector<ks::gfx::Color> clears;
        const auto lines = kstest::captureLogLines([&] { clears = frameClears(); });
        EXPECT_EQ(countLines(lines, line), 1U) << joined(lines);
        ASSERT_EQ(clears.size(), 1U) << joined(lines);
        EXPECT_EQ(clears[0].y, 1.0F); // the main window's pass
        // Gone from the graph, it stays gone: the next frame has no line about it.
        run("ppl.beginSetup(); ppl.addRenderWindow('main', format, 64, 64, mainWindow);"
            " into('main', 1); ppl.endSetup();");
        const auto next = kstest::captureLogLines([&] { clears = frameClears(); });
        EXPECT_EQ(countLines(next, "'off'"), 0U) << joined(next);
        EXPECT_EQ(clears.size(), 1U);
    }
    run("module = ppl = undefined;");
    collectGarbage();
}

// A script's move pass whose pairs move two targets into each other: the frame copies them
// with one line and still draws (before, the frame recursed through the moves until the stack
// ran out).
TEST_F(FactoryScriptTest, MovesIntoEachOtherAreCopiedWithALine) {
    ASSERT_NO_FATAL_FAILURE(exposeMainWindow());
    run("var module = render.Factory.init(device, bytes); root.setRenderPipeline();"
        "var ppl = render.Factory.createPipeline();"
        "function into(names, green) {"
        "  const pass = ppl.addRenderPass(16, 16, 'default');"
        "  for (const name of names) pass.addRenderTarget(name, 1, 0, {x: 0, y: green, z: 0, w: "
        "1});"
        "  pass.addQueue().addScene(camera, 0);"
        "}"
        "ppl.beginSetup();"
        "ppl.addRenderWindow('main', format, 16, 16, mainWindow);"
        "ppl.addRenderTarget('A', format, 16, 16);"
        "ppl.addRenderTarget('B', format, 16, 16);"
        "into(['A', 'B'], 0.5);"
        "ppl.addMovePass([{source: 'A', target: 'B', mipLevels: 1, numSlices: 1},"
        "                 {source: 'B', target: 'A', mipLevels: 1, numSlices: 1}]);"
        "into(['main'], 1);"
        "ppl.endSetup();");
    collectGarbage();
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        std::vector<ks::gfx::Color> clears;
        const auto lines = kstest::captureLogLines([&] { clears = frameClears(); });
        EXPECT_EQ(countLines(lines,
                             "RenderGraph: the moves A -> B -> A form a cycle; not "
                             "aliased, each pair is copied"),
                  1U)
            << joined(lines);
        ASSERT_EQ(clears.size(), 2U) << joined(lines);
        EXPECT_EQ(clears[1].y, 1.0F); // the main window's pass
    }
    run("module = ppl = undefined;");
    collectGarbage();
}

// A builder scripts keep past its setup: handed out again by a later setup it is that setup's
// builder (the same object); kept but not handed out again, its calls are refused and change
// nothing. Builders scripts drop stay with the pipeline through a collection.
TEST_F(FactoryScriptTest, KeptBuildersAreEitherHandedOutAgainOrRefused) {
    ASSERT_NO_FATAL_FAILURE(exposeMainWindow());
    run("var module = render.Factory.init(device, bytes); root.setRenderPipeline();"
        "var ppl = render.Factory.createPipeline();"
        "ppl.beginSetup(); var pass = ppl.addRenderPass(64, 64, 'default');"
        "var queue = pass.addQueue(); queue.addScene(camera, 0); ppl.endSetup();");
    auto* pipeline =
        dynamic_cast<ks::render::NativePipeline*>(ks::render::Factory::createPipeline());
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(pipeline->findScriptBuilders(), nullptr);
    EXPECT_EQ(pipeline->findScriptBuilders()->size(), 3U);

    // A collection between the setups takes none of them.
    collectGarbage();
    EXPECT_EQ(pipeline->findScriptBuilders()->size(), 3U);
    // The next setup adds a pass but no queue: the kept queue builder is stale, the kept pass
    // builder is the new pass's.
    const auto stale = logOf(
        "ppl.beginSetup(); var again = ppl.addRenderPass(32, 32, 'default');"
        "var same = again === pass; queue.addScene(camera, 0); ppl.endSetup();");
    EXPECT_EQ(json("return [same, queue.name];"), "[true,\"\"]") << joined(stale);
    EXPECT_TRUE(hasLine(stale, "render graph builder kept past its setup: addScene ignored"))
        << joined(stale);
    EXPECT_EQ(pipeline->renderGraph().numVertices(), 1U); // the pass only
    EXPECT_EQ(pipeline->renderGraph().get<ks::render::RasterPass>(0).width, 32U);
    run("pass.name = 'renamed';"); // this setup's pass
    const auto& renamed = pipeline->renderGraph().names[0];
    EXPECT_EQ(std::string(renamed.data(), renamed.size()), "renamed");

    // Dropped and collected: the pipeline still has them, and the next setup hands them out.
    run("pass = again = queue = undefined;");
    collectGarbage();
    const size_t mapped = se::NativeObjectMap::size();
    EXPECT_EQ(pipeline->findScriptBuilders()->size(), 3U);
    run("ppl.beginSetup(); ppl.addRenderPass(16, 16, 'default').addQueue().addScene(camera, 0);"
        "ppl.endSetup();");
    EXPECT_EQ(se::NativeObjectMap::size(), mapped);
    EXPECT_EQ(pipeline->renderGraph().numVertices(), 3U);
    EXPECT_EQ(pipeline->renderGraph().get<ks::render::RasterPass>(0).width, 16U);
    run("module = ppl = undefined;");
    collectGarbage();
}

} // namespace render_graph_pass_binding_test
