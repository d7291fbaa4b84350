/*
 * Tests the script side of the graphics records by running short scripts in a live engine and
 * comparing the results with JSON text, native fields and captured log lines. Fixtures start the
 * engine with the registration callbacks; the second one adds a recording device, so that the
 * lifetime of graphics objects can be followed through its call log. Data goes both ways: scripts
 * write fields that the tests read through native pointers, and native values are turned into
 * script objects and back. Assigning to an embedded record merges into what is there, while copy
 * starts from a default record, and many expected values rest on that difference. Refused values
 * are checked twice, by the lines logged and by the state left behind.
 */
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/gfx/base/GFXDescriptorSetLayout.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// The "gfx" module as a whole: its registration, and the render-pass, barrier, layout,
// pipeline-state and info records with the conversions between them and the graphics objects.

namespace gfx_module_binding_test {

using kstest::BindingTest;

class GfxModuleBindingTest : public BindingTest {
protected:
    // The callbacks are set in the constructor because the test framework runs it before SetUp, so
    // they are in place when the base fixture starts its work.
    GfxModuleBindingTest() { _registerCallbacks = {register_all_kestrel, register_all_gfx}; }
    // The line logged when a setter or copy as a whole refuses its argument. Its absence matters
    // too: a list that merely reports one bad element and goes on does not print it.
    static constexpr const char* CONVERSION_LINE = "Error processing arguments";
};

TEST_F(GfxModuleBindingTest, RegistersEightyFiveClassesWithTheObjectsUnderGFXObject) {
    // Own string keys come back in creation order, so the indexes pin the order of registration as
    // well as the count. GFXObject sits at 64 and Device at 83, which leaves positions 65 to 82,
    // eighteen names, in between.
    EXPECT_EQ(json("const n = Object.getOwnPropertyNames(gfx); return [n.length, n[0], n[56], "
                   "n[57], n[63], n[64], n[83], n[84]];"),
              "[85,\"Size\",\"PipelineStateInfo\",\"CommandBufferInfo\",\"DynamicStates\","
              "\"GFXObject\",\"Device\",\"DeviceManager\"]");
    // The eighteen device objects share GFXObject's prototype; the device and its manager not.
    EXPECT_EQ(json("return Object.getOwnPropertyNames(gfx).filter(k => "
                   "Object.getPrototypeOf(gfx[k].prototype) === gfx.GFXObject.prototype).length;"),
              "18");
    // No script constructor makes a graphics object: the instance wraps nothing (a sampler
    // needs its info; the stateless device manager alone constructs without arguments).
    for (const char* name : {"Buffer", "Texture", "Sampler", "Device"}) {
        se::Value made = run(std::string("new gfx.") + name + "()");
        // A fatal check, because toObject on the next line needs an object. Construction is
        // expected to yield one even though no native object stands behind it.
        ASSERT_TRUE(made.isObject()) << name;
        EXPECT_EQ(made.toObject()->getPrivateObject(), nullptr) << name;
    }
    // instanceof walks the prototype chain, so this also holds for an instance that wraps nothing.
    EXPECT_TRUE(run("new gfx.Buffer() instanceof gfx.GFXObject").toBoolean());
}

TEST_F(GfxModuleBindingTest, AnExistingNamespaceIsReusedAndAFailingClassIsSkipped) {
    // A "gfx" made before the module registers (here: again, on a fresh object) keeps its own
    // properties; a class that cannot be installed is logged and the others still register.
    run("globalThis.gfx = {mine: 1}; Object.defineProperty(gfx, 'Buffer', "
        "{set() { throw new Error('taken'); }, configurable: true});");
    // Capturing starts here, after the first registration and the script above, so the lines
    // counted below come from the second registration alone.
    kstest::CapturedLog log;
    // One class failing does not make the registration as a whole report failure.
    EXPECT_TRUE(register_all_gfx(global()));
    const auto lines = kstest::logLines(log.stop());
    EXPECT_TRUE(hasLine(lines, "failed to register class Buffer")) << joined(lines);
    EXPECT_EQ(countLines(lines, "failed to register class"), 1U) << joined(lines);
    // The 86 names are the 85 classes plus mine. Buffer still counts, because the accessor defined
    // above is an own property, but having a setter and no getter it reads as undefined.
    EXPECT_EQ(json("const n = Object.getOwnPropertyNames(gfx); return [gfx.mine, n.length, "
                   "typeof gfx.CommandBuffer, typeof gfx.DeviceManager, typeof gfx.Buffer];"),
              "[1,86,\"function\",\"function\",\"undefined\"]");
}

TEST_F(GfxModuleBindingTest, ARestartRegistersEveryClassAfresh) {
    // The order matters: the old engine is cleaned up, the map from native types to classes is
    // emptied, the callbacks are added again, and then start runs them. Clearing the map after
    // start would throw away the new entries.
    kstest::engine()->cleanup();
    se::ClassTypeRegistry::clear();
    kstest::engine()->addRegisterCallback(register_all_kestrel);
    kstest::engine()->addRegisterCallback(register_all_gfx);
    ASSERT_TRUE(kstest::engine()->start());
    // Besides the count, this reads a default through an embedded record and checks one inherited
    // prototype, so classes that exist by name but lost their fields or their parent would be
    // noticed.
    EXPECT_EQ(json("return [Object.getOwnPropertyNames(gfx).length, "
                   "new gfx.RenderPassInfo().depthStencilAttachment.sampleCount, "
                   "Object.getPrototypeOf(gfx.Queue.prototype) === gfx.GFXObject.prototype];"),
              "[85,1,true]");
}

TEST_F(GfxModuleBindingTest, NewRecordsCarryTheirDefaultsAndIgnoreArguments) {
    // A case is a script body and the JSON of what it returns. Inside a JSON array undefined is
    // written as null, so null stands for either. 4294967295 is the largest unsigned 32-bit value,
    // which is also what -1 becomes when written to binding. In that case 7 is then replaced by
    // copy({}), which brings the default 4294967295 back.
    expectCases({
        {"const c = new gfx.ColorAttachment(3); return [c.format, c.sampleCount, c.loadOp, "
         "c.storeOp, c.barrier];",
         "[0,1,1,0,null]"},
        {"const r = new gfx.RenderPassInfo(); return [new gfx.DepthStencilAttachment(), "
         "r.depthStencilAttachment, r.depthStencilResolveAttachment].map(d => [d.format, "
         "d.sampleCount, d.depthLoadOp, d.depthStoreOp, d.stencilLoadOp, d.stencilStoreOp, "
         "d.barrier]);",
         "[[0,1,1,0,1,0,null],[0,1,1,0,1,0,null],[0,1,1,0,1,0,null]]"},
        {"const s = new gfx.SubpassInfo(); return [s.inputs, s.colors, s.resolves, s.preserves, "
         "s.depthStencil, s.depthStencilResolve, s.shadingRate, s.depthResolveMode, "
         "s.stencilResolveMode];",
         "[[],[],[],[],4294967295,4294967295,4294967295,0,0]"},
        {"const d = new gfx.SubpassDependency(); const i = new gfx.InputAssemblerInfo(); "
         "return [d.srcSubpass, d.dstSubpass, d.generalBarrier, d.prevAccesses, "
         "d.nextAccesses, i.attributes, i.vertexBuffers, i.indexBuffer, i.indirectBuffer];",
         "[0,0,null,0,0,[],[],null,null]"},
        {"const b = new gfx.DescriptorSetLayoutBinding(); const a = b.binding; b.binding = 2; "
         "const c = b.binding; b.binding = -1; const d = b.binding; b.binding = 7; b.copy({}); "
         "return [a, c, d, b.binding, b.descriptorType, b.count, b.stageFlags, "
         "b.immutableSamplers];",
         "[4294967295,2,4294967295,4294967295,0,0,0,[]]"},
        {"const r = new gfx.RasterizerState(); return [r.isDiscard, r.polygonMode, "
         "r.shadeModel, r.cullMode, r.isFrontFaceCCW, r.depthBiasEnabled, r.depthBias, "
         "r.depthBiasClamp, r.depthBiasSlop, r.isDepthClip, r.isMultisample, r.lineWidth];",
         "[0,0,0,2,1,0,0,0,0,1,0,1]"},
        {"const d = new gfx.DepthStencilState(); return [d.depthTest, d.depthWrite, d.depthFunc, "
         "d.stencilTestFront, d.stencilFuncFront, d.stencilReadMaskFront, "
         "d.stencilWriteMaskFront, d.stencilFailOpFront, d.stencilZFailOpFront, "
         "d.stencilPassOpFront, d.stencilRefFront, d.stencilTestBack, d.stencilFuncBack, "
         "d.stencilReadMaskBack, d.stencilWriteMaskBack, d.stencilFailOpBack, "
         "d.stencilZFailOpBack, d.stencilPassOpBack, d.stencilRefBack];",
         "[1,1,1,0,7,4294967295,4294967295,1,1,1,1,0,7,4294967295,4294967295,1,1,1,1]"},
        {"const t = new gfx.BlendTarget(); return [t.blend, t.blendSrc, t.blendDst, t.blendEq, "
         "t.blendSrcAlpha, t.blendDstAlpha, t.blendAlphaEq, t.blendColorMask];",
         "[0,1,0,0,1,0,0,15]"},
        {"const b = new gfx.BlendState(); const c = b.blendColor; return [b.isA2C, b.isIndepend, "
         "[c.x, c.y, c.z, c.w], b.targets.map(t => [t.blendSrc, t.blendSrcAlpha, "
         "t.blendColorMask])];",
         "[0,0,[0,0,0,0],[[1,1,15]]]"},
        {"const p = new gfx.PipelineStateInfo(); return [p.shader, p.pipelineLayout, "
         "p.renderPass, p.inputState.attributes, p.primitive, p.dynamicStates, p.bindPoint, "
         "p.subpass, p.blendState.targets.length, p.rasterizerState.cullMode];",
         "[null,null,null,[],7,0,0,0,1,2]"},
        {"const q = new gfx.QueryPoolInfo(); const c = new gfx.CommandBufferInfo(); "
         "return [q.type, q.maxQueryObjects, q.forceWait, c.queue, c.type, "
         "new gfx.QueueInfo().type];",
         "[0,32767,true,null,0,0]"},
        {"const d = new gfx.DynamicStates(); const v = d.viewport, s = d.scissor; return "
         "[d.lineWidth, [v.left, v.top, v.width, v.height, v.minDepth, v.maxDepth], s, "
         "d.blendConstant.w, d.depthBiasConstant, d.depthMaxBounds, "
         "d.stencilStatesFront.writeMask, d.stencilStatesBack.reference];",
         "[1,[0,0,0,0,0,1],{\"x\":0,\"y\":0,\"width\":0,\"height\":0},0,0,0,0,0]"},
        {"const m = new gfx.MemoryStatus(5, 6); return [m.bufferSize, m.textureSize];", "[0,0]"},
        {"const f = new gfx.FormatInfo(); return [f.name, f.size, f.count, f.type, f.hasAlpha, "
         "f.hasDepth, f.hasStencil, f.isCompressed];",
         "[\"\",0,0,0,false,false,false,false]"},
        {"const t = new gfx.TextureBarrierInfo(); const b = new gfx.BufferBarrierInfo(); "
         "return [t.range.width, t.discardContents, t.srcQueue, b.offset, b._padding, "
         "b.discardContents, b.dstQueue, new gfx.GeneralBarrierInfo()._padding];",
         "[0,0,null,0,0,0,null,0]"},
        // Three records have no copy.
        {"return [typeof new gfx.ResourceRange().copy, typeof new gfx.FormatInfo().copy, "
         "typeof new gfx.RenderPassInfo().copy];",
         "[\"undefined\",\"undefined\",\"function\"]"},
    });
}

TEST_F(GfxModuleBindingTest, EmbeddedRecordsAreViewsIntoTheirOwner) {
    // Declared with var so that they are globals: the later scripts and the native lookups below
    // find the same four records by name.
    run("var r = new gfx.RenderPassInfo(); var p = new gfx.PipelineStateInfo(); "
        "var d = new gfx.DynamicStates(); var t = new gfx.TextureBarrierInfo();");
    // Each view is the same object while it lives, never the owner at the same address.
    for (const char* view :
         {"r.depthStencilAttachment", "r.depthStencilResolveAttachment", "p.inputState",
          "p.rasterizerState", "p.depthStencilState", "p.blendState", "p.blendState.blendColor",
          "d.viewport", "d.blendConstant", "d.stencilStatesFront", "d.stencilStatesBack",
          "t.range"}) {
        const std::string v = view;
        // The owner is the text before the last dot, so for p.blendState.blendColor it is
        // p.blendState and not p.
        const std::string owner = v.substr(0, v.rfind('.'));
        // The first half reads the view twice and expects one object; the second guards against a
        // lookup by address alone, which would confuse a first member with the record that
        // contains it.
        EXPECT_TRUE(run(v + " === " + v + " && " + v + " !== " + owner).toBoolean()) << view;
    }
    // Two ways of writing are mixed on purpose: through a field of the view, and by assigning a
    // plain object to it. Where both hit one record, as with range, the second must keep what the
    // first wrote: mipLevel 3 survives the assignment of levelCount 2.
    run("r.depthStencilAttachment.depthLoadOp = 2; r.depthStencilResolveAttachment = "
        "{format: 55}; p.rasterizerState.cullMode = 0; p.depthStencilState = {depthTest: 0}; "
        "p.blendState.blendColor.y = 0.5; d.viewport = {width: 100}; d.viewport.left = -3; "
        "d.stencilStatesBack.reference = 4; d.blendConstant = {w: 1}; t.range.mipLevel = 3; "
        "t.range = {levelCount: 2};");
    // These pointers are used until the end of the test, so the globals r, p, d and t must not be
    // reassigned. The cases further down declare their own constants of the same names inside
    // their bodies and leave the globals alone.
    auto* pass = native<ks::gfx::RenderPassInfo>("r");
    auto* pipeline = native<ks::gfx::PipelineStateInfo>("p");
    auto* dynamic = native<ks::gfx::DynamicStates>("d");
    auto* barrier = native<ks::gfx::TextureBarrierInfo>("t");
    // Stops the test before the pointers are read if a lookup found nothing.
    ASSERT_TRUE(pass && pipeline && dynamic && barrier);
    EXPECT_EQ(pass->depthStencilAttachment.depthLoadOp, ks::gfx::LoadOp::DISCARD);
    // A plain object merges: only its format changes.
    EXPECT_EQ(pass->depthStencilResolveAttachment.format, ks::gfx::Format::DEPTH_STENCIL);
    // Still the defaults of a new attachment, sample count 1 and load operation 1, because the
    // assigned object names neither.
    EXPECT_EQ(pass->depthStencilResolveAttachment.sampleCount, ks::gfx::SampleCount::X1);
    EXPECT_EQ(pass->depthStencilResolveAttachment.depthLoadOp, ks::gfx::LoadOp::CLEAR);
    EXPECT_EQ(pipeline->rasterizerState.cullMode, ks::gfx::CullMode::NONE);
    EXPECT_EQ(pipeline->depthStencilState.depthTest, 0U);
    // The assigned object held depthTest alone, so depthWrite keeps its default of 1.
    EXPECT_EQ(pipeline->depthStencilState.depthWrite, 1U);
    EXPECT_EQ(pipeline->blendState.blendColor.y, 0.5F);
    EXPECT_EQ(dynamic->viewport.width, 100U);
    EXPECT_EQ(dynamic->viewport.left, -3);
    // Neither the assignment of width nor the write to left touches maxDepth, whose default is 1.
    EXPECT_EQ(dynamic->viewport.maxDepth, 1.0F);
    EXPECT_EQ(dynamic->stencilStatesBack.reference, 4U);
    EXPECT_EQ(dynamic->blendConstant.w, 1.0F);
    EXPECT_EQ(barrier->range.mipLevel, 3U);
    EXPECT_EQ(barrier->range.levelCount, 2U);

    // Here copy is set against the merging seen above. With isA2C at 1, a copy that names
    // isIndepend and targets leaves isA2C at 0, where an assignment would have kept the 1.
    expectCases({
        // copy converts into a default record: both attachments come back to their defaults.
        {"const r = new gfx.RenderPassInfo(); r.depthStencilAttachment.format = 55; "
         "r.depthStencilResolveAttachment.sampleCount = 4; r.copy({colorAttachments: "
         "[{format: 35}]}); return [r.depthStencilAttachment.format, "
         "r.depthStencilResolveAttachment.sampleCount, r.colorAttachments[0].format];",
         "[0,1,35]"},
        // copy on a view changes the owner and answers the view.
        {"const p = new gfx.PipelineStateInfo(); const b = p.blendState; b.isA2C = 1; "
         "const out = b.copy({isIndepend: 1, targets: [{}, {blend: 1}]}); return [out === b, "
         "p.blendState.isA2C, p.blendState.isIndepend, p.blendState.targets.length];",
         "[true,0,1,2]"},
        // A view outlives the script's hold on its owner.
        {"const v = (() => new gfx.RenderPassInfo().depthStencilAttachment)(); v.format = 9; "
         "return v.format;",
         "9"},
        // The scissor is a copy: a new plain object per read.
        {"const d = new gfx.DynamicStates(); d.scissor = {x: 1, y: 2, width: 3, height: 4}; "
         "const s = d.scissor; s.x = 9; return [s !== d.scissor, d.scissor.x, d.scissor.height];",
         "[true,1,4]"},
    });

    // Values that are not objects change nothing.
    struct Refused {
        // The statement to run against the globals made at the start of the test.
        const char* code;
        // The binding function that must be named in the log, which shows where the value was
        // refused.
        const char* function;
        const char* extra; // another line it prints, or null
    };
    const Refused refused[] = {
        {"r.depthStencilAttachment = 5", "js_ks_gfx_RenderPassInfo_depthStencilAttachment_set",
         nullptr},
        {"p.rasterizerState = 'x'", "js_ks_gfx_PipelineStateInfo_rasterizerState_set", nullptr},
        {"d.scissor = 5", "js_ks_gfx_DynamicStates_scissor_set",
         "Convert parameter to Rect failed!"},
        {"d.viewport = 7", "js_ks_gfx_DynamicStates_viewport_set", nullptr},
        {"r.copy(5)", "js_ks_gfx_RenderPassInfo_copy", nullptr},
        // A wrapped record of another class is never read as one of this class.
        {"r.depthStencilAttachment = new gfx.ColorAttachment()",
         "js_ks_gfx_RenderPassInfo_depthStencilAttachment_set", nullptr},
        {"p.copy(new gfx.RenderPassInfo())", "js_ks_gfx_PipelineStateInfo_copy", nullptr},
    };
    // A refusal is expected to print the function's name and the general conversion line, plus the
    // extra line where the row has one.
    for (const Refused& r : refused) {
        const auto lines = logOf(std::string(r.code) + ";");
        EXPECT_TRUE(hasLine(lines, std::string("Function: ") + r.function)) << r.code << "\n"
                                                                            << joined(lines);
        EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << r.code << "\n" << joined(lines);
        if (r.extra) {
            EXPECT_TRUE(hasLine(lines, r.extra)) << r.code << "\n" << joined(lines);
        }
    }
    // These three fields were moved off their defaults earlier, to DISCARD, NONE and 100. A
    // refused value that reset its record would therefore show up here just as one that was
    // written would.
    EXPECT_EQ(pass->depthStencilAttachment.depthLoadOp, ks::gfx::LoadOp::DISCARD);
    EXPECT_EQ(pipeline->rasterizerState.cullMode, ks::gfx::CullMode::NONE);
    EXPECT_EQ(dynamic->viewport.width, 100U);
    EXPECT_EQ(dynamic->scissor.width, 0U);
}

TEST_F(GfxModuleBindingTest, RecordListsConvertInPlaceAndReadAsNewArraysOfCopies) {
    // A new element starts from its record's defaults, while an existing one is converted over. In
    // the bindings case the list holds [5,2] and [6,3] when four objects arrive: the two empty
    // ones change nothing, the third is new and takes count 1, the fourth is new and stays
    // default. In the dependencies case 2147483648 does not fit a signed 32-bit field and reads
    // back as -2147483648.
    expectCases({
        {"const r = new gfx.RenderPassInfo(); r.colorAttachments = [{format: 5}]; "
         "const c = r.colorAttachments[0]; return [c.format, c.sampleCount, c.loadOp, "
         "c.storeOp];",
         "[5,1,1,0]"},
        {"const r = new gfx.RenderPassInfo(); r.subpasses = [{colors: [0]}]; "
         "const s = r.subpasses[0]; return [s.colors, s.depthStencil, s.shadingRate];",
         "[[0],4294967295,4294967295]"},
        // Elements converted over: two objects keep the first two's other fields, drop the third;
        // four append two with the binding defaults.
        {"const l = new gfx.DescriptorSetLayoutInfo(); l.bindings = [{binding: 0, count: 2}, "
         "{binding: 1, count: 3}, {binding: 2, count: 4}]; l.bindings = [{binding: 5}, "
         "{binding: 6}]; const two = l.bindings.map(b => [b.binding, b.count]); "
         "l.bindings = [{}, {}, {count: 1}, {}]; return [two, l.bindings.map(b => [b.binding, "
         "b.count])];",
         "[[[5,2],[6,3]],[[5,2],[6,3],[4294967295,1],[4294967295,0]]]"},
        {"const r = new gfx.RenderPassInfo(); r.dependencies = [{srcSubpass: 1, prevAccesses: "
         "2147483648}]; return r.dependencies.map(d => [d.srcSubpass, d.dstSubpass, "
         "d.prevAccesses]);",
         "[[1,0,-2147483648]]"},
        {"const s = new gfx.InputState(); s.attributes = [{name: 'a_position', format: 32}]; "
         "return s.attributes.map(a => [a.name, a.format]);",
         "[[\"a_position\",32]]"},
        // Every read is a new array of copies: changing one changes nothing.
        {"const r = new gfx.RenderPassInfo(); r.colorAttachments = [{format: 5}]; "
         "const a = r.colorAttachments; a[0].format = 9; a.push({}); return [a !== "
         "r.colorAttachments, r.colorAttachments.length, r.colorAttachments[0].format];",
         "[true,1,5]"},
        {"const d = new gfx.DescriptorSetInfo(); return [d.copy({}) === d, d.layout];",
         "[true,null]"},
        {"const l = new gfx.PipelineLayoutInfo(); l.setLayouts = [null, undefined, {}]; "
         "return l.setLayouts;",
         "[null,null,null]"},
    });

    // A list of records refuses anything but objects whole; an element object that fails
    // (here a subpass whose colors are no list) is reported and the rest still converts.
    run("var r = new gfx.RenderPassInfo(); r.colorAttachments = [{format: 5}]; "
        "r.subpasses = [{colors: [1]}]; var b = new gfx.BlendState();");
    struct Refused {
        const char* code;
        // Both must appear: for three rows the element error with its index, for the other the
        // warning that the value is no list, and then the name of the binding function.
        const char* lines[2];
    };
    // Element types appear as typeid names them under the Itanium C++ ABI, with the length before
    // each part, so ks::gfx::ColorAttachment is N2ks3gfx15ColorAttachmentE. Renaming such a type
    // changes these texts.
    const Refused refused[] = {
        {"r.colorAttachments = [{format: 7}, 5]",
         {"vector N2ks3gfx15ColorAttachmentE convert error at 1",
          "js_ks_gfx_RenderPassInfo_colorAttachments_set"}},
        {"r.subpasses = {length: 1}",
         {"[warn] failed to convert to ksstd::vector", "js_ks_gfx_RenderPassInfo_subpasses_set"}},
        {"b.targets = [true]",
         {"vector N2ks3gfx11BlendTargetE convert error at 0", "js_ks_gfx_BlendState_targets_set"}},
        {"r.copy({colorAttachments: ['x']})",
         {"vector N2ks3gfx15ColorAttachmentE convert error at 0", "js_ks_gfx_RenderPassInfo_copy"}},
    };
    for (const Refused& c : refused) {
        const auto lines = logOf(std::string(c.code) + ";");
        for (const char* line : c.lines) {
            EXPECT_TRUE(hasLine(lines, line)) << c.code << "\n" << joined(lines);
        }
        EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << c.code << "\n" << joined(lines);
    }
    // The first refused list began with a valid {format: 7}, yet the format is still 5: one wrong
    // element keeps the whole list from being written. The blend state likewise still has its
    // single default target.
    EXPECT_EQ(json("return [r.colorAttachments.map(c => c.format), r.subpasses[0].colors, "
                   "b.targets.length];"),
              "[[5],[1],1]");
    // Both elements are objects, so the list itself is accepted. The first fails on its colors,
    // the second converts, and the setter succeeds.
    const auto lines = logOf("r.subpasses = [{colors: {}}, {colors: [2]}];");
    EXPECT_TRUE(hasLine(lines, "vector N2ks3gfx11SubpassInfoE convert error at 0"))
        << joined(lines);
    // The conversion line belongs to a refused assignment, and this one went through despite the
    // element error.
    EXPECT_FALSE(hasLine(lines, CONVERSION_LINE)) << joined(lines);
    // Element 0 shows 1, the value it had before, because elements are converted in place and its
    // colors could not be replaced. Element 1 did not exist and is new.
    EXPECT_EQ(json("return r.subpasses.map(s => s.colors);"), "[[1],[2]]");

    // Elements read stay usable after their record is gone.
    run("var kept = (() => { const p = new gfx.RenderPassInfo(); p.subpasses = [{colors: [0, 1], "
        "inputs: [2]}]; return p.subpasses; })();");
    // The arrow function has returned and its record p has no name left, so the elements in kept
    // must stand on their own once it is collected. Running the collector a second time gives it
    // another chance at objects freed up by the first pass.
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(json("kept[0].preserves = [3]; return [kept[0].colors, kept[0].inputs, "
                   "kept[0].preserves];"),
              "[[0,1],[2],[3]]");
}

TEST_F(GfxModuleBindingTest, BlendStateTargetsGrowResetAndRefuseBadIndexes) {
    // setTarget fills the gap when it grows the list: index 3 on a state with one target gives
    // four, with 0 to 2 at their defaults. It also converts into a default target, so setTarget(0,
    // {}) turns blend 1 and blendSrc 4 back into 0 and 1. reset goes back to one target, whereas
    // destroy leaves the targets as they were.
    expectCases({
        {"const b = new gfx.BlendState(); b.setTarget(3, {blend: 1, blendDst: 2}); return "
         "b.targets.map(t => [t.blend, t.blendSrc, t.blendDst, t.blendColorMask]);",
         "[[0,1,0,15],[0,1,0,15],[0,1,0,15],[1,1,2,15]]"},
        {"const b = new gfx.BlendState(); b.setTarget(0, {blend: 1, blendSrc: 4}); "
         "b.setTarget(0, {}); return b.targets.map(t => [t.blend, t.blendSrc]);",
         "[[0,1]]"},
        {"const b = new gfx.BlendState(); b.isA2C = 1; b.blendColor.x = 1; b.targets = [{}, {}, "
         "{}]; const out = b.reset(); return [out, b.isA2C, b.blendColor.x, b.targets.length];",
         "[null,0,0,1]"},
        {"const b = new gfx.BlendState(); b.targets = [{blend: 1}, {}]; b.destroy(); return "
         "b.targets.map(t => t.blend);",
         "[1,0]"},
        // Changing an element read does not change the state; setTarget does.
        {"const b = new gfx.BlendState(); b.targets[0].blend = 1; const before = "
         "b.targets[0].blend; b.setTarget(0, {blend: 1}); return [before, b.targets[0].blend];",
         "[0,1]"},
        {"const r = new gfx.RasterizerState(); r.cullMode = 0; r.lineWidth = 3.5; r.isDiscard = 1; "
         "r.reset(); const d = new gfx.DepthStencilState(); d.stencilFuncBack = 2; "
         "d.stencilRefFront = 9; d.reset(); const t = new gfx.BlendTarget(); t.blendSrc = 0; "
         "t.reset(); return [r.cullMode, r.lineWidth, r.isDiscard, d.stencilFuncBack, "
         "d.stencilRefFront, t.blendSrc];",
         "[2,1,0,7,1,1]"},
    });
    // Index 1 on the single default target makes a list of two, with blend set in the second. The
    // refused calls below are measured against that state.
    run("var b = new gfx.BlendState(); b.setTarget(1, {blend: 1});");
    auto* state = native<ks::gfx::BlendState>("b");
    ASSERT_NE(state, nullptr);
    struct Refused {
        const char* code;
        const char* line;
    };
    // The accepted indexes are 0 to 31. The last three rows test the ends: -1 is reported as
    // negative, and 32 and 4294967295 as not below the limit. Calls with a wrong number of
    // arguments are refused before they do anything.
    const Refused refused[] = {
        {"b.setTarget(2)", "wrong number of arguments: 1, was expecting 2"},
        {"b.reset(1)", "wrong number of arguments: 1, was expecting 0"},
        {"b.destroy(1)", "wrong number of arguments: 1, was expecting 0"},
        {"b.setTarget(2, 5)", "Function: js_ks_gfx_BlendState_setTarget"},
        {"b.setTarget(-1, {blend: 1})", "index -1 is negative"},
        {"b.setTarget(32, {blend: 1})", "index 32 is not below 32"},
        {"b.setTarget(4294967295, {blend: 1})", "is not below 32"},
    };
    for (const Refused& r : refused) {
        const auto lines = logOf(std::string(r.code) + ";");
        EXPECT_TRUE(hasLine(lines, r.line)) << r.code << "\n" << joined(lines);
        // Index 2 is in range and would grow the list to three, so setTarget(2, 5) shows that a
        // target that does not convert leaves the size alone. The check is fatal because the next
        // line reads element 1.
        ASSERT_EQ(state->targets.size(), 2U) << r.code;
        EXPECT_EQ(state->targets[1].blend, 1U) << r.code;
    }
}

TEST_F(GfxModuleBindingTest, BarrierAndInfoFieldsConvertByTheirKinds) {
    // The type of the native field decides, not that of the script value. discardContents is
    // numeric, so true reads back as 1, 5n as 5 and 7.9 as 7; forceWait is boolean, so 2 reads
    // back as true and null as false. A name accepts the number 5 as the text "5". Flags of
    // 2147483648 come back negative, as signed 32-bit values.
    expectCases({
        {"const b = new gfx.BufferBarrierInfo(); const r = []; for (const v of [true, 5n, 7.9, "
         "false]) { b.discardContents = v; r.push(b.discardContents); } return [r, typeof "
         "b.discardContents];",
         "[[1,5,7,0],\"number\"]"},
        {"const t = new gfx.TextureBarrierInfo(); t.discardContents = 5n; return "
         "[t.discardContents, typeof t.discardContents];",
         "[5,\"number\"]"},
        {"const g = new gfx.GeneralBarrierInfo(); g.prevAccesses = 2147483648; g.type = 1; "
         "g._padding = 7; const c = new gfx.GeneralBarrierInfo().copy(g); return [g.prevAccesses, "
         "c.prevAccesses, c.type, c._padding, new gfx.GeneralBarrierInfo().copy({_padding: "
         "3})._padding];",
         "[-2147483648,-2147483648,1,7,3]"},
        {"const b = new gfx.BufferBarrierInfo(); b.srcQueue = {}; b.offset = 4; b._padding = 2; "
         "b.copy({size: 8}); return [b.srcQueue, b.offset, b.size, b._padding];",
         "[null,0,8,0]"},
        {"const q = new gfx.QueryPoolInfo(); const r = []; for (const v of [0, 2, null]) "
         "{ q.forceWait = v; r.push(q.forceWait); } return r;",
         "[false,true,false]"},
        {"const q = new gfx.QueryPoolInfo(); q.type = 1; q.forceWait = false; "
         "const out = q.copy({maxQueryObjects: 8}); return [out === q, q.type, "
         "q.maxQueryObjects, q.forceWait];",
         "[true,0,8,true]"},
        {"const q = new gfx.QueueInfo(); q.type = 2; q.copy({}); const a = q.type; "
         "q.copy({type: 1}); return [a, q.type];",
         "[0,1]"},
        {"const m = new gfx.MemoryStatus(); m.copy({textureSize: 3}); const s = "
         "new gfx.DynamicStencilStates(); s.copy({compareMask: -1}); return [m.bufferSize, "
         "m.textureSize, s.compareMask];",
         "[0,3,4294967295]"},
        // copy starts from a default record: the viewport's other fields come back.
        {"const d = new gfx.DynamicStates(); d.viewport.height = 9; d.lineWidth = 2; "
         "d.copy({viewport: {width: 100}}); return [d.viewport.width, d.viewport.height, "
         "d.viewport.maxDepth, d.lineWidth];",
         "[100,0,1,1]"},
        {"const f = new gfx.FormatInfo(); f.name = 5; const a = f.name; f.name = 'RGBA8'; "
         "f.size = 4; f.hasAlpha = 1; f.type = 2147483648; return [a, f.name, f.size, "
         "f.hasAlpha, f.type];",
         "[\"5\",\"RGBA8\",4,true,-2147483648]"},
    });

    // Values other than the defaults, so that the checks below can tell a field that was kept from
    // one that was reset.
    run("var f = new gfx.FormatInfo(); f.name = 'kept'; var d = new gfx.DynamicStates(); "
        "d.lineWidth = 2; d.scissor = {x: 1, y: 1, width: 1, height: 1};");
    auto lines = logOf("f.name = true;");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_gfx_FormatInfo_name_set")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << joined(lines);
    // A refused name does not keep the old text: the field is empty afterwards, unlike the
    // embedded records, which stay as they were.
    EXPECT_EQ(json("return f.name;"), "\"\"");
    // lineWidth alone would convert, but scissor does not, and copy takes over nothing unless the
    // whole object converts.
    lines = logOf("var out = d.copy({lineWidth: 4, scissor: 5});");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_gfx_DynamicStates_copy")) << joined(lines);
    // The failed copy returns undefined, shown as null, and both fields keep the values set above
    // rather than 4 or the defaults.
    EXPECT_EQ(json("return [out, d.lineWidth, d.scissor.x];"), "[null,2,1]");

    // A name set by a script is the record's own text, whatever happens to the script string.
    run("(() => { const parts = ['A', 'B', 'C']; f.name = parts.join('') + 32; })();");
    // The text was joined at run time and no variable holds it, so the collector is free to take
    // the script string before the native name is read.
    collectGarbage();
    collectGarbage();
    auto* format = native<ks::gfx::FormatInfo>("f");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->name, "ABC32");
    EXPECT_EQ(json("return f.name;"), "\"ABC32\"");
}

// Graphics objects made by a device reach scripts through the records that name them.
class GfxModuleObjectTest : public GfxModuleBindingTest {
protected:
    // The base fixture is set up first and the device after it. The call log is cleared last, so
    // entries from initialising the device do not count in the tests.
    void SetUp() override {
        GfxModuleBindingTest::SetUp();
        ASSERT_TRUE(device.initialize(ks::gfx::DeviceInfo()));
        ks::gfx::test::CallLog::clear();
    }
    // The reverse of SetUp: the device still exists while the base fixture tears down, and is
    // destroyed afterwards.
    void TearDown() override {
        GfxModuleBindingTest::TearDown();
        device.destroy();
    }
    // The script object of a native object, as a global of that name.
    template <typename T>
    static void expose(const char* name, T* object) {
        // A failed ASSERT returns from this function and not from the test, which then goes on
        // without the global.
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(object, &value));
        global()->setProperty(name, value);
    }
    // Counts the deletions logged since SetUp cleared the log. Tests compare it before and after
    // letting go of a buffer.
    static size_t deletedBuffers() {
        const auto names = ks::gfx::test::CallLog::names();
        return static_cast<size_t>(std::count(names.begin(), names.end(), "Buffer.delete"));
    }
    ks::gfx::test::RecordingDevice device;
};

TEST_F(GfxModuleObjectTest, RecordsKeepTheObjectsTheyNameAlive) {
    ks::IntrusivePtr<ks::gfx::Buffer> made(device.createBuffer(ks::gfx::BufferInfo()));
    // A plain pointer that owns nothing, kept for identity checks after made has been released. It
    // may be compared for as long as something else keeps the buffer alive.
    ks::gfx::Buffer* buffer = made.get();
    expose("made", buffer);
    // A device's own buffer type has no class: it is a gfx.Buffer, found directly next time.
    EXPECT_EQ(se::ClassTypeRegistry::find(typeid(*buffer).name()),
              se::ClassTypeRegistry::find("N2ks3gfx6BufferE"));
    // Three places now name the buffer: a single field, a list that also holds null, and a field
    // of another record.
    run("var ia = new gfx.InputAssemblerInfo(); ia.indexBuffer = made; "
        "ia.vertexBuffers = [made, null]; var view = new gfx.BufferViewInfo(); "
        "view.buffer = made;");
    // The list is a new array on each read, but its element is the very script object that was put
    // in. This differs from lists of records, whose elements are copies.
    EXPECT_EQ(json("const v = ia.vertexBuffers; return [made instanceof "
                   "gfx.Buffer, ia.indexBuffer === made, v[0] === made, v[1], v !== "
                   "ia.vertexBuffers];"),
              "[true,true,true,null,true]");
    // The script objects are now the buffer's only owners but for the records.
    run("made = undefined;");
    // The script global was cleared above and the native reference goes here, so if the buffer
    // survives the collections, the records are what keeps it.
    made = nullptr;
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(deletedBuffers(), 0U);
    // Same native address as before, so the field has not been given another buffer.
    EXPECT_EQ(native<ks::gfx::Buffer>("ia.indexBuffer"), buffer);
    EXPECT_TRUE(run("ia.indexBuffer === ia.vertexBuffers[0] && view.buffer === "
                    "ia.indexBuffer")
                    .toBoolean());
    // A copy takes the objects over; a new value replaces what a field kept.
    run("var other = new gfx.InputAssemblerInfo().copy(ia); ia.indexBuffer = null; "
        "ia.vertexBuffers = []; view.copy({}); ia = undefined; view = undefined;");
    // ia and view have let go by now, through null, an empty list, copy({}) and the loss of the
    // globals themselves. The record other, filled by copy, is the last one that names the buffer.
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(deletedBuffers(), 0U);
    EXPECT_EQ(native<ks::gfx::Buffer>("other.vertexBuffers[0]"), buffer);
    // Copying an empty object puts the fields back to their defaults, and with that the last
    // references are dropped.
    run("other.copy({});");
    collectGarbage();
    collectGarbage();
    // Exactly one: the buffer is freed once nothing names it, and not a second time for the
    // several fields that had held it.
    EXPECT_EQ(deletedBuffers(), 1U);
}

TEST_F(GfxModuleObjectTest, PointerFieldsAndListsReadTheObjectsOwnScriptObjects) {
    // The test holds its own reference to the layout throughout, so the checks here concern
    // identity and not lifetime.
    ks::IntrusivePtr<ks::gfx::DescriptorSetLayout> layout(
        device.createDescriptorSetLayout(ks::gfx::DescriptorSetLayoutInfo()));
    expose("layout", layout.get());
    expose("queue", device.getQueue());
    // Pointers are followed through a list, a field, a copied record and a copy from a plain
    // object. In each the script must get back the same object that was exposed, not a second
    // wrapper for one native object.
    EXPECT_EQ(json("const l = new gfx.PipelineLayoutInfo(); l.setLayouts = [layout, null]; "
                   "const d = new gfx.DescriptorSetInfo(); d.layout = layout; const c = "
                   "new gfx.DescriptorSetInfo().copy(d); const b = new gfx.BufferBarrierInfo(); "
                   "b.srcQueue = queue; const i = new gfx.CommandBufferInfo(); i.copy({queue: "
                   "queue}); return [l.setLayouts[0] === layout, l.setLayouts[1], c.layout === "
                   "layout, b.srcQueue === queue, b.dstQueue, i.queue === queue, layout "
                   "instanceof gfx.GFXObject];"),
              "[true,null,true,true,null,true,true]");
    // An object where another class is expected, or a number in a list, changes nothing.
    run("var l = new gfx.PipelineLayoutInfo(); l.setLayouts = [layout];");
    // The three values fail in different ways: an object of another class, a number after a valid
    // element, and a single object where a list is expected. A plain {} in such a list is not
    // refused but read back as null, as the record list test shows.
    for (const char* refused :
         {"l.setLayouts = [queue]", "l.setLayouts = [layout, 5]", "l.setLayouts = layout"}) {
        const auto lines = logOf(std::string(refused) + ";");
        EXPECT_TRUE(hasLine(lines, "Function: js_ks_gfx_PipelineLayoutInfo_setLayouts_set"))
            << refused << "\n"
            << joined(lines);
        // Both the length and the element are compared, since [layout, 5] would leave the first
        // element right even if it had been written in part.
        EXPECT_EQ(json("return [l.setLayouts.length, l.setLayouts[0] === layout];"), "[1,true]")
            << refused;
    }
}

TEST_F(GfxModuleBindingTest, AScriptFunctionBecomesACallbackOfOnePointer) {
    run("var calls = []; var holder = {tag: 'h'}; var cb = function (p) { calls.push([this.tag, "
        "typeof p, p === undefined ? null : Number(p)]); }; var thrower = function () { "
        "calls.push('threw'); throw new Error('x'); };");
    se::Value holder = run("holder");
    std::function<void(void*)> callback;
    // The third argument becomes this inside the script function, which is how the calls below
    // come to record the tag h.
    ASSERT_TRUE(sevalue_to_native(run("cb"), &callback, holder.toObject()));
    ASSERT_TRUE(callback);
    callback(reinterpret_cast<void*>(0x1234)); // never read: only its number reaches the script
    callback(nullptr);
    // The callable keeps the function and its this alive.
    run("cb = undefined; holder = {};");
    collectGarbage();
    collectGarbage();
    callback(reinterpret_cast<void*>(0x10));
    // The pointer arrives as a bigint, 0x1234 as 4660 and 0x10 as 16, and a null pointer as
    // undefined. The tag is h in the last call too, although the global holder had been replaced
    // by then.
    EXPECT_EQ(json("return calls;"),
              "[[\"h\",\"bigint\",4660],[\"h\",\"undefined\",null],[\"h\",\"bigint\",16]]");

    std::function<void(void*)> throwing;
    ASSERT_TRUE(sevalue_to_native(run("thrower"), &throwing, nullptr));
    // The script exception must not come out of the call as a C++ one. thrower does not use this,
    // so none was given for it.
    throwing(nullptr);
    // The fourth entry was pushed before the throw, which proves that the function ran; evaluating
    // 1 + 1 shows that the engine still runs scripts afterwards.
    EXPECT_EQ(json("return [calls.length, calls[3], 1 + 1];"), "[4,\"threw\",2]");

    for (const char* empty : {"undefined", "null"}) {
        // Starts as a working callback, so the checks show that undefined and null count as a
        // successful conversion and clear what was there.
        std::function<void(void*)> none = callback;
        EXPECT_TRUE(sevalue_to_native(run(empty), &none, nullptr)) << empty;
        EXPECT_FALSE(none) << empty;
    }
    for (const char* refused : {"5", "({})", "'f'"}) {
        std::function<void(void*)> none;
        // Any other value that cannot be called is a failure, unlike undefined and null.
        EXPECT_FALSE(sevalue_to_native(run(refused), &none, nullptr)) << refused;
    }
}

TEST_F(GfxModuleBindingTest, ClearColourAndBlitListsConvertElementByElement) {
    std::vector<ks::gfx::Color> colors;
    kstest::CapturedLog log;
    // Lists of colours are more lenient than the record lists above: the 5 is reported at index 1,
    // yet the conversion succeeds.
    EXPECT_TRUE(sevalue_to_native(run("[{x: 1}, 5, new gfx.Color()]"), &colors, nullptr));
    const auto lines = kstest::logLines(log.stop());
    EXPECT_TRUE(hasLine(lines, "vector N2ks3gfx5ColorE convert error at 1")) << joined(lines);
    // The bad element keeps its place, so the elements after it do not move up. The check is fatal
    // because element 0 is read next.
    ASSERT_EQ(colors.size(), 3U);
    EXPECT_EQ(colors[0].x, 1.0F);

    std::vector<ks::gfx::TextureBlit> blits;
    EXPECT_TRUE(
        sevalue_to_native(run("[{srcExtent: {width: 4}}, {dstOffset: {z: -1}}]"), &blits, nullptr));
    ASSERT_EQ(blits.size(), 2U);
    EXPECT_EQ(blits[0].srcExtent.width, 4U);
    // The object gave a width alone, so depth has the default of 1 that a new extent starts with.
    EXPECT_EQ(blits[0].srcExtent.depth, 1U);
    EXPECT_EQ(blits[1].dstOffset.z, -1);
    // An object with a length is still no list. The conversion fails and the two blits from before
    // remain.
    EXPECT_FALSE(sevalue_to_native(run("({length: 1})"), &blits, nullptr));
    EXPECT_EQ(blits.size(), 2U);
}

} // namespace gfx_module_binding_test
