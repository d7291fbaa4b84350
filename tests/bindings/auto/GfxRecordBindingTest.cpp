/*
 * Runs small script snippets against the graphics record classes and compares what they return, as
 * JSON text, with the expected text; refusals are checked through the log lines they leave. Most
 * tests create global script variables with `run`, then read or change them in later `json`,
 * `logOf` and `run` calls, so statement order within a test matters. Where script output alone
 * can't prove a point, a test takes the native record behind a script object and reads its C++
 * fields. The tests move from defaults and single-field conversion through embedded records, lists
 * and `copy` to calling the C++ converter directly and to pointer fields.
 */
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "tests/support/bindings/BindingHarness.h"

#include <string>
#include <vector>

// The graphics records on "gfx": defaults, the kinds of their fields, embedded records, lists,
// `copy` and the few members of their own.

namespace {

using kstest::BindingTest;

// Shared base of the tests here: it chooses which bindings get registered and holds the two log
// texts that several tests look for.
class GfxRecordBindingTest : public BindingTest {
protected:
    // Both sets are listed because the snippets use names on `gfx` and on `jsb`; `jsb.Vec3` serves
    // as the object of a foreign class that records must refuse.
    GfxRecordBindingTest() { _registerCallbacks = {register_all_kestrel, register_all_gfx}; }
    // Expected when a setter or a call rejects a value it was given.
    static constexpr const char* CONVERSION_LINE = "Error processing arguments";
    // Expected when a `copy` call fails. The list test also requires its absence, to show that a
    // bad element does not fail the whole assignment.
    static constexpr const char* FAILED_INVOKE = "[ERROR] Failed to invoke";
};

// Constructor arguments must have no effect: `BufferInfo(5, 6)` still reads usage 0 and memUsage
// 0, and `TextureInfo({width: 9})` still reads width 0.
TEST_F(GfxRecordBindingTest, NewRecordsCarryTheirDefaultsAndIgnoreArguments) {
    // Fields expected to be undefined are compared inside the snippet, because JSON writes an
    // undefined array element as null and the text could not tell the two apart.
    expectCases({
        {"const b = new gfx.BufferInfo(5, 6); return [b.usage, b.memUsage, b.size, b.stride, "
         "b.flags];",
         "[0,0,0,1,0]"},
        {"const m = new gfx.BindingMappingInfo(); return [m.maxBlockCounts, "
         "m.maxSamplerTextureCounts, m.maxSamplerCounts, m.maxTextureCounts, m.maxBufferCounts, "
         "m.maxImageCounts, m.maxSubpassInputCounts, m.setIndices];",
         "[[0],[0],[0],[0],[0],[0],[0],[0]]"},
        {"const s = new gfx.SwapchainInfo(); return [s.windowId, s.windowHandle === undefined, "
         "s.vsyncMode, s.width, s.height];",
         "[0,true,1,0,0]"},
        {"const t = new gfx.TextureInfo({width: 9}); return [t.type, t.usage, t.format, t.width, "
         "t.height, t.flags, t.layerCount, t.levelCount, t.samples, t.depth, "
         "t.externalRes === undefined];",
         "[1,0,0,0,0,0,1,1,1,1,true]"},
        {"const v = new gfx.TextureViewInfo(); return [v.texture, v.type, v.format, v.baseLevel, "
         "v.levelCount, v.baseLayer, v.layerCount, v.basePlane, v.planeCount];",
         "[null,1,0,0,1,0,1,0,1]"},
        {"const s = new gfx.SamplerInfo(); return [s.minFilter, s.magFilter, s.mipFilter, "
         "s.addressU, s.addressV, s.addressW, s.maxAnisotropy, s.cmpFunc];",
         "[2,2,0,0,0,0,0,7]"},
        {"return [new gfx.UniformStorageImage().memoryAccess, "
         "new gfx.UniformStorageBuffer().memoryAccess];",
         "[3,3]"},
        {"const i = new gfx.ShaderInfo(); return [i.hash, i.name, i.stages, i.attributes, "
         "i.blocks, "
         "i.buffers, i.samplerTextures, i.samplers, i.textures, i.images, i.subpassInputs];",
         "[4294967295,\"\",[],[],[],[],[],[],[],[],[]]"},
        {"const c = new gfx.DeviceCaps(); const z = c.maxComputeWorkGroupSize, "
         "n = c.maxComputeWorkGroupCount; return [c.maxVertexAttributes, c.uboOffsetAlignment, "
         "c.clipSpaceMinZ, c.screenSpaceSignY, c.clipSpaceSignY, c.supportQuery, "
         "z instanceof gfx.Size, [z.x, z.y, z.z], [n.x, n.y, n.z]];",
         "[0,1,-1,1,1,false,true,[0,0,0],[0,0,0]]"},
        {"return new gfx.DeviceOptions().enableBarrierDeduce;", "true"},
        {"const e = new gfx.Extent(); return [e.width, e.height, e.depth];", "[0,0,1]"},
        {"const v = new gfx.Viewport(); return [v.left, v.top, v.width, v.height, v.minDepth, "
         "v.maxDepth];",
         "[0,0,0,0,0,1]"},
        {"const c = new gfx.TextureCopy(); return [c.srcSubres.layerCount, c.dstSubres.layerCount, "
         "c.extent.depth, c.srcOffset.x];",
         "[1,1,1,0]"},
        {"const m = new gfx.MarkerInfo(); return [m.name, m.color.x, m.color.w];", "[\"\",0,0]"},
    });
}

TEST_F(GfxRecordBindingTest, FieldsConvertByTheirKinds) {
    // Integers are cut to 32 bits and read back with the field's own signedness: -1 in the
    // unsigned `size` reads 4294967295, while 4294967295 in the signed `flags` reads -1. A float
    // field rounds 0.1 to single precision, giving 0.10000000149011612, whereas a string field
    // prints the double with 17 digits. Booleans follow script truthiness, so 2 is true and null
    // is false.
    expectCases({
        {"const b = new gfx.BufferInfo(); b.size = -1; return b.size;", "4294967295"},
        {"const b = new gfx.BufferInfo(); b.flags = 4294967295; return b.flags;", "-1"},
        {"const b = new gfx.BufferInfo(); b.flags = -1; return b.flags;", "-1"},
        {"const i = new gfx.UniformStorageImage(); i.memoryAccess = 2147483648; "
         "return i.memoryAccess;",
         "-2147483648"},
        {"const d = new gfx.DrawInfo(); d.vertexOffset = -4; return d.vertexOffset;", "-4"},
        {"const c = new gfx.DeviceCaps(); c.clipSpaceMinZ = 0.1; return c.clipSpaceMinZ;",
         "0.10000000149011612"},
        {"const o = new gfx.DeviceOptions(); const r = []; for (const v of [0, undefined, null, "
         "2]) "
         "{ o.enableBarrierDeduce = v; r.push(o.enableBarrierDeduce); } return r;",
         "[false,false,false,true]"},
        {"const u = new gfx.Uniform(); const r = []; for (const v of [5, 0.1, null]) "
         "{ u.name = v; r.push(u.name); } return r;",
         "[\"5\",\"0.10000000000000001\",\"\"]"},
        {"const s = new gfx.ShaderStage(); s.source = 'a\\0b'; return [s.source.length, "
         "s.source.charCodeAt(1)];",
         "[3,0]"},
    });
    // The name is filled first so that the empty string found afterwards proves the refused
    // boolean cleared it; unlike most refused values in these tests, this one does not leave the
    // field alone.
    run("var u = new gfx.Uniform(); u.name = 'kept';");
    const auto lines = logOf("u.name = true;");
    EXPECT_EQ(run("u.name").toString(), "");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_gfx_Uniform_name_set")) << joined(lines);
    EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << joined(lines);
}

TEST_F(GfxRecordBindingTest, AddressFieldsStoreNumbersAndRefuseTheRest) {
    for (const char* owner : {"new gfx.SwapchainInfo()", "new gfx.TextureInfo()"}) {
        // The two owners name their address field differently, so the field is picked from the
        // constructor text; the rest of the loop is the same for both.
        const std::string field = std::string(owner).find("Swapchain") != std::string::npos
                                      ? "windowHandle"
                                      : "externalRes";
        run(std::string("var r = ") + owner + "; r." + field + " = 4096;");
        EXPECT_EQ(json("return r." + field + ";"), "4096") << field;
        // A BigInt is accepted like a number and reads back as the plain number 8192. That value
        // is also what the refusals below must leave in place.
        run("r." + field + " = 8192n;");
        EXPECT_EQ(json("return r." + field + ";"), "8192") << field;
        for (const char* refused : {"undefined", "null", "'x'"}) {
            const auto lines = logOf("r." + field + " = " + refused + ";");
            EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to void *")) << joined(lines);
            EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << joined(lines);
            EXPECT_EQ(json("return r." + field + ";"), "8192") << field << " = " << refused;
        }
        // In a copy, undefined and null are absent (the fresh default stays); a String fails.
        EXPECT_EQ(json("r.copy({" + field + ": null, width: 3}); return [r." + field +
                       " === undefined, r.width];"),
                  "[true,3]");
        // The previous `copy` reset the address to its default, so a known value is stored again;
        // without it, a refused copy could not be told from one that had reset the field.
        run("r." + field + " = 4096;");
        const auto lines = logOf("var same = r.copy({" + field + ": 'x', width: 5});");
        EXPECT_TRUE(hasLine(lines, "Function: js_ks_gfx_")) << joined(lines);
        // One bad field cancels the whole copy: `width: 5` is valid, yet width stays at the 3 set
        // by the earlier copy. The null for `same` stands for a call that gave no value.
        EXPECT_EQ(json("return [same, r." + field + ", r.width];"), "[null,4096,3]");
    }
}

TEST_F(GfxRecordBindingTest, EmbeddedRecordsAreViewsIntoTheirOwner) {
    run("var c = new gfx.TextureCopy();");
    // The native pointer lets the checks below confirm that writes made through script views land
    // in the C++ record itself and not in a temporary.
    auto* copy = native<ks::gfx::TextureCopy>("c");
    ASSERT_NE(copy, nullptr);
    // One view per field while it lives, never the owner although it sits at the same address.
    EXPECT_TRUE(run("c.srcSubres === c.srcSubres && c.srcSubres !== c && "
                    "c.srcSubres instanceof gfx.TextureSubresLayers")
                    .toBoolean());
    // Assigning a plain object to an embedded record merges it: height 7 was set first and
    // survives `{width: 64}`. This differs from `copy`, which sends absent fields back to their
    // defaults.
    run("c.srcSubres.layerCount = 5; c.extent.height = 7; c.extent = {width: 64};");
    EXPECT_EQ(copy->srcSubres.layerCount, 5U);
    EXPECT_EQ(copy->extent.width, 64U);
    EXPECT_EQ(copy->extent.height, 7U);
    EXPECT_EQ(copy->extent.depth, 1U);

    expectCases({
        {"const d = new gfx.DeviceInfo(); const m = d.bindingMappingInfo; m.setIndices = [4]; "
         "return [m !== d, m instanceof gfx.BindingMappingInfo, d.bindingMappingInfo === m, "
         "d.bindingMappingInfo.setIndices];",
         "[true,true,true,[4]]"},
        {"const b = new gfx.TextureBlit(); b.dstExtent = {depth: 3}; b.srcOffset.y = -2; "
         "return [b.dstExtent.depth, b.dstExtent.width, b.srcOffset.y];",
         "[3,0,-2]"},
        {"const b = new gfx.BufferTextureCopy(); b.texSubres = new gfx.TextureSubresLayers(); "
         "b.texSubres.mipLevel = 2; b.texExtent.width = 8; return [b.texSubres.mipLevel, "
         "b.texSubres.layerCount, b.texExtent.width];",
         "[2,1,8]"},
        {"const m = new gfx.MarkerInfo(); m.color = {y: 0.5}; m.color.x = 1; "
         "return [m.color.x, m.color.y];",
         "[1,0.5]"},
        {"const c = new gfx.DeviceCaps(); c.maxComputeWorkGroupSize = {x: 64}; "
         "c.maxComputeWorkGroupCount.z = 9; return [c.maxComputeWorkGroupSize.x, "
         "c.maxComputeWorkGroupCount.z];",
         "[64,9]"},
    });

    // A view kept after its owner is gone from script keeps working (the owner stays with it).
    run("var kept = (() => { const o = new gfx.TextureBlit(); o.srcExtent.width = 11; "
        "return o.srcExtent; })(); var keptSize = new gfx.DeviceCaps().maxComputeWorkGroupSize;");
    // When the function has returned, no script variable refers to the TextureBlit or the
    // DeviceCaps, only to a view of each. Collecting here would free the owners if the views did
    // not keep them alive.
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(json("kept.height = 4; keptSize.y = 2; return [kept.width, kept.height, "
                   "kept.depth, keptSize.y];"),
              "[11,4,1,2]");

    // Values that are not objects change nothing.
    for (const char* refused : {"5", "undefined", "null"}) {
        const auto lines = logOf(std::string("c.extent = ") + refused + ";");
        EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << refused << "\n" << joined(lines);
        // The 64 comes from the merge earlier in this test, so the native record must be untouched
        // after each refused value.
        EXPECT_EQ(copy->extent.width, 64U) << refused;
    }
}

TEST_F(GfxRecordBindingTest, ListsConvertInPlaceAndReadAsNewArrays) {
    // Undefined and null empty a list. Numbers become unsigned 32-bit words, so `[-1, 2.5]` reads
    // `[4294967295,2]`. Assigning a list of records reuses the elements already there: the second
    // `drawInfos` keeps instanceCount 2 in element 0, while the added element 1 starts from
    // defaults.
    expectCases({
        {"const m = new gfx.BindingMappingInfo(); m.setIndices = undefined; const a = "
         "m.setIndices; m.maxBlockCounts = null; return [a, m.maxBlockCounts];",
         "[[],[]]"},
        {"const m = new gfx.BindingMappingInfo(); m.setIndices = new Uint32Array([7, 8]); "
         "return m.setIndices;",
         "[7,8]"},
        // Whole 32-bit words only: five bytes give one word.
        {"const m = new gfx.BindingMappingInfo(); m.setIndices = new Uint8Array([1, 0, 0, 0, 2]); "
         "return m.setIndices;",
         "[1]"},
        {"const m = new gfx.BindingMappingInfo(); m.setIndices = [-1, 2.5]; return "
         "[m.setIndices, m.setIndices !== m.setIndices];",
         "[[4294967295,2],true]"},
        {"const b = new gfx.IndirectBuffer(); b.drawInfos = [{vertexCount: 3, instanceCount: 2}]; "
         "b.drawInfos = [{vertexCount: 6}, {indexCount: 9}]; const d = b.drawInfos; "
         "return d.map(x => [x.vertexCount, x.instanceCount, x.indexCount]);",
         "[[6,2,0],[0,0,9]]"},
        {"const s = new gfx.ShaderInfo(); s.images = [{binding: 1}, {}]; return "
         "s.images.map(i => [i.binding, i.memoryAccess]);",
         "[[1,3],[0,3]]"},
        {"const u = new gfx.UniformBlock(); u.members = [{name: 'a', count: 1}]; "
         "u.members = [{count: 2}, {name: 'b'}]; return u.members.map(m => [m.name, m.count]);",
         "[[\"a\",2],[\"b\",0]]"},
    });

    run("var s = new gfx.ShaderInfo(); s.images = [{binding: 4}];");
    // The 5 in the middle is no record. It is reported by its index, but conversion goes on: the
    // list still gets three elements, and the one after the bad entry is filled in.
    auto lines = logOf("s.images = [{set: 1}, 5, {count: 2}];");
    // The type appears as its Itanium ABI mangled name, in which 19 is the length of
    // `UniformStorageImage`; renaming the class or its namespaces changes this expected text.
    EXPECT_TRUE(hasLine(lines, "vector N2ks3gfx19UniformStorageImageE convert error at 1"))
        << joined(lines);
    EXPECT_FALSE(hasLine(lines, FAILED_INVOKE)) << joined(lines);
    auto* info = native<ks::gfx::ShaderInfo>("s");
    ASSERT_NE(info, nullptr);
    // An ASSERT, since the indexing below would read past the end of a shorter list.
    ASSERT_EQ(info->images.size(), 3U);
    EXPECT_EQ(info->images[0].binding, 4U); // converted in place: kept
    EXPECT_EQ(info->images[0].set, 1U);
    EXPECT_EQ(info->images[2].count, 2U);

    // Elements read are copies; a plain object is not a list.
    run("s.images[0].binding = 99;");
    // Reading `s.images` builds new elements, so the 99 went into a temporary. To change an
    // element, a script must assign the whole list again.
    EXPECT_EQ(info->images[0].binding, 4U);
    run("var m = new gfx.BindingMappingInfo(); m.setIndices = [3];");
    // Having a `length` does not make an object a list. Refused values keep `[3]`, whereas
    // undefined and null would have emptied it.
    for (const char* refused : {"{length: 2}", "5"}) {
        lines = logOf(std::string("m.setIndices = ") + refused + ";");
        EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
        EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << joined(lines);
        EXPECT_EQ(json("return m.setIndices;"), "[3]") << refused;
    }
}

TEST_F(GfxRecordBindingTest, CopyAssignsAFreshRecordOrNothing) {
    // Fields absent from the argument return to their defaults: stride was 5, and after
    // `copy({size: 5})` it reads 1. The call returns the same script object it was made on.
    expectCases({
        {"const b = new gfx.BufferInfo(); b.stride = 5; b.size = 2; const r = b.copy({size: 5}); "
         "return [r === b, b.size, b.stride];",
         "[true,5,1]"},
        {"const s = new gfx.ShaderInfo(); s.hash = 1; s.name = 'x'; "
         "s.copy({stages: [{stage: 1, source: 'v'}]}); return [s.hash, s.name, s.stages.length];",
         "[4294967295,\"\",1]"},
        {"const t = new gfx.TextureInfo(); t.externalRes = 16; t.copy({}); "
         "return t.externalRes === undefined;",
         "true"},
        // A wrapped record of the class is copied whole, lists included.
        {"const a = new gfx.UniformBlock(); a.members = [{name: 'm'}]; a.count = 2; "
         "const b = new gfx.UniformBlock(); b.copy(a); a.members = []; "
         "return [b.count, b.members.length];",
         "[2,1]"},
        // On a view: the view comes back and the owner changes; nested records are completed
        // from their defaults.
        {"const c = new gfx.TextureCopy(); const e = c.extent; e.height = 5; "
         "return [e.copy({width: 4}) === e, c.extent.width, c.extent.height, c.extent.depth];",
         "[true,4,0,1]"},
        {"const c = new gfx.TextureCopy(); c.copy({srcSubres: {mipLevel: 2}}); "
         "return [c.srcSubres.mipLevel, c.srcSubres.layerCount];",
         "[2,1]"},
    });

    // Non-default values are stored in both records so that a partly applied or resetting copy
    // would show in the loop below.
    run("var t = new gfx.TextureInfo(); t.width = 8; var b = new gfx.BufferInfo(); b.size = 3;");
    struct Refused {
        const char* code;
        const char* line;
    };
    // In the last row `width: 2` is valid and stands before the bad address, yet the record must
    // keep width 8, so nothing may be written to it until the whole argument has converted.
    const Refused refused[] = {
        {"b.copy()", "wrong number of arguments: 0, was expecting 1"},
        {"b.copy({}, {})", "wrong number of arguments: 2, was expecting 1"},
        {"b.copy(5)", CONVERSION_LINE},
        {"b.copy(undefined)", CONVERSION_LINE},
        {"b.copy(null)", CONVERSION_LINE},
        {"t.copy(new gfx.TextureViewInfo())", "Function: js_ks_gfx_TextureInfo_copy"},
        {"t.copy(new jsb.Vec3())", "Function: js_ks_gfx_TextureInfo_copy"},
        {"t.copy({width: 2, externalRes: 'x', depth: 4})", "Function: js_ks_gfx_TextureInfo_copy"},
    };
    for (const Refused& r : refused) {
        const auto lines = logOf(std::string("var out = ") + r.code + ";");
        EXPECT_TRUE(hasLine(lines, r.line)) << r.code << "\n" << joined(lines);
        EXPECT_TRUE(hasLine(lines, FAILED_INVOKE)) << r.code << "\n" << joined(lines);
        // The same four values are expected for each row because the rows share `b` and `t` and
        // none may change them.
        EXPECT_EQ(json("return [out, b.size, b.stride, t.width];"), "[null,3,1,8]") << r.code;
    }
}

TEST_F(GfxRecordBindingTest, RectCopyAndViewportResetAreTheirOwn) {
    // `width` gets 9 so that the later 0 shows the missing properties really being overwritten.
    run("var r = new gfx.Rect(); r.x = 1; r.width = 9;");
    auto lines = logOf("var p = r.copy({x: 3});");
    for (const char* missing : {"'y'", "'width'", "'height'"}) {
        EXPECT_TRUE(hasLine(lines, std::string("Property ") + missing + " is not set"))
            << joined(lines);
    }
    // Unlike the other records' `copy`, this one returns a new plain object instead of the Rect.
    // It still changes the Rect: x becomes 3 and the absent width drops from 9 to 0.
    EXPECT_EQ(json("return [p === r, p instanceof gfx.Rect, p, r.x, r.width];"),
              "[false,false,{\"x\":3,\"y\":0,\"width\":0,\"height\":0},3,0]");
    lines = logOf("var q = r.copy(5);");
    EXPECT_TRUE(hasLine(lines, "Convert parameter to Rect failed!")) << joined(lines);
    EXPECT_EQ(json("return [q, r.x];"), "[null,3]");

    // Each field is moved off its default, so `reset` has something to restore in all six.
    run("var v = new gfx.Viewport(); v.left = -2; v.top = 3; v.width = 4; v.height = 5; "
        "v.minDepth = 0.5; v.maxDepth = 0.75;");
    lines = logOf("var x = v.reset(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 0")) << joined(lines);
    // The surplus argument stops the call before it resets anything.
    EXPECT_EQ(json("return v.left;"), "-2");
    EXPECT_EQ(json("const out = v.reset(); return [v.left, v.top, v.width, v.height, v.minDepth, "
                   "v.maxDepth, out === undefined];"),
              "[0,0,0,0,0,1,true]");
}

TEST_F(GfxRecordBindingTest, ConvertersReadPlainObjectsFieldByField) {
    ks::gfx::MarkerInfo marker;
    marker.name = "before";
    se::Value value = run("({name: true, color: {x: 1}})");
    // The result is false because a boolean is no name, but the other fields are still converted:
    // color.x arrives as 1. Callers must expect a partly changed record after a false return,
    // which is why `copy` has to keep failures away from its target.
    EXPECT_FALSE(ks::gfx::sevalue_to_native(value, &marker, nullptr));
    EXPECT_EQ(marker.name, "");
    EXPECT_EQ(marker.color.x, 1.0F);

    // An object of another bound class is refused unread; a non-object is never read as one.
    ks::gfx::TextureInfo texture;
    texture.width = 5;
    for (const char* refused : {"new gfx.TextureViewInfo()", "new jsb.Vec3(1, 2, 3)", "7", "'s'"}) {
        value = run(refused);
        EXPECT_FALSE(ks::gfx::sevalue_to_native(value, &texture, nullptr)) << refused;
        EXPECT_EQ(texture.width, 5U) << refused;
    }
    value = run("({width: 2, usage: 4294967295})");
    // The converter on its own merges into the record it is given; returning absent fields to
    // their defaults is what `copy` adds.
    EXPECT_TRUE(ks::gfx::sevalue_to_native(value, &texture, nullptr));
    EXPECT_EQ(texture.width, 2U);
    // Compared as an unsigned 32-bit number to check that all bits of the flags survive the
    // conversion.
    EXPECT_EQ(static_cast<uint32_t>(texture.usage), 0xFFFFFFFFU);
    EXPECT_EQ(texture.layerCount, 1U); // absent: kept
}

TEST_F(GfxRecordBindingTest, PointerFieldsTakeNullOrNothingElse) {
    struct Field {
        const char* make;
        const char* name;
    };
    const Field fields[] = {
        {"new gfx.BufferViewInfo()", "buffer"},
        {"new gfx.DispatchInfo()", "indirectBuffer"},
        {"new gfx.TextureViewInfo()", "texture"},
    };
    for (const Field& f : fields) {
        const std::string name = f.name;
        run(std::string("var p = ") + f.make + ";");
        // A plain object wraps no native object, so assigning `{}` stores null; an object wrapping
        // another class, as below, is refused with a log line.
        EXPECT_EQ(json("p." + name + " = null; const a = p." + name + "; p." + name +
                       " = {}; return [a, p." + name + "];"),
                  "[null,null]")
            << name;
        const auto lines = logOf("p." + name + " = new jsb.Vec3();");
        EXPECT_TRUE(hasLine(lines, CONVERSION_LINE)) << name << "\n" << joined(lines);
        EXPECT_EQ(json("return p." + name + ";"), "null") << name;
    }
    // A refused object leaves what the field held.
    run("var q = new gfx.BufferViewInfo();");
    // The loop above starts from null and ends with null, so it can't show whether a refusal keeps
    // the old value. That needs a non-null pointer, which is planted from C++.
    auto* view = native<ks::gfx::BufferViewInfo>("q");
    ASSERT_NE(view, nullptr);
    // Any distinct non-null address would do, as the pointer is only compared. The field must not
    // be read from script while it holds this value, since there is no Buffer behind it.
    auto* marker = reinterpret_cast<ks::gfx::Buffer*>(&view->offset); // never read
    view->buffer = marker;
    logOf("q.buffer = new jsb.Vec3();");
    EXPECT_EQ(view->buffer, marker);
    // Cleared before the test ends so that the record does not go on holding an address that is
    // not a Buffer.
    view->buffer = nullptr;
}

} // namespace
