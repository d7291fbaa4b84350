/*
 * Tests the classic pipeline as scripts see it: descriptor records, flows and stages, the forward
 * pipeline, the descriptor set manager, shadow and cascade records, and the debug view. A test
 * usually builds objects in a snippet, fetches the native behind one, and compares results as JSON
 * text or log lines. Snippets share their global variables within a test, so a case often relies
 * on what an earlier one left behind. Lifetime tests drop the script's references, collect garbage
 * and then look at what remains. Initialize records and a few limits are process-wide or
 * device-wide, so tests that change them have to put them back.
 */
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_pipeline_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_pipeline_manual.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXDescriptorSet.h"
#include "kestrel/gfx/base/GFXSampler.h"
#include "kestrel/render-runtime/ShaderBindings.h"
#include "kestrel/renderer/pipeline/classic/ReflectionProbeStage.h"
#include "kestrel/renderer/pipeline/classic/RenderFlow.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/classic/RenderStage.h"
#include "kestrel/renderer/pipeline/classic/ShadowStage.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardFlow.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardPipeline.h"
#include "kestrel/renderer/pipeline/classic/forward/ForwardStage.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineDescriptions.h"
#include "kestrel/renderer/pipeline/common/shadow/CSMLayers.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "kestrel/scene/Scene.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

// The classic pipeline from scripts: records, the pipeline with its flows and stages, the
// forward pipeline, and the places where a native pointer could outlive what it names.

namespace pipeline_binding_test {

using ks::pipeline::RenderPass;
using ks::pipeline::RenderQueueCreateInfo;

// Joins the snippet helpers to the render core fixture, so a test can use the script engine
// together with the native device and root.
class PipelineBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    PipelineBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_assets,
                              register_all_pipeline, register_all_pipeline_manual};
    }
    // gtest runs TearDown even when an ASSERT ends a test early, so the shared records are
    // restored on that path too.
    void TearDown() override {
        // The process-wide initialize records are shared with every later test.
        ks::pipeline::ForwardStage::getInitializeInfo().priority = 10;
        ks::pipeline::ForwardFlow::getInitializeInfo().name = "ForwardFlow";
        kstest::RenderCoreTest::TearDown();
    }
};

// Field writes convert instead of failing: the 3 in a string list becomes "3", and 2.9 in an
// integer field is cut to 2. A nested record such as depthStencilAttachment is handed out as the
// same object each time, so writing its format changes the outer record.
TEST_F(PipelineBindingTest, RecordsStartFromTheirDefaultsAndConvertTheirFields) {
    // Each pair is a function body and the JSON text of what it returns. JSON writes an undefined
    // array entry as null, so the final null for defaultValue covers both.
    expectCases({
        {"const d = new nr.RenderTextureDesc();"
         "return [d.name, d.type, d.usage, d.format, d.width, d.height];",
         R"(["",1,16,0,-1,-1])"},
        {"const d = new nr.FrameBufferDesc(); d.colorTextures = ['a', 3]; d.renderPass = 2.9;"
         "return [d.colorTextures, d.renderPass, d.depthStencilTexture];",
         R"([["a","3"],2,""])"},
        {"const d = new nr.RenderPassDesc(); const a = d.depthStencilAttachment;"
         "a.format = 5; return [a === d.depthStencilAttachment, d.depthStencilAttachment.format,"
         " d.colorAttachments.length];",
         "[true,5,0]"},
        {"const q = new nr.RenderQueueDesc(true, 2, ['a', 'b']);"
         "return [q.isTransparent, q.sortMode, q.stages];",
         R"([true,2,["a","b"]])"},
        {"const q = new nr.RenderQueueDesc(); return [q.isTransparent, q.sortMode, q.stages];",
         "[false,0,[]]"},
        {"const b = new nr.InternalBindingInst(); b.defaultValue = [1, 2.5];"
         "const first = b.defaultValue; b.defaultValue = 'white'; const second = b.defaultValue;"
         "b.defaultValue = undefined; return [first, second, b.defaultValue, 'type' in b];",
         R"([[1,2.5],"white",null,true])"},
    });
}

TEST_F(PipelineBindingTest, RenderQueueDescriptionsReportEachBadForm) {
    // One bad entry doesn't sink the list: 7 becomes "7", while true can't become a string, is
    // reported by its index 2 and leaves an empty string in its place.
    std::vector<std::string> lines =
        logOf("var q = new nr.RenderQueueDesc(true, 2, ['a', 7, true]);");
    EXPECT_EQ(countLines(lines, "convert error at 2"), 1U) << joined(lines);
    EXPECT_EQ(json("return [q.isTransparent, q.sortMode, q.stages];"), R"([true,2,["a","7",""]])");

    // Two arguments fit neither the empty form nor the one with three, so only the general refusal
    // is expected.
    lines = logOf("try { new nr.RenderQueueDesc(true, 2); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of RenderQueueDesc"))
        << joined(lines);

    // Three arguments do select a form, but an object is no list. The log therefore names the
    // conversion and the form that failed before the general refusal.
    lines = logOf("try { new nr.RenderQueueDesc(true, 2, {}); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "failed to convert to ksstd::vector")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "js_new_ks_pipeline_RenderQueueDesc__SWIG_1")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of RenderQueueDesc"))
        << joined(lines);
}

TEST_F(PipelineBindingTest, ASortFunctionIsSetNeverReadAndAnswersAsABoolean) {
    // The last expression of a snippet is its value, so ending with info lets the helper fetch the
    // native record just made.
    auto* info = native<RenderQueueCreateInfo>("var info = new nr.RenderQueueCreateInfo(); info");
    ASSERT_NE(info, nullptr);
    std::vector<std::string> lines = logOf(
        "info.sortFunc = function (a, b) { return -1; };"
        "var read = info.sortFunc;");
    // The write goes through silently while the read logs an error from the getter: a native
    // function has no way back into script.
    EXPECT_FALSE(hasLine(lines, "sortFunc_set")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_RenderQueueCreateInfo_sortFunc_get"))
        << joined(lines);
    // The function is called natively further down, so the test stops here if the write left it
    // empty.
    ASSERT_TRUE(info->sortFunc);

    lines = logOf("info.sortFunc = 3;");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_RenderQueueCreateInfo_sortFunc_set"))
        << joined(lines);
    ASSERT_TRUE(info->sortFunc) << "a failed write keeps the function";

    RenderPass a;
    RenderPass b;
    // Unequal priorities let the last case below tell the first argument from the second.
    a.priority = 3;
    struct Case {
        const char* body;
        int expected;
    };
    // The answer is squeezed to 0 or 1, so a comparator returning -1 counts as true. NaN also
    // gives 1, although a script would treat it as false, while undefined and a thrown error give
    // 0. The last case checks the argument order and that this is the record the function was set
    // on.
    const std::vector<Case> cases = {
        {"return 0;", 0},
        {"return -1;", 1},
        {"return true;", 1},
        {"return NaN;", 1},
        {"return undefined;", 0},
        {"throw new Error('no');", 0},
        {"return a.priority === 3 && b.priority === 0 && this === info;", 1},
    };
    for (const Case& c : cases) {
        // Each round replaces the function of the round before, so the write is tested on a record
        // that already has one.
        run(std::string("info.sortFunc = function (a, b) { ") + c.body + " };");
        ASSERT_TRUE(info->sortFunc) << c.body;
        EXPECT_EQ(info->sortFunc(a, b), c.expected) << c.body;
    }
    // Null clears the function, unlike the 3 above, which was refused and left it in place.
    run("info.sortFunc = null;");
    EXPECT_FALSE(info->sortFunc);
}

TEST_F(PipelineBindingTest, ASortFunctionOutlivingItsRecordRunsWithoutThis) {
    // Strict mode matters here: in sloppy code a missing this becomes the global object, and
    // typeof would give "object" instead of "undefined".
    run("var info = new nr.RenderQueueCreateInfo(); var seen = 'unset';"
        "info.sortFunc = function () { 'use strict'; seen = typeof this; return 1; };");
    // The native copy carries the function away from the record, so it can still be called once
    // the script's record is gone.
    RenderQueueCreateInfo copy = *native<RenderQueueCreateInfo>("info");
    run("info = null;");
    collectGarbage();
    RenderPass a;
    // The call still reaches the script and returns its answer; only the receiver is missing.
    EXPECT_EQ(copy.sortFunc(a, a), 1);
    EXPECT_EQ(run("seen").toString(), "undefined");
}

TEST_F(PipelineBindingTest, ListsOfFlowsKeepOrNullTheirEntriesAsTheirSetterSays) {
    // Both lists start as x, y, so a slot that is kept can be told from one that is nulled.
    run("var x = new nr.RenderFlow(); x._name = 'x'; var y = new nr.RenderFlow(); y._name = 'y';"
        "var f = new nr.RenderFlow(); f._name = 'f';"
        "var info = new nr.RenderPipelineInfo(); info.flows = [x, y];"
        "var p = new nr.RenderPipeline(); p._flows = [x, y];");
    // Slot 1 is written as undefined both times. The info record keeps its old entry there and
    // gives f, y, while the pipeline stores null and gives f, null. Undefined for the whole list
    // empties the record's one.
    expectCases({
        {"info.flows = [f, undefined]; return info.flows.map(g => g._name);", R"(["f","y"])"},
        {"p._flows = [f, undefined]; return p._flows.map(g => g && g._name);", R"(["f",null])"},
        {"info.flows = undefined; return info.flows.length;", "0"},
    });
    // A number is no list: the write fails as a whole and the two entries from before stay.
    const std::vector<std::string> lines = logOf("p._flows = 5;");
    EXPECT_TRUE(hasLine(lines, "failed to convert to ksstd::vector")) << joined(lines);
    EXPECT_EQ(json("return p._flows.length;"), "2");
}

TEST_F(PipelineBindingTest, MapsOfUniformRecordsAreUpdatedInPlace) {
    // The second assignment names only b, yet a must survive with its set and binding: writing the
    // map merges by key instead of replacing it.
    run("var infos = new nr.DescriptorSetLayoutInfos();"
        "infos.blocks = {a: {set: 1, binding: 2, name: 'A'}};"
        "infos.blocks = {b: {binding: 3}};");
    // The keys are sorted first, so the check doesn't depend on the order in which the map hands
    // them out.
    expectCases({
        {"return Object.keys(infos.blocks).sort();", R"(["a","b"])"},
        {"return [infos.blocks.a.set, infos.blocks.a.binding, infos.blocks.b.binding];", "[1,2,3]"},
    });
    const std::vector<std::string> lines = logOf("infos.samplers = 5;");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_DescriptorSetLayoutInfos_samplers_set"))
        << joined(lines);
}

TEST_F(PipelineBindingTest, AForwardPipelineStartsAsTheCurrentPipeline) {
    // These cases share p, which is assigned without a declaration and so becomes a global.
    // Construction alone makes it the current pipeline. Initializing with an empty flow list makes
    // it fill in its own three flows, in the order shadow, reflection probe, forward; other tests
    // rely on this when they take _flows[2].
    expectCases({
        {"p = new nr.ForwardPipeline(); p.setOcclusionQueryEnabled(true);"
         "return [p._tag, p._flows.length, p.isRenderQueueReset(), p.isOcclusionQueryEnabled(),"
         " p.pipelineSceneData !== null, nr.RenderPipeline.getInstance() === p,"
         " p instanceof jsb.Asset, p.geometryRenderer, p.getPipelineUBO()];",
         "[0,0,true,false,true,true,true,null,null]"},
        {"return [p.getValidLights(), p.getLightBuffers(), p.getLightIndexOffsets(),"
         " p.getLightIndices()];",
         "[[],[],[],[]]"},
        {"return [p.initialize({tag: 0, flows: []}),"
         " p._flows.map(f => f.constructor.name)];",
         R"([true,["ShadowFlow","ReflectionProbeFlow","ForwardFlow"]])"},
        {"return p.getRenderstageByName('ForwardStage') instanceof nr.ForwardStage;", "true"},
    });
    // Activation without a window fails and returns false, yet the pipeline type macro is already
    // set by then.
    const std::vector<std::string> lines = logOf("var ok = p.activate(null);");
    EXPECT_TRUE(hasLine(lines, "ForwardPipeline startup failed!")) << joined(lines);
    EXPECT_EQ(json("return [ok, p.getMacros().KS_PIPELINE_TYPE];"), "[false,0]");
}

TEST_F(PipelineBindingTest, APipelineMadeNativelyComesBackOnceAsItsOwnClass) {
    auto* pipeline = new ks::pipeline::ForwardPipeline();
    // The test takes a reference of its own, so the pipeline doesn't depend on the script wrapper,
    // which comes and goes below.
    pipeline->addRef();
    // getInstance finds the same wrapper on each call, and the wrapper has the class of the actual
    // object, not of the base type the call returns.
    expectCases({
        {"a = nr.RenderPipeline.getInstance(); return [a === nr.RenderPipeline.getInstance(),"
         " a instanceof nr.ForwardPipeline];",
         "[true,true]"},
    });
    se::Value made = run("a");
    ASSERT_TRUE(made.isObject());
    // The text is the mangled name of ks::pipeline::RenderPipeline. The private object is thus
    // recorded under the base type even though the script class is ForwardPipeline.
    EXPECT_STREQ(made.toObject()->getPrivateObject()->typeName(), "N2ks8pipeline14RenderPipelineE");
    run("a = null;");
    collectGarbage();
    // Given back last, after the script has dropped its variable.
    pipeline->release();
}

TEST_F(PipelineBindingTest, CollectingAPipelineClearsTheCurrentOneOnlyWhenItIsCurrent) {
    // Constructing second makes it current in place of first.
    run("var first = new nr.RenderPipeline(1, 'x'); var second = new nr.RenderPipeline();");
    EXPECT_EQ(json("return nr.RenderPipeline.getInstance() === second;"), "true");
    // The first pipeline is no longer current, so collecting it must leave the current pointer
    // alone. Collecting the second one must clear it, or getInstance would hand out a dead object.
    run("first = null;");
    collectGarbage();
    EXPECT_EQ(json("return nr.RenderPipeline.getInstance() === second;"), "true");
    run("second = null;");
    collectGarbage();
    EXPECT_EQ(json("return nr.RenderPipeline.getInstance();"), "null");
}

TEST_F(PipelineBindingTest, SetValueTakesTheIntegerFormWheneverTheNameConverts) {
    // The integer form is tried first and accepts what the other forms were meant for: true is
    // stored as 1, 'x' as 0 and 2.9 as 2. No value here reaches the boolean or string form.
    expectCases({
        {"p = new nr.RenderPipeline(); p.setValue('A', 3); p.setValue('B', true);"
         "p.setValue('C', 'x'); const m = p.getMacros(); return [m.A, m.B, m.C];",
         "[3,1,0]"},
        {"p.setValue('A', 2.9); return p.getMacros().A;", "2"},
    });
    // With true as the name no form converts, so each of the three forms logs its own failure. The
    // call then ends with the argument count line, although two is an accepted count.
    std::vector<std::string> lines = logOf("p.setValue(true, 1);");
    EXPECT_EQ(countLines(lines, "js_ks_pipeline_RenderPipeline_setValue__SWIG_"), 3U)
        << joined(lines);
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 2")) << joined(lines);
    lines = logOf("p.setValue('A');");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1")) << joined(lines);
}

TEST_F(PipelineBindingTest, QuadVerticesGoIntoAnAreaLargeEnoughOrNowhere) {
    // The expected quad has four vertices of x, y, u, v. The positions are the same for both
    // signs; only v is mirrored, so the first vertex has v = 0 for a positive sign and v = 1
    // otherwise.
    const float sign = device->getCapabilities().screenSpaceSignY;
    const std::string expected = sign > 0 ? "[-1,-1,0,0,1,-1,1,0,-1,1,0,1,1,1,1,1]"
                                          : "[-1,-1,0,1,1,-1,1,1,-1,1,0,0,1,1,1,0]";
    // The offset case views 64 bytes starting at byte 16 of an 80-byte buffer, so the 16 floats
    // just fit and the four before them must stay zero. An array of 15 floats is one short and
    // must stay untouched, not partly filled.
    expectCases({
        {"p = new nr.RenderPipeline(); const f = new Float32Array(16);"
         "p.genQuadVertexData({x: 0, y: 0, z: 1, w: 1}, f); return Array.from(f);",
         expected.c_str()},
        // From the typed array's own offset: the first four floats of the buffer stay.
        {"const buffer = new ArrayBuffer(80); const f = new Float32Array(buffer, 16, 16);"
         "p.genQuadVertexData({x: 0, y: 0, z: 1, w: 1}, f);"
         "return [new Float32Array(buffer, 0, 4).every(v => v === 0), f[0]];",
         "[true,-1]"},
        {"const small = new Float32Array(15); p.genQuadVertexData({x: 0, y: 0, z: 1, w: 1}, small);"
         "return small.every(v => v === 0);",
         "true"},
    });
    // A number offers no memory to write to, so the conversion itself fails.
    const std::vector<std::string> lines =
        logOf("p.genQuadVertexData({x: 0, y: 0, z: 1, w: 1}, 5);");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_RenderPipeline_genQuadVertexData")) << joined(lines);
}

TEST_F(PipelineBindingTest, NullWhereTheNativeReadsAnObjectFails) {
    run("var p = new nr.RenderPipeline();");
    // The list covers null and undefined, as a direct argument and as a list entry. The expected
    // text shows that the arguments are refused before the native function would read through the
    // pointer.
    for (const char* call :
         {"p.render([null])", "p.ensureEnoughSize([undefined])", "p.getViewport(null)",
          "p.getClearcolor(undefined)", "p.updateQuadVertexData({x: 0, y: 0, z: 1, w: 1}, null)",
          "nr.RenderPipeline.getRenderArea(null)"}) {
        const std::vector<std::string> lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << call << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Failed to invoke")) << call << joined(lines);
    }
}

TEST_F(PipelineBindingTest, TheDescriptorSetManagerOutlivesDestroyWhileAScriptHoldsIt) {
    // After destroy the pipeline answers null for its manager and scene data and lists no flows.
    // The manager was fetched into m beforehand, since it can't be obtained afterwards.
    expectCases({
        {"p = new nr.ForwardPipeline(); m = p.globalDSManager;"
         "return [m instanceof nr.GlobalDSManager, m === p.globalDSManager];",
         "[true,true]"},
        {"p.destroy(); return [p.globalDSManager, p.pipelineSceneData, p._flows.length];",
         "[null,null,0]"},
    });
    // The wrapper keeps its pipeline, so the manager it points into is still there.
    run("p = null;");
    // Only m is left holding on to the pipeline at this point.
    collectGarbage();
    EXPECT_EQ(json("return m instanceof nr.GlobalDSManager;"), "true");
}

TEST_F(PipelineBindingTest, FlowsAndStagesActivateByPriorityAndKeepTheirNames) {
    // Activation sorts the stages by rising priority, so 30, 10, 20 becomes 10, 20, 30, and it
    // links them to their flow, which reads null before. The two name setters differ on a bad
    // value: the flow keeps "kept", while the info record stores an empty string. Fields left out
    // of initialize come out as zero or empty.
    expectCases({
        {"p = new nr.RenderPipeline(); flow = new nr.RenderFlow();"
         "const make = n => { const s = new nr.RenderStage(); s._priority = n; return s; };"
         "flow._stages = [make(30), make(10), make(20)]; p._flows = [flow];"
         "const before = flow._stages[0].getFlow(); flow.activate(p);"
         "return [before, flow._stages.map(s => s._priority),"
         " flow._stages[0].getFlow() === flow];",
         "[null,[10,20,30],true]"},
        {"flow._name = 'kept'; flow._name = true; return flow._name;", R"("kept")"},
        {"const info = new nr.RenderFlowInfo(); info.name = 'x'; info.name = true;"
         "info.name = info.name; return [info.name, (() => { info.name = 12; return info.name; "
         "})()];",
         R"(["","12"])"},
        {"const f = new nr.RenderFlow(); return [f.initialize({name: 'main', priority: 10}),"
         " f._name, f._priority, f._tag, f._stages.length];",
         R"([true,"main",10,0,0])"},
    });
}

TEST_F(PipelineBindingTest, ActivationRefusesOwnersThatDoNotListTheObject) {
    // The flow lists the stage, but the pipeline never lists the flow. Each call below therefore
    // has a broken link somewhere in the chain from pipeline to flow to stage.
    run("var p = new nr.RenderPipeline(); var flow = new nr.RenderFlow();"
        "var stage = new nr.RenderStage(); flow._stages = [stage];");
    for (const char* call : {"flow.activate(p)", "flow.activate(null)", "stage.activate(p, flow)",
                             "stage.activate(p, new nr.RenderFlow())"}) {
        const std::vector<std::string> lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "Failed to invoke")) << call << joined(lines);
    }
    // A refused activation must leave no half-made link behind.
    EXPECT_EQ(json("return stage.getFlow();"), "null");
}

TEST_F(PipelineBindingTest, AStageForgetsTheFlowAndPipelineThatLetItGo) {
    run("var p = new nr.ForwardPipeline(); p.initialize({tag: 0, flows: []});"
        "var stage = p.getRenderstageByName('ForwardStage'); var flow = stage.getFlow();");
    EXPECT_EQ(json("return flow;"), "null") << "not activated yet";
    // Index 2 is the forward flow in the pipeline's own order. Activating the flow, not the
    // pipeline, is enough to link the stage to it.
    run("flow = p._flows[2]; flow.activate(p);");
    EXPECT_EQ(json("return stage.getFlow() === flow;"), "true");
    // The pipeline goes: the flow and its stage stop pointing at it.
    run("p = null;");
    // The script still holds flow and stage, so they outlive the pipeline and have to drop their
    // pointers to it.
    collectGarbage();
    auto* stage = native<ks::pipeline::RenderStage>("stage");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->getPipeline(), nullptr);
    // The flow lets the stage go: the stage stops pointing at the flow.
    run("flow._stages = [];");
    EXPECT_EQ(json("return stage.getFlow();"), "null");
    // With neither, rendering does nothing; a null camera is refused before any stage runs.
    stage->render(nullptr);
    // The native call just above accepts a null camera and simply returns. From script the null is
    // stopped at the binding, once for the stage and once for the flow, hence two error lines.
    const std::vector<std::string> lines = logOf("stage.render(null); flow.render(undefined);");
    EXPECT_EQ(countLines(lines, "Error processing arguments"), 2U) << joined(lines);
}

TEST_F(PipelineBindingTest, ConversionsRunTheCtorHookOnlyForPointerResults) {
    // The forward pipeline makes its flows natively and activates them: none has a script
    // object until a script meets it.
    run("var made = 0; nr.ForwardFlow.prototype._ctor = function () { made += 1; };"
        "var p = new nr.ForwardPipeline(); p.initialize({tag: 0, flows: []}); p.activate(null);"
        "var q = new nr.ForwardPipeline(); q.initialize({tag: 0, flows: []}); q.activate(null);");
    // The flow is first met through the list, which makes its script object without running _ctor.
    // getFlow then finds that same object, so the counter stays 0.
    EXPECT_EQ(json("const fromList = p._flows[2];"
                   "const again = p.getRenderstageByName('ForwardStage').getFlow();"
                   "return [made, again === fromList];"),
              "[0,true]");
    // In q the order is reversed: getFlow returns a pointer and meets the flow first, so _ctor
    // runs once. The list then gives back the existing object. Whichever conversion comes first
    // decides, which is why two separate pipelines are needed.
    EXPECT_EQ(json("const g = q.getRenderstageByName('ForwardStage').getFlow();"
                   "return [made, g instanceof nr.ForwardFlow, q._flows[2] === g];"),
              "[1,true,true]");
}

TEST_F(PipelineBindingTest, StaticInitializeRecordsAreSharedAndWritable) {
    // The last case writes 5 into the shared stage record, and a flow initialized afterwards picks
    // it up for its first stage. TearDown sets the priority back to 10, so later tests don't see
    // the 5.
    expectCases({
        {"const a = nr.ForwardFlow.getInitializeInfo();"
         "return [a === nr.ForwardFlow.getInitializeInfo(), a.name, a.priority];",
         R"([true,"ForwardFlow",1])"},
        {"const q = nr.ForwardStage.getInitializeInfo().renderQueues;"
         "return q.map(d => [d.isTransparent, d.sortMode, d.stages]);",
         R"([[false,0,["default"]],[true,1,["default","planarShadow"]]])"},
        {"const s = nr.ShadowFlow.getInitializeInfo(), t = nr.ShadowStage.getInitializeInfo();"
         "return [s.name, s.priority, t.name, t.priority];",
         R"(["ShadowFlow",0,"ShadowStage",10])"},
        {"nr.ForwardStage.getInitializeInfo().priority = 5; const f = new nr.ForwardFlow();"
         "f.initialize(nr.ForwardFlow.getInitializeInfo()); return f._stages[0]._priority;",
         "5"},
    });
}

TEST_F(PipelineBindingTest, ShadowStageUsageTakesThreeOrFourArguments) {
    auto* stage = native<ks::pipeline::ShadowStage>("var s = new nr.ShadowStage(); s");
    ASSERT_NE(stage, nullptr);
    run("s.setUsage(null, null, null, 3);");
    EXPECT_EQ(stage->getLevel(), 3U);
    // Leaving out the level resets it to 0 instead of keeping the 3 from the previous call.
    run("s.setUsage(null, null, null);");
    EXPECT_EQ(stage->getLevel(), 0U);
    // The level is moved off 0 first, so the refused call with five arguments can be seen to have
    // changed nothing.
    run("s.setUsage(null, null, null, 2);");
    const std::vector<std::string> lines = logOf("s.setUsage(null, null, null, 1, 1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 5")) << joined(lines);
    EXPECT_EQ(stage->getLevel(), 2U);
}

// A sampler a script binds before the manager has sets waits as the device's own of its record,
// so the script's own may go at once and the binding still holds.
TEST_F(PipelineBindingTest, AManagerKeepsTheRecordOfWhatAScriptBindsPerBinding) {
    // The samplers exist only inside the function and are handed out as weak references, so the
    // script can ask whether they are alive without keeping them so. Binding 0 is set twice and
    // binding 1 once in between.
    run("var m = new nr.GlobalDSManager();"
        "var refs = (() => { const s = [1, 2, 1].map((f) => new gfx.Sampler({minFilter: f}));"
        "    m.bindSampler(0, s[0]); m.bindSampler(1, s[1]); m.bindSampler(0, s[2]);"
        "    return s.map((o) => new WeakRef(o)); })();"
        "var alive = () => refs.map((r) => r.deref() !== undefined);");
    // If the manager held the script's own samplers, they would survive this collection.
    collectGarbage();
    EXPECT_EQ(json("return alive();"), "[false,false,false]");
    auto* manager = native<ks::pipeline::GlobalDSManager>("m");
    // Binding 0 ends with filter 1 and binding 1 with filter 2, so binding again at one slot
    // doesn't disturb the other.
    for (const auto& [binding, filter] : {std::pair{0U, 1}, std::pair{1U, 2}}) {
        const ks::gfx::Sampler* sampler = manager->getBoundSampler(binding);
        ASSERT_NE(sampler, nullptr) << binding;
        EXPECT_TRUE(sampler->isDeviceOwned()) << binding;
        EXPECT_EQ(static_cast<int>(sampler->getInfo().minFilter), filter) << binding;
    }
}

TEST_F(PipelineBindingTest, PipelineStatesComeOnlyFromObjectsOfTheirClasses) {
    std::vector<std::string> lines =
        logOf("var r = nr.PipelineStateManager.getOrCreatePipelineState(null, null, null);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 3, was expecting 4")) << joined(lines);
    // With the right count but nothing to build from, the call logs its reason and returns null.
    lines = logOf("r = nr.PipelineStateManager.getOrCreatePipelineState(null, null, null, null);");
    EXPECT_TRUE(hasLine(lines, "PipelineStateManager: a pipeline state needs")) << joined(lines);
    EXPECT_EQ(json("return r;"), "null");
    // A pipeline is no pass: refused, never read as one.
    lines = logOf(
        "r = nr.PipelineStateManager.getOrCreatePipelineState("
        "new nr.RenderPipeline(), null, null, null);");
    EXPECT_TRUE(hasLine(lines, "JSB_getOrCreatePipelineState")) << joined(lines);
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

// A script builds the forward pipeline; the root renders a frame with it on the recording
// device: the camera's forward pass clears to the camera's colour, then the frame is submitted.
TEST_F(PipelineBindingTest, AScriptBuiltForwardPipelineRendersTheRootsFrame) {
    // Initializing with an empty flow list gives the pipeline its own flows, so the script names
    // no stage itself.
    auto* forward = native<ks::pipeline::ForwardPipeline>(
        "var fp = new nr.ForwardPipeline(); fp.initialize({tag: 0, flows: []}); fp");
    ASSERT_NE(forward, nullptr);
    capture([&] { ASSERT_TRUE(root->setRenderPipeline(forward)); });

    ks::IntrusivePtr<ks::Scene> world = new ks::Scene("world");
    // The scene is activated before the camera attaches, because the camera is given the render
    // scene taken from it.
    capture([&] { world->activate(); });
    ks::IntrusivePtr<ks::Node> eye = new ks::Node("eye");
    world->addChild(eye);
    ks::IntrusivePtr<ks::scene::Camera> camera = root->createCamera();
    ks::scene::ICameraInfo info;
    info.name = "eye";
    info.node = eye;
    info.window = root->getMainWindow();
    camera->initialize(info);
    camera->attachToScene(world->getRenderScene());
    camera->setClearFlag(7); // colour, depth and stencil
    camera->setClearColor({1.0F, 0.0F, 0.0F, 1.0F});
    camera->setVisibility(0xFFFFFFFFU);
    camera->setEnabled(true);

    auto& commands =
        static_cast<ks::gfx::test::RecordingCommandBuffer&>(*device->getCommandBuffer());
    // Whatever the setup recorded is wiped, so the checks below see the commands of this one
    // frame.
    commands.commands.clear();
    commands.clearColors.clear();
    ks::gfx::test::CallLog::clear();
    capture([&] { root->frameMove(0.016F, 1); });

    // Other passes may clear as well, so the test looks for the camera's red anywhere among the
    // recorded colours and doesn't rely on a position.
    bool clearedRed = false;
    for (size_t i = 0; i < commands.clearColors.size(); ++i) {
        const ks::gfx::Color& c = commands.clearColors[i];
        if (c.x == 1.0F && c.y == 0.0F && c.z == 0.0F && c.w == 1.0F) clearedRed = true;
    }
    EXPECT_TRUE(clearedRed);
    const std::vector<std::string> calls = ks::gfx::test::CallLog::names();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Queue.submit 1"), calls.end());
    EXPECT_EQ(json("return fp.getRenderstageByName('ForwardStage') instanceof nr.ForwardStage;"),
              "true");

    // The camera leaves the render scene and is destroyed before the last reference to the world
    // is dropped here.
    camera->detachFromScene();
    camera->destroy();
    world = nullptr;
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

TEST_F(PipelineBindingTest, ANewDebugViewStartsFromTheResetState) {
    // The loop collects the modes that are on in rising order. Sixteen entries that start at 0 and
    // end at 15 can only be modes 0 to 15. With those on, the albedo light on and no single mode,
    // the view counts as disabled.
    expectCases({
        {"const v = new nr.DebugView(1, 'x'); const on = [];"
         "for (let i = 0; i < 32; ++i) if (v.isCompositeModeEnabled(i)) on.push(i);"
         "return [v.singleMode, v.lightingWithAlbedo, v.csmLayerColoration, v.isEnabled(),"
         " on.length, on[0], on[15]];",
         "[0,true,false,false,16,0,15]"},
    });
}

// Composite bits 16 to 31 are stored but never make the view enabled; modes wrap at 32; the
// single mode reads back signed.
TEST_F(PipelineBindingTest, DebugViewCompositeBitsAndSingleModeReadBackAsStored) {
    run("var v = new nr.DebugView();");
    // The cases run in order on one view. Mode 35 wraps to 3 and 33 to 1. The view becomes enabled
    // when one of the low modes is switched off, not on. Switching everything off or resetting
    // leaves mode 20 as it was, so it still reads true at the end.
    expectCases({
        {"v.enableCompositeMode(3, false); return [v.isEnabled(), v.isCompositeModeEnabled(35)];",
         "[true,false]"},
        {"v.enableAllCompositeMode(true); return [v.isEnabled(), v.isCompositeModeEnabled(3)];",
         "[false,true]"},
        {"v.enableCompositeMode(20, true); return [v.isEnabled(), v.isCompositeModeEnabled(20)];",
         "[false,true]"},
        {"v.enableAllCompositeMode(false);"
         "return [v.isEnabled(), v.isCompositeModeEnabled(0), v.isCompositeModeEnabled(20)];",
         "[true,false,true]"},
        {"v.enableCompositeMode(33, true); return v.isCompositeModeEnabled(1);", "true"},
        {"v.singleMode = -1; return [v.singleMode, v.isEnabled()];", "[-1,true]"},
        {"v.lightingWithAlbedo = false; v.csmLayerColoration = true; v.reset();"
         "return [v.singleMode, v.lightingWithAlbedo, v.csmLayerColoration, v.isEnabled(),"
         " v.isCompositeModeEnabled(20)];",
         "[0,true,false,false,true]"},
    });
}

// Without a root pipeline the values are kept and nothing is written; with one, every change
// rewrites the pipeline's debug-view macro from the changed view's state.
TEST_F(PipelineBindingTest, DebugViewChangesRewriteTheActivePipelinesMacro) {
    // No pipeline has been given to the root yet, so the value is merely stored.
    run("var v = new nr.DebugView(); v.singleMode = 5;");
    EXPECT_EQ(json("return v.singleMode;"), "5");
    auto* forward = native<ks::pipeline::ForwardPipeline>(
        "var fp = new nr.ForwardPipeline(); fp.initialize({tag: 0, flows: []}); fp");
    ASSERT_NE(forward, nullptr);
    capture([&] { ASSERT_TRUE(root->setRenderPipeline(forward)); });
    struct MacroCase {
        const char* change;
        const char* macro;
    };
    // The changes add up on one view. The macro is 0 in the reset state, 2 when a composite mode,
    // the albedo light or the layer colouring departs from it, and 1 for a single mode. When
    // singleMode becomes 5 the layer colouring is still on, so the 1 shows that the single mode
    // wins. The first change is needed because the view still carries a 5 from before.
    const MacroCase cases[] = {
        {"v.singleMode = 0;", "0"},
        {"v.enableCompositeMode(3, false);", "2"},
        {"v.enableAllCompositeMode(true);", "0"},
        {"v.csmLayerColoration = true;", "2"},
        {"v.singleMode = 5;", "1"},
        {"v.reset();", "0"},
        {"v.lightingWithAlbedo = false;", "2"},
    };
    for (const MacroCase& c : cases) {
        run(c.change);
        EXPECT_EQ(json("return fp.getMacros().KS_USE_DEBUG_VIEW;"), c.macro) << c.change;
    }
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

TEST_F(PipelineBindingTest, AShadowRecordNeedsItsLevelAndStartsFromIdentity) {
    auto* record =
        native<ks::pipeline::ShadowTransformInfo>("var st = new nr.ShadowTransformInfo(2); st");
    ASSERT_NE(record, nullptr);
    // A default Mat4 is the identity.
    EXPECT_EQ(record->getMatShadowView(), ks::Mat4());
    EXPECT_EQ(record->getMatShadowProj(), ks::Mat4());
    EXPECT_EQ(record->getMatShadowViewProj(), ks::Mat4());
    expectCases({
        {"return [st.getLevel(), st.getShadowCameraFar()];", "[2,0]"},
        {"st.setShadowCameraFar(7.5); return st.getShadowCameraFar();", "7.5"},
    });
    // Construction without a level logs the count error but leaves a script object with no native
    // behind it. Its getters give undefined, which JSON shows as null.
    const std::vector<std::string> lines = logOf("var bare = new nr.ShadowTransformInfo();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
    EXPECT_EQ(json("return [bare.getLevel(), bare.getShadowObjects()];"), "[null,null]");
}

// The matrices are views into the record: one object per matrix, writes reach the record, and
// the view keeps the record alive after the script drops it.
TEST_F(PipelineBindingTest, ShadowMatricesAreViewsThatHoldTheirRecord) {
    auto* record = native<ks::pipeline::ShadowTransformInfo>(
        "var st = new nr.ShadowTransformInfo(1); var view = st.getMatShadowView(); st");
    ASSERT_NE(record, nullptr);
    // Asking twice for one matrix gives the same object, and a different matrix gives a different
    // one, even though both hold the identity here.
    expectCases({
        {"return [view === st.getMatShadowView(), view === st.getMatShadowProj(),"
         " view instanceof jsb.Mat4];",
         "[true,false,true]"},
    });
    // Equal addresses prove that the view points into the record and is no copy.
    EXPECT_EQ(native<ks::Mat4>("view"), &record->getMatShadowView());
    ks::Mat4 proj = ks::Mat4();
    // The script constructor takes its sixteen numbers in storage order: the first lands in m[0]
    // and the thirteenth, 3, in m[12].
    proj.m[0] = 2.0F;
    proj.m[12] = 3.0F;
    run("st.setMatShadowProj(new jsb.Mat4(2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1));");
    EXPECT_EQ(record->getMatShadowProj(), proj);
    // From here on the script holds just the view, and the record has to live through it.
    run("st = null;");
    collectGarbage();
    // The view still holds the record: reading through it reaches live storage.
    auto* view = native<ks::Mat4>("view");
    ASSERT_NE(view, nullptr);
    // Only the projection was written above, so the view matrix must still be the identity.
    EXPECT_EQ(*view, ks::Mat4());
}

TEST_F(PipelineBindingTest, ShadowFrustaAndBoxHaveNoScriptForm) {
    run("var st = new nr.ShadowTransformInfo(0);");
    for (const char* getter : {"getValidFrustum", "getSplitFrustum", "getLightViewFrustum",
                               "getCastLightViewBoundingBox"}) {
        // The getter runs but its result can't be turned into a script value, so an error is
        // logged and the script receives undefined.
        const std::vector<std::string> lines = logOf(std::string("var got = st.") + getter + "();");
        EXPECT_TRUE(hasLine(lines, "should not convert ksstd::any")) << getter << joined(lines);
        EXPECT_EQ(json("return got === undefined;"), "true") << getter;
    }
    // Offering a plain object to the copy function doesn't change this: the getter still gives
    // undefined.
    const std::vector<std::string> lines =
        logOf("st.copyToValidFrustum({}); var got = st.getValidFrustum();");
    EXPECT_TRUE(hasLine(lines, "should not convert ksstd::any")) << joined(lines);
    EXPECT_EQ(json("return got === undefined;"), "true");
}

TEST_F(PipelineBindingTest, ShadowObjectListsAreCopiedInAndOut) {
    run("var st;");
    // A plain object is accepted as a shadow object, with missing fields at their defaults. The
    // list read back is made of copies, so setting depth to 9 on an entry leaves the stored 2 as
    // it was.
    expectCases({
        {"st = new nr.ShadowTransformInfo(0); st.addShadowObject({depth: 2});"
         "st.addShadowObject(new nr.RenderObject()); const got = st.getShadowObjects();"
         "got[0].depth = 9; return [got.length, got[0] instanceof nr.RenderObject,"
         " st.getShadowObjects()[0].depth, got[1].depth, got[1].model];",
         "[2,true,2,0,null]"},
        {"st.clearShadowObjects(); return st.getShadowObjects();", "[]"},
        {"st.setShadowObjects([{depth: 1}, {depth: 3}]);"
         "return st.getShadowObjects().map(o => o.depth);",
         "[1,3]"},
    });
    std::vector<std::string> lines = logOf("st.setShadowObjects(5);");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_ShadowTransformInfo_setShadowObjects"))
        << joined(lines);
    EXPECT_EQ(json("return st.getShadowObjects().length;"), "2");
    // One bad entry rejects the whole list, and the two stored objects stay. String lists behave
    // otherwise and keep their good entries.
    lines = logOf("st.setShadowObjects([{}, 3]);");
    // Two spellings of the message are accepted: the bare format text, or the text with its index
    // filled in.
    EXPECT_TRUE(hasLine(lines, "vector %s convert error at %d\n") ||
                hasLine(lines, "convert error at 1"))
        << joined(lines);
    EXPECT_EQ(json("return st.getShadowObjects().length;"), "2");
    // Undefined is no error here: it empties the list, whereas the number above was refused.
    run("st.setShadowObjects(undefined);");
    EXPECT_EQ(json("return st.getShadowObjects();"), "[]");
}

// The frustum slices are checked against corners worked out here: a perspective slice from 1
// to 10 at aspect 1.5 and a 60 degree vertical field, and a 4 x 2 box from 1 to 5, both seen
// down -z from the origin.
TEST_F(PipelineBindingTest, ShadowFrustumComputationsGiveTheExpectedCorners) {
    auto* record = native<ks::pipeline::ShadowTransformInfo>(
        "var st = new nr.ShadowTransformInfo(0); st.calculateSplitFrustum(1, 10, 1.5, Math.PI / 3,"
        " new jsb.Mat4()); st.calculateValidFrustumOrtho(4, 2, 1, 5, new jsb.Mat4()); st");
    ASSERT_NE(record, nullptr);
    // Gives the four corners of a rectangle centred on the view axis at depth z, from its half
    // width and half height.
    const auto corners = [](float halfW, float halfH, float z) {
        return std::vector<std::array<float, 3>>{
            {-halfW, -halfH, z}, {halfW, -halfH, z}, {halfW, halfH, z}, {-halfW, halfH, z}};
    };
    const auto sorted = [](const std::array<ks::Vec3, 8>& vertices) {
        std::vector<std::array<float, 3>> out;
        for (const ks::Vec3& v : vertices) out.push_back({v.x, v.y, v.z});
        std::sort(out.begin(), out.end());
        return out;
    };
    // Both sides are sorted before comparing, so the order in which the frustum stores its
    // vertices doesn't matter. The tolerance absorbs the rounding of float arithmetic.
    const auto expectCorners = [&](const ks::geometry::Frustum& frustum,
                                   std::vector<std::array<float, 3>> expected) {
        std::sort(expected.begin(), expected.end());
        const std::vector<std::array<float, 3>> got = sorted(frustum.vertices);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(got[i][k], expected[i][k], 1e-4F) << i;
        }
    };
    // Half of the 60 degree field is 30, so at distance 1 the half height is tan 30 = 0.577 and
    // the half width 1.5 times that, 0.866. At distance 10 both are ten times larger, hence the
    // factors 15 and 10 below.
    const float tan30 = 0.57735027F;
    std::vector<std::array<float, 3>> split = corners(tan30 * 1.5F, tan30, -1.0F);
    for (const auto& c : corners(tan30 * 15.0F, tan30 * 10.0F, -10.0F)) split.push_back(c);
    expectCorners(record->getSplitFrustum(), split);
    // A box does not widen with distance: the halves of 4 and 2 apply at both depths.
    std::vector<std::array<float, 3>> ortho = corners(2.0F, 1.0F, -1.0F);
    for (const auto& c : corners(2.0F, 1.0F, -5.0F)) ortho.push_back(c);
    expectCorners(record->getValidFrustum(), ortho);

    const std::vector<std::string> lines =
        logOf("st.calculateSplitFrustum(2, 20, 1, 1, 'no matrix');");
    EXPECT_TRUE(hasLine(lines, "js_ks_pipeline_ShadowTransformInfo_calculateSplitFrustum"))
        << joined(lines);
    // The refused call asked for a slice from 2 to 20, so finding the old corners shows that
    // nothing was computed before the refusal.
    expectCorners(record->getSplitFrustum(), split);
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

// A cascade's atlas follows its level and the device's clip-space sign; the atlas read back is
// the cascade's own field, kept alive by the view.
TEST_F(PipelineBindingTest, ACascadeReadsItsSplitsAndAtlasInPlace) {
    const float sign = device->getCapabilities().clipSpaceSignY;
    // The atlas variable is declared here so that later snippets can fill and read it.
    auto* cascade =
        native<ks::pipeline::CSMLayerInfo>("var c = new nr.CSMLayerInfo(3); var atlas; c");
    ASSERT_NE(cascade, nullptr);
    // The splits start at 0. The values written, 0.25 and 8, are exact in float, so they can be
    // compared as text after the round trip.
    expectCases({
        {"return [c.getLevel(), c.getSplitCameraNear(), c.getSplitCameraFar(),"
         " c instanceof nr.ShadowTransformInfo];",
         "[3,0,0,true]"},
        {"c.setSplitCameraNear(0.25); c.setSplitCameraFar(8); return [c.getSplitCameraNear(),"
         " c.getSplitCameraFar()];",
         "[0.25,8]"},
        {"atlas = c.getCSMAtlas(); return [atlas === c.getCSMAtlas(), atlas instanceof jsb.Vec4];",
         "[true,true]"},
    });
    auto* atlas = native<ks::Vec4>("atlas");
    // The view must be the cascade's own field; otherwise the native write further down wouldn't
    // show.
    ASSERT_EQ(atlas, &cascade->getCSMAtlas());
    EXPECT_EQ(atlas->x, 0.5F);
    EXPECT_EQ(atlas->y, 0.5F);
    EXPECT_EQ(atlas->z, 0.5F);
    // Only w depends on the device: it is -0.5 for a sign of 1 and 0.5 for a sign of -1.
    EXPECT_EQ(atlas->w, -0.5F * sign);
    // Written natively and read through a fresh getter call, which shows that both sides see one
    // storage.
    atlas->x = 0.125F;
    EXPECT_EQ(native<ks::Vec4>("c.getCSMAtlas()")->x, 0.125F);
    // The view holds the cascade after the script lets it go.
    run("c = null;");
    // The atlas variable is now all that keeps the cascade alive, and the value written before
    // must still be readable.
    collectGarbage();
    EXPECT_EQ(native<ks::Vec4>("atlas")->x, 0.125F);
    const std::vector<std::string> lines = logOf("new nr.CSMLayerInfo();");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 0, was expecting 1")) << joined(lines);
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

// Before activation a script's manager has nothing to hand out; after it, one set per light,
// each with a shadow buffer of its own at binding 2.
TEST_F(PipelineBindingTest, AScriptMadeManagerActivatesOnTheDeviceAndMakesLightSets) {
    run("var m, set;");
    // Even the request to create a light's set gives null here, since there is no device yet to
    // make one on.
    expectCases({
        {"m = new nr.GlobalDSManager(1); return [m.getLinearSampler(), m.getPointSampler(),"
         " m.getDescriptorSetLayout(), m.getGlobalDescriptorSet(), "
         "m.getOrCreateDescriptorSet(null)];",
         "[null,null,null,null,null]"},
    });
    struct CapacityCase {
        uint32_t vectors;
        uint32_t joints;
    };
    // Activation overwrites a process-wide capacity, and the loop edits the device's limit. Both
    // are saved so that the rest of the test and later tests see the usual values.
    const uint32_t savedJoints = ks::pipeline::SkinningJointCapacity::jointUniformCapacity;
    const uint32_t savedVectors = device->capabilities().maxVertexUniformVectors;
    // The expected capacities fit (vectors - 38) / 3 rounded down and held between 0 and 256. For
    // 80 that is 42 / 3 = 14; for 1024 it is 328, capped at 256; for 38 it is exactly 0; for 20 it
    // would be negative and must give 0, not wrap around.
    for (const CapacityCase c : {CapacityCase{80, 14}, CapacityCase{1024, 256}, CapacityCase{38, 0},
                                 CapacityCase{20, 0}}) {
        device->capabilities().maxVertexUniformVectors = c.vectors;
        // The same manager is activated again for each limit, so activation has to work out the
        // capacity anew every time.
        run("m.activate(gfx.DeviceManager.create());");
        EXPECT_EQ(ks::pipeline::SkinningJointCapacity::jointUniformCapacity, c.joints) << c.vectors;
    }
    ks::pipeline::SkinningJointCapacity::jointUniformCapacity = savedJoints;
    device->capabilities().maxVertexUniformVectors = savedVectors;
    // A null light is a valid key after activation: asking twice gives the same set, and it is not
    // the global one.
    expectCases({
        {"return [m.getLinearSampler() instanceof gfx.Sampler, m.getPointSampler() !== null,"
         " m.getDescriptorSetLayout() !== null, m.getGlobalDescriptorSet() !== null];",
         "[true,true,true,true]"},
        {"set = m.getOrCreateDescriptorSet(null);"
         "return [set === m.getOrCreateDescriptorSet(null), set === m.getGlobalDescriptorSet()];",
         "[true,false]"},
    });
    auto* set = native<ks::gfx::DescriptorSet>("set");
    auto* global = native<ks::gfx::DescriptorSet>("m.getGlobalDescriptorSet()");
    ASSERT_NE(set, nullptr);
    ASSERT_NE(set->getBuffer(2), nullptr);
    // If the light's set shared the global shadow buffer, data written for one light would show up
    // everywhere.
    EXPECT_NE(set->getBuffer(2), global->getBuffer(2));
    EXPECT_EQ(set->getBuffer(2)->getSize(), 256U);
    run("m.destroy();");
    EXPECT_EQ(json("return [m.getDescriptorSetLayout(), m.getGlobalDescriptorSet()];"),
              "[null,null]");
}

TEST_F(PipelineBindingTest, ManagerArgumentCountsAndAPipelinesManagerRefusesTearDown) {
    run("var m = new nr.GlobalDSManager();");
    struct CountCase {
        const char* code;
        const char* line;
    };
    // Each call passes a wrong number of arguments, so the count check answers before the manager,
    // which was never activated, is touched.
    for (const CountCase& c :
         {CountCase{"m.bindTexture(1);", "was expecting 2"},
          CountCase{"nr.GlobalDSManager.setDescriptorSetLayout(1);", "was expecting 0"},
          CountCase{"m.activate();", "was expecting 1"},
          CountCase{"m.getOrCreateDescriptorSet();", "was expecting 1"}}) {
        const std::vector<std::string> lines = logOf(c.code);
        EXPECT_TRUE(hasLine(lines, c.line)) << c.code << joined(lines);
    }
    auto* forward = native<ks::pipeline::ForwardPipeline>(
        "var fp = new nr.ForwardPipeline(); fp.initialize({tag: 0, flows: []}); fp");
    ASSERT_NE(forward, nullptr);
    capture([&] { ASSERT_TRUE(root->setRenderPipeline(forward)); });
    // Remembered so that the check after each refused call can show that the manager still has the
    // very same set the pipeline uses.
    ks::gfx::DescriptorSet* cached = forward->getDescriptorSet();
    ASSERT_NE(cached, nullptr);
    // A manager that a script made itself may be activated and destroyed freely. This one belongs
    // to a pipeline, so both calls must be refused and leave its set in place.
    for (const char* call : {"fp.globalDSManager.destroy();",
                             "fp.globalDSManager.activate(gfx.DeviceManager.create());"}) {
        const std::vector<std::string> lines = logOf(call);
        EXPECT_TRUE(hasLine(lines, "a pipeline's manager changes only with its pipeline"))
            << call << joined(lines);
        EXPECT_EQ(forward->getGlobalDSManager()->getGlobalDescriptorSet(), cached) << call;
    }
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

TEST_F(PipelineBindingTest, BloomIterationsAreClampedAndItsBufferSlotsAreSix) {
    run("var bloom = new nr.BloomStage();");
    // Iterations are cut to an integer and held between 1 and 6: 10 gives 6, 4.7 gives 4, 0 and -5
    // give 1. The threshold is not clamped and keeps -3. The intensity is stored as a float, so it
    // must be compared with Math.fround(0.8), not with 0.8. Before activation the two buffer lists
    // already have six slots, with null in each.
    expectCases({
        {"return [bloom.threshold, bloom.intensity === Math.fround(0.8), bloom.iterations,"
         " bloom instanceof nr.RenderStage];",
         "[1,true,2,true]"},
        {"return [10, 0, 1, 4.7, -5, 6, 3].map(n => { bloom.iterations = n;"
         " return bloom.iterations; });",
         "[6,1,1,4,1,6,3]"},
        {"bloom.threshold = -3; return bloom.threshold;", "-3"},
        {"return [bloom.getDownsampleUBO(), bloom.getUpsampleUBO(), bloom.getSampler(),"
         " bloom.getPrefilterUBO(), bloom.getCombineUBO()];",
         "[[null,null,null,null,null,null],[null,null,null,null,null,null],null,null,null]"},
        {"return [nr.BloomStage.getInitializeInfo().name, "
         "nr.BloomStage.getInitializeInfo().priority,"
         " nr.PostProcessStage.getInitializeInfo().name,"
         " nr.PostProcessStage.getInitializeInfo().priority];",
         R"(["BloomStage",19,"PostProcessStage",20])"},
    });
    const std::vector<std::string> lines = logOf("bloom.getDownsampleUBO(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 0")) << joined(lines);
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

TEST_F(PipelineBindingTest, ProbeFlowAndStageRecordsAndUsageCounts) {
    auto* stage = native<ks::pipeline::ReflectionProbeStage>(
        "var probeStage = new nr.ReflectionProbeStage(); probeStage");
    ASSERT_NE(stage, nullptr);
    // Both records are checked by name and priority. The stage's record is called ReflectionStage,
    // without the word Probe that its class name has.
    expectCases({
        {"const f = nr.ReflectionProbeFlow.getInitializeInfo();"
         "const s = nr.ReflectionProbeStage.getInitializeInfo();"
         "return [f.name, f.priority, s.name, s.priority, probeStage instanceof nr.RenderStage,"
         " new nr.ReflectionProbeFlow() instanceof nr.RenderFlow];",
         R"(["ReflectionProbeFlow",0,"ReflectionStage",10,true,true])"},
    });
    struct CountCase {
        const char* code;
        const char* line;
    };
    // The number in front of each expected text is the count passed, so the whole message is
    // compared, not just its ending.
    for (const CountCase& c :
         {CountCase{"probeStage.setUsage(null);", "1, was expecting 2"},
          CountCase{"probeStage.setFramebuffer();", "0, was expecting 1"},
          CountCase{"nr.ReflectionProbeStage.getInitializeInfo(1);", "1, was expecting 0"}}) {
        const std::vector<std::string> lines = logOf(c.code);
        EXPECT_TRUE(hasLine(lines, std::string("wrong number of arguments: ") + c.line))
            << c.code << joined(lines);
    }
    // With the right count, null and undefined are both accepted and arrive natively as null
    // pointers.
    run("probeStage.setUsage(null, undefined); probeStage.setFramebuffer(null);");
    EXPECT_EQ(stage->getFramebuffer(), nullptr);
    EXPECT_EQ(stage->getProbe(), nullptr);
}

} // namespace pipeline_binding_test

namespace pipeline_binding_test {

TEST_F(PipelineBindingTest, DeferredFlowAndStagesShareTheirInitializeRecords) {
    // Besides name and priority, each class is asked twice for its record. Getting the same object
    // back means that a script's change to it is seen by whoever asks next.
    expectCases({
        {"return [nr.MainFlow, nr.GbufferStage, nr.LightingStage].map(c => {"
         " const r = c.getInitializeInfo(); return [r.name, r.priority,"
         " r === c.getInitializeInfo()]; });",
         R"([["MainFlow",1,true],["GbufferStage",10,true],["LightingStage",15,true]])"},
    });
}

} // namespace pipeline_binding_test
