/*
 * Drives the mesh bindings from script and checks results three ways: as JSON text, through the
 * native object behind a script value, and through captured log lines. Much of it settles whether
 * a property hands out a live view, a copy or the same object again, and what becomes of a view
 * once its storage is replaced. Bad input is covered alongside, with the setter or method named in
 * the log and the value that remains afterwards. Within a test, globals declared by one snippet
 * are used by later ones, so the order of the calls matters. The last two tests check views across
 * garbage collection and build a mesh from geometry down to its device buffer.
 */
#include "kestrel/assets/Mesh.h"
#include "kestrel/assets/RenderingSubMesh.h"
#include "kestrel/assets/Skeleton.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <string>
#include <vector>

// The mesh side of the asset classes on "jsb": geometric info, flat buffers and rendering
// sub-meshes, built-in resources, morph records and renderers, meshes and their layout records,
// skeletons and mesh utilities, over a recording device.

namespace mesh_binding_test {

// Code given to `json` and `expectCases` is a function body ending in `return`, whose result is
// compared as JSON; `run` and `logOf` take plain script, whose `var` names stay visible to later
// calls. Since JSON writes an undefined array element as null, cases that must tell the two apart
// compare with `=== undefined` inside the script.
class MeshBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    MeshBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_gfx, register_all_geometry,
                              register_all_scene, register_all_assets};
    }

    // The position of the first line holding `part`, or -1.
    static int lineOf(const std::vector<std::string>& lines, const std::string& part) {
        // The -1 for no match lets callers compare positions directly: an `EXPECT_GT` on a line
        // that was not logged fails. The smaller side needs its own check against 0, or its
        // absence would go unnoticed.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(part) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }
    // A view that was cut off from its storage: it wraps nothing any more.
    static bool detached(const std::string& code) {
        se::Value value = run(code);
        // Requiring an object first keeps an undefined result from passing as a cut-off view.
        return value.isObject() && value.toObject()->getPrivateObject() == nullptr;
    }
    // The conversion lines naming `function`.
    static void expectConversionFailure(const std::vector<std::string>& lines,
                                        const std::string& function) {
        // The two lines are looked for independently, so this proves neither their order nor that
        // they belong together; tests that care about order use `lineOf`.
        EXPECT_TRUE(hasLine(lines, "Function: " + function)) << joined(lines);
        EXPECT_TRUE(hasLine(lines, "Error processing arguments")) << joined(lines);
    }
    // A mesh of one primitive: bundle {a_position RGB32F} x 3 at 0, then the primitive's
    // indices at 36 with the given index stride and count.
    static void makeIndexedMesh(const std::string& name, uint32_t stride, uint32_t count) {
        // The data holds 48 bytes, 36 for the positions and 12 for the indices, so stride times
        // count must not exceed 12. Read with stride 4 the indices are 2, 1, 0. Using `var` allows
        // a loop to declare the same name again.
        run("var " + name + " = new jsb.Mesh(); " + name +
            ".reset({struct: {vertexBundles: [{view: {offset: 0, length: 36, count: 3, "
            "stride: 12}, attributes: [{name: 'a_position', format: 32}]}], primitives: "
            "[{vertexBundelIndices: [0], indexView: {offset: 36, length: " +
            std::to_string(stride * count) + ", count: " + std::to_string(count) +
            ", stride: " + std::to_string(stride) +
            "}}]}, data: new Uint8Array([0, 0, 128, 63, 0, 0, 0, 64, 0, 0, 64, 64, 0, 0, 128, "
            "64, 0, 0, 160, 64, 0, 0, 192, 64, 0, 0, 224, 64, 0, 0, 0, 65, 0, 0, 16, 65, 2, 0, "
            "0, 0, 1, 0, 0, 0, 0, 0, 0, 0])});");
    }
};

TEST_F(MeshBindingTest, RenderingSubMeshTakesThreeToSixArguments) {
    // Two arguments are one too few. `broken` is still an object but wraps no sub-mesh, so its
    // method gives undefined instead of a list.
    const std::vector<std::string> lines = logOf(
        "var broken = new jsb.RenderingSubMesh([], []); var listed = "
        "broken.getVertexBuffers();");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of RenderingSubMesh"))
        << joined(lines);
    EXPECT_TRUE(hasLine(lines, "Failed to invoke js_new_ks_RenderingSubMesh")) << joined(lines);
    EXPECT_TRUE(run("listed === undefined").toBoolean());

    // The slices in the second case exercise 4, 5 and 6 arguments with one list. In the draw range
    // case, firstIndex = 3 is written to the object from the first read and seen through the
    // second, and both reads give the same object. In the last case the refused Skeleton leaves
    // the earlier mesh in place.
    expectCases({
        // A null in the buffer list stays null, without a line.
        {"const sm = new jsb.RenderingSubMesh([null], [{name: 'a_position', format: 32}], 7); "
         "return [sm.getVertexBuffers(), sm.getAttributes()[0].name, sm.primitiveMode, "
         "sm.getIndexBuffer(), sm.indirectBuffer(), sm.mesh, sm.subMeshIdx];",
         R"([[null],"a_position",7,null,null,null,null])"},
        {"return [4, 5, 6].map(n => { const args = [[], [], 1, null, null, undefined]; "
         "return new jsb.RenderingSubMesh(...args.slice(0, n)).getVertexBuffers(); });",
         "[[],[],[]]"},
        // A list argument that is no array fails the form: no sub-mesh.
        {"const sm = new jsb.RenderingSubMesh({}, [], 1); return sm.getVertexBuffers();",
         "undefined"},
        // Two names, one field; read-only properties ignore writes.
        {"const sm = new jsb.RenderingSubMesh([], [], 7); const ia = sm.iaInfo; "
         "sm.primitiveMode = 1; sm.iaInfo = {}; sm._iaInfo = null; sm.jointMappedBuffers = 5; "
         "return [sm.primitiveMode, ia === sm._iaInfo, ia === sm.iaInfo, "
         "sm.jointMappedBuffers];",
         "[7,true,true,[]]"},
        // The draw range: absent, then a view of the stored record whose writes reach it.
        {"const sm = new jsb.RenderingSubMesh([], [], 7); const before = sm.getDrawInfo(); "
         "sm.setDrawInfo({indexCount: 6}); const d = sm.getDrawInfo(); d.firstIndex = 3; "
         "const again = sm.getDrawInfo(); return [before === undefined, again.indexCount, "
         "again.firstIndex, again.vertexCount, again.instanceCount, again === d];",
         "[true,6,3,0,0,true]"},
        // Without a mesh the info is a copy of its own: writes reach no other sub-mesh.
        {"const a = new jsb.RenderingSubMesh([], [], 7); const b = new jsb.RenderingSubMesh([], "
         "[], 7); const info = a.getGeometricInfo(); info.doubleSided = true; return "
         "[info === a.getGeometricInfo(), b.getGeometricInfo().doubleSided === undefined, "
         "a.getGeometricInfo().doubleSided === undefined];",
         "[false,true,true]"},
        // A mesh of another class is refused; the sub-mesh's mesh is the mesh's own object.
        {"const sm = new jsb.RenderingSubMesh([], [], 7); const m = new jsb.Mesh(); "
         "sm.mesh = m; const same = sm.mesh === m; sm.mesh = new jsb.Skeleton(); "
         "return [same, sm.mesh === m];",
         "[true,true]"},
    });
    // Checks on the native side that the script's number 1 arrives as the matching enum value,
    // here with a null index buffer given explicitly.
    EXPECT_EQ(native<ks::RenderingSubMesh>("new jsb.RenderingSubMesh([], [], 1, null)")
                  ->getPrimitiveMode(),
              ks::gfx::PrimitiveMode::LINE_LIST);
}

TEST_F(MeshBindingTest, FlatBuffersShareTheirBytesAndKeepTheListOnBadInput) {
    // Stride 4 times count 2 matches the 8 bytes of the buffer.
    run("var fb = new jsb.IFlatBuffer(); fb.stride = 4; fb.count = 2; fb.buffer = new "
        "Uint8Array(8); var sm = new jsb.RenderingSubMesh([], [], 7); sm.flatBuffers = [fb];");
    // The list elements are copies of the record, so `e` differs from `fb` and a second read gives
    // yet another object. The copies still share the one typed array, which is why the buffers
    // compare equal.
    expectCases({
        {"const e = sm._flatBuffers[0]; return [e.stride, e.count, e.buffer === fb.buffer, "
         "e !== fb, sm.flatBuffers[0] !== e];",
         "[4,2,true,true,true]"},
        {"return sm.flatBuffers.length === sm._flatBuffers.length;", "true"},
    });
    // An object that is no array fails to convert and leaves the one element held, whereas null,
    // assigned further down, counts as a valid empty list.
    const std::vector<std::string> lines = logOf("sm.flatBuffers = {};");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    expectConversionFailure(lines, "js_ks_RenderingSubMesh_flatBuffers_set");
    EXPECT_EQ(json("return sm.flatBuffers.length;"), "1");
    EXPECT_EQ(json("sm._flatBuffers = null; return sm.flatBuffers;"), "[]");

    // A buffer that is no typed array fails and keeps the one held.
    const std::vector<std::string> bad = logOf("var kept = fb.buffer; fb.buffer = [1, 2];");
    expectConversionFailure(bad, "js_ks_IFlatBuffer_buffer_set");
    EXPECT_TRUE(run("fb.buffer === kept").toBoolean());
    // Null is a valid buffer value and clears the field, unlike the plain array refused above.
    EXPECT_EQ(json("fb.buffer = null; return fb.buffer;"), "null");
}

TEST_F(MeshBindingTest, GeometricInfoFieldsConvertAsDocumented) {
    // `doubleSided` has three states: 2 is truthy and reads back true, 0 reads back false, and
    // undefined removes the value. An absent `positions` reads as null but absent `indices` as
    // undefined, so the two need different checks.
    expectCases({
        {"const g = new jsb.IGeometricInfo(); const r = [g.positions, g.indices === undefined, "
         "g.doubleSided === undefined]; g.doubleSided = 2; r.push(g.doubleSided); "
         "g.doubleSided = 0; r.push(g.doubleSided); g.doubleSided = undefined; "
         "r.push(g.doubleSided === undefined); return r;",
         "[null,true,true,true,false,true]"},
        {"const g = new jsb.IGeometricInfo(); const p = new Float32Array(3); g.positions = p; "
         "const i = new Uint16Array(3); g.indices = i; return [g.positions === p, "
         "g.indices === i];",
         "[true,true]"},
        // Only unsigned index arrays; anything else fails and keeps what was held.
        {"const g = new jsb.IGeometricInfo(); const i = new Uint32Array(2); g.indices = i; "
         "g.indices = new Float32Array(2); g.positions = 'x'; const kept = g.indices === i; "
         "g.indices = null; return [kept, g.indices === undefined, g.positions];",
         "[true,true,null]"},
    });
    // One view of the box; writes convert into it in place.
    run("var gi = new jsb.IGeometricInfo(); var box = gi.boundingBox; gi.boundingBox = {min: "
        "{x: 1, y: 2, z: 3}};");
    // The object fetched before the assignment must still be the one the property returns; a
    // setter that replaced the box would leave script code holding a stale view.
    EXPECT_TRUE(run("box === gi.boundingBox && box instanceof jsb.BoundingBox").toBoolean());
    const ks::IGeometricInfo* info = native<ks::IGeometricInfo>("gi");
    ASSERT_NE(info, nullptr);
    EXPECT_FLOAT_EQ(info->boundingBox.min.z, 3.0F);
    // The assigned record named only `min`, so `max` keeps the zeros it started with.
    EXPECT_FLOAT_EQ(info->boundingBox.max.x, 0.0F);
}

TEST_F(MeshBindingTest, BuiltinsAreTheEnginesAndLookUpByText) {
    // In the second case the name '5' is added twice, first with `five` and then with `none`.
    // Looking up the number 5 still gives `five`, so adding under a taken name does not overwrite
    // it. Undefined and '' meet at the same entry.
    expectCases({
        {"const r = jsb.BuiltinResMgr.getInstance(); return [r === "
         "jsb.BuiltinResMgr.getInstance(), r.isInitialized(), r.getAsset('white-texture') "
         "instanceof jsb.Texture2D, r.getAsset('nothing')];",
         "[true,true,true,null]"},
        // Numbers look up their text, undefined the empty name.
        {"const r = jsb.BuiltinResMgr.getInstance(); const five = new jsb.Texture2D(); "
         "const none = new jsb.Texture2D(); r.addAsset('5', five); r.addAsset(undefined, none); "
         "r.addAsset('5', none); return [r.getAsset(5) === five, r.getAsset(undefined) === none, "
         "r.getAsset('') === none];",
         "[true,true,true]"},
        // No script-made manager: the engine's own stays.
        {"const made = new jsb.BuiltinResMgr(); return [made.getAsset === undefined || "
         "made.getAsset('white-texture') === undefined, "
         "jsb.BuiltinResMgr.getInstance().isInitialized()];",
         "[true,true]"},
    });
    // Runs after the snippet that called `new jsb.BuiltinResMgr()`, so it also proves that this
    // call left the native singleton alone.
    const ks::BuiltinResMgr* engine = builtins.get();
    EXPECT_EQ(ks::BuiltinResMgr::getInstance(), engine);
    // A boolean is not turned into a name the way numbers and undefined are: the call fails and
    // gives undefined.
    const std::vector<std::string> lines =
        logOf("var failed = jsb.BuiltinResMgr.getInstance().getAsset(true);");
    expectConversionFailure(lines, "js_ks_BuiltinResMgr_getAsset");
    EXPECT_TRUE(run("failed === undefined").toBoolean());
}

TEST_F(MeshBindingTest, MorphRenderersAndRecords) {
    // The constructor needs two arguments. `lone` keeps its prototype but has no renderer behind
    // it, which the first case below relies on.
    const std::vector<std::string> lines = logOf("var lone = new jsb.StdMorphRendering(1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);
    // Assigning null to `morphRendering` does not clear it: the last comparison still finds `r`.
    // For `weights` an empty list and null differ, since the first reads back as [] and the second
    // as undefined. Elements of `subMeshMorphs` are live views with a stable identity, so
    // attributes written through `r[0]` show up on the next read; a null element reads as
    // undefined.
    expectCases({
        {"return [lone.createInstance === jsb.MorphRendering.prototype.createInstance, "
         "lone.createInstance(), new jsb.MorphRendering().createInstance()];",
         "[true,null,null]"},
        // Out-of-range sub-mesh indices do nothing.
        {"const r = new jsb.StdMorphRendering(new jsb.Mesh(), null); const i = "
         "r.createInstance(); i.setWeights(99, [1]); i.setWeights(-1, [1]); return [i "
         "instanceof jsb.MorphRenderingInstance, r instanceof jsb.MorphRendering, "
         "i.requiredPatches(99), i.requiredPatches(-1)];",
         "[true,true,[],[]]"},
        // A renderer of another class is refused.
        {"const m = new jsb.Mesh(); m.morphRendering = new jsb.Skeleton(); "
         "const r = new jsb.StdMorphRendering(m, null); m.morphRendering = r; const same = "
         "m.morphRendering === r; m.morphRendering = null; return [same, m.morphRendering === r];",
         "[true,true]"},
        {"const m = new jsb.Morph(); m.subMeshMorphs = [{}, null]; const r = m.subMeshMorphs; "
         "r[0].attributes = ['a']; return [r[0] instanceof jsb.SubMeshMorph, r[1] === undefined, "
         "m.subMeshMorphs[0].attributes, m.subMeshMorphs[0] === r[0]];",
         R"([true,true,["a"],true])"},
        {"const s = new jsb.SubMeshMorph(); s.weights = []; const empty = s.weights; "
         "s.weights = null; return [empty, s.weights === undefined];",
         "[[],true]"},
        // Element views are cut off when the list changes.
        {"const m = new jsb.Morph(); m.subMeshMorphs = [{attributes: ['x']}]; const e = "
         "m.subMeshMorphs[0]; m.subMeshMorphs = [{}, {}]; e.attributes = ['y']; "
         "return [e.attributes === undefined, m.subMeshMorphs[0].attributes];",
         "[true,[]]"},
    });
    // `lone` has no native renderer: createInstance gives undefined (JSON shows null above).
    EXPECT_TRUE(run("lone.createInstance() === undefined").toBoolean());
}

TEST_F(MeshBindingTest, LayoutRecordsReadAndWriteInPlace) {
    // The record classes hang under jsb.Mesh and not directly under jsb. A part view such as
    // `indexView` is live while the part exists; once it is set to null the old view reads
    // undefined, shown as null. Assigning a new cluster also cuts off the old cone view, and the
    // new cone starts from count 0. Padding keeps eight bits: 300 - 256 = 44.
    expectCases({
        {"return [typeof jsb.Mesh.ISubMesh, typeof jsb.ISubMesh, typeof jsb.Mesh.IStruct, "
         "typeof jsb.IStruct];",
         R"(["function","undefined","function","undefined"])"},
        {"const s = new jsb.Mesh.ISubMesh(); return [s.indexView === undefined, "
         "s.jointMapIndex === undefined, s.cluster === undefined, s.primitiveMode, "
         "s.vertexBundelIndices];",
         "[true,true,true,7,[]]"},
        {"const s = new jsb.Mesh.ISubMesh(); s.indexView = {offset: 16}; const v = s.indexView; "
         "v.stride = 4; const r = [v.offset, v.length, v.count, s.indexView.stride, "
         "v === s.indexView]; s.indexView = null; r.push(s.indexView === undefined, v.offset); "
         "return r;",
         "[16,0,0,4,true,true,null]"},
        {"const s = new jsb.Mesh.ISubMesh(); s.cluster = {coneView: {count: 2}}; const c = "
         "s.cluster; const cone = c.coneView; s.cluster = {vertexView: {count: 5}}; return "
         "[c.coneView, cone.count, s.cluster.vertexView.count, s.cluster.coneView.count];",
         "[null,null,5,0]"},
        {"const b = new jsb.Mesh.IVertexBundle(); b._padding = 300; const r = [b._padding]; "
         "b._padding = undefined; r.push(b._padding === undefined); return r;",
         "[44,true]"},
        // Converting into a held element without "_padding" keeps its padding.
        {"const st = new jsb.Mesh.IStruct(); st.vertexBundles = [{_padding: 9}]; "
         "st.vertexBundles = [{view: {offset: 4}}]; const b = st.vertexBundles[0]; "
         "return [b._padding, b.view.offset];",
         "[9,4]"},
    });
    // Boxes: null both ways for a sub-mesh without one; the script owns copies.
    run("var ds = new jsb.Mesh.IStruct(); ds.dynamic = {info: {maxSubMeshes: 2}, bounds: "
        "[{center: {x: 1, y: 2, z: 3}, halfExtents: {x: 4, y: 5, z: 6}}, null]}; var boxes = "
        "ds.dynamic.bounds;");
    // Two reads of the same box must give different objects, since the list is rebuilt from copies
    // on each read.
    EXPECT_EQ(json("return [ds.dynamic.info.maxSubMeshes, boxes.length, boxes[1], boxes[0] "
                   "instanceof ns.AABB, boxes[0] !== ds.dynamic.bounds[0]];"),
              "[2,2,null,true,true]");
    const ks::Mesh::IStruct* layout = native<ks::Mesh::IStruct>("ds");
    ASSERT_NE(layout, nullptr);
    // Fatal, because the lines below index entries 0 and 1.
    ASSERT_EQ(layout->dynamic->bounds.size(), 2U);
    EXPECT_FALSE(layout->dynamic->bounds[1].has_value());
    auto* copy = native<ks::geometry::AABB>("boxes[0]");
    ASSERT_NE(copy, nullptr);
    // Comparing addresses proves the script's box is separate storage, so writing to it could not
    // change the layout; the values checked next show that the copy is complete.
    EXPECT_NE(copy, &*layout->dynamic->bounds[0]);
    EXPECT_FLOAT_EQ(copy->center.y, 2.0F);
    EXPECT_FLOAT_EQ(copy->halfExtents.z, 6.0F);
}

TEST_F(MeshBindingTest, StructRecordConvertsOptionalsAndLists) {
    // In the third case the `false` is `v === s.getMinPosition()`, evaluated after the null
    // cleared the position. Elements of `primitives` are copies: setting jointMapIndex to 5 on one
    // leaves the record at 1 until the list is assigned back. An inner joint map may be a typed
    // array, so `new Int32Array(1)` reads back as [0]. `encoded` keeps false and absent apart.
    expectCases({
        {"const s = new jsb.Mesh.IStruct(); return [s.vertexBundles, s.primitives, "
         "[s.minPosition, s.maxPosition, s.jointMaps, s.morph, s.dynamic, s.encoded, "
         "s.compressed, s.quantized, s.getMinPosition()].every(v => v === undefined)];",
         "[[],[],true]"},
        {"const s = new jsb.Mesh.IStruct(); s.encoded = 0; const r = [s.encoded]; "
         "s.encoded = null; r.push(s.encoded === undefined); return r;",
         "[false,true]"},
        {"const s = new jsb.Mesh.IStruct(); s.setMinPosition({x: 1, y: 2, z: 3}); const v = "
         "s.minPosition; s.setMinPosition(null); return [v instanceof jsb.Vec3, v === "
         "s.getMinPosition(), s.minPosition === undefined];",
         "[true,false,true]"},
        // A changed element reaches the record only when the list is assigned back.
        {"const s = new jsb.Mesh.IStruct(); s.primitives = [{jointMapIndex: 1}]; const list = "
         "s.primitives; list[0].jointMapIndex = 5; const before = s.primitives[0].jointMapIndex; "
         "s.primitives = list; return [before, s.primitives[0].jointMapIndex];",
         "[1,5]"},
        {"const s = new jsb.Mesh.IStruct(); s.jointMaps = [[1, 2], new Int32Array(1)]; "
         "const r = [s.jointMaps]; s.jointMaps = [[-1]]; r.push(s.jointMaps); s.jointMaps = "
         "null; r.push(s.jointMaps === undefined); return r;",
         "[[[1,2],[0]],[[-1]],true]"},
        {"const c = new jsb.Mesh.ICreateInfo(); const a = new Uint8Array(4); c.data = a; "
         "const same = c.data === a; c.data = null; return [same, c.data];",
         "[true,null]"},
        // Views of optional parts are cut off when the part is replaced or dropped.
        {"const s = new jsb.Mesh.IStruct(); s.morph = {weights: [1]}; const m = s.morph; "
         "s.dynamic = {info: {maxSubMeshes: 3}}; const i = s.dynamic.info; s.morph = {}; "
         "s.dynamic = null; return [m.weights, i.maxSubMeshes, s.morph.weights === undefined];",
         "[null,null,true]"},
        {"const c = new jsb.Mesh.ICreateInfo(); c.struct = {encoded: true}; const st = c.struct; "
         "st.quantized = false; return [st === c.struct, c.struct.encoded, c.struct.quantized];",
         "[true,true,false]"},
    });

    // The property is first given x = 5 and then a string. The failed write does not restore the
    // 5.
    std::vector<std::string> lines = logOf(
        "var st = new jsb.Mesh.IStruct(); st.minPosition = {x: 5}; var oldMin = "
        "st.minPosition; st.minPosition = 'x';");
    expectConversionFailure(lines, "js_ks_Mesh_IStruct_minPosition_set");
    const ks::Mesh::IStruct* st = native<ks::Mesh::IStruct>("st");
    ASSERT_NE(st, nullptr);
    // The property setter leaves a present but zeroed vector after a failure, and the view taken
    // earlier is cut off. The method checked next behaves differently.
    ASSERT_TRUE(st->minPosition.has_value()); // present, the zero vector
    EXPECT_FLOAT_EQ(st->minPosition->x, 0.0F);
    EXPECT_TRUE(detached("oldMin"));

    // Unlike the property, `setMinPosition` leaves the stored vector untouched when its argument
    // does not convert, so x stays 7.
    lines = logOf("st.setMinPosition({x: 7, y: 0, z: 0}); st.setMinPosition('x');");
    expectConversionFailure(lines, "js_ks_Mesh_IStruct_setMinPosition");
    EXPECT_FLOAT_EQ(st->minPosition->x, 7.0F);

    // The refused object keeps the one bundle, so n is 1; null then empties the list.
    lines = logOf("st.vertexBundles = [{}]; st.vertexBundles = {};");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    EXPECT_EQ(json("const n = st.vertexBundles.length; st.vertexBundles = null; return [n, "
                   "st.vertexBundles];"),
              "[1,[]]");

    // The vector warning for the bad inner list, then the element line with its index.
    lines = logOf("st.jointMaps = [[1], {}];");
    const int warning = lineOf(lines, "[warn] failed to convert to ksstd::vector");
    const int element = lineOf(lines, "convert error at 1");
    EXPECT_GE(warning, 0) << joined(lines);
    EXPECT_GT(element, warning) << joined(lines);
    // The bad inner list does not void the assignment: the good entry is stored and the bad one
    // becomes empty.
    EXPECT_EQ(json("return st.jointMaps;"), "[[1],[]]");
}

TEST_F(MeshBindingTest, MeshMembersReadWriteAndRefuse) {
    // The cases share this mesh, and the `encoded` flag set through its layout view is checked
    // natively after them, so they must not replace the layout.
    run("var m = new jsb.Mesh();");
    // Writing 0 to `_hash` makes the next read compute a value, so 0 stands for not yet computed,
    // while 5 is returned as given. In the buffer case the view starts at byte 4 and spans 12
    // bytes, yet the mesh reports offset 0 and length 16. Undefined assigned to `allowDataAccess`
    // counts as false. Merging with null or undefined is a valid call that answers false.
    expectCases({
        {"return [m.getMinPosition(), m.subMeshCount, m.data, m.allowDataAccess, m instanceof "
         "jsb.Asset, m instanceof jsb.KSObject];",
         "[null,0,null,true,true,true]"},
        {"const s = m.getStruct(); s.encoded = true; return [s === m.getStruct(), "
         "m.getStruct().encoded];",
         "[true,true]"},
        {"m._hash = 5; const set = m.hash; m._hash = 0; return [set, m.hash, m._hash];",
         "[5,974970688,974970688]"},
        {"const n = new jsb.Mesh(); n.allowDataAccess = undefined; return [n.allowDataAccess, "
         "n._allowDataAccess];",
         "[false,false]"},
        // The whole buffer, whatever window the value viewed.
        {"const n = new jsb.Mesh(); const buffer = new ArrayBuffer(16); n._nativeAsset = new "
         "Uint8Array(buffer, 4); return [n._nativeAsset === buffer, n.data.byteOffset, "
         "n.data.byteLength];",
         "[true,0,16]"},
        {"const n = new jsb.Mesh(); return [n.merge(null), n.validateMergingMesh(null), "
         "n.merge(undefined, new jsb.Mat4(), true)];",
         "[false,false,false]"},
    });
    // The flag was set through the script's layout view, so finding it here proves that the view
    // writes into the mesh's own record.
    EXPECT_EQ(native<ks::Mesh>("m")->getStruct().encoded, std::optional<bool>(true));

    // With no data set, reading `_nativeAsset` counts as a failed conversion and gives undefined,
    // while `data` on an empty mesh reads as null without one.
    std::vector<std::string> lines = logOf("var absent = new jsb.Mesh()._nativeAsset;");
    expectConversionFailure(lines, "js_ks_Mesh__nativeAsset_get");
    EXPECT_TRUE(run("absent === undefined").toBoolean());

    // Four arguments match no form, so the count is reported.
    lines = logOf("m.merge(m, null, true, 1);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 4")) << joined(lines);
    // The count fits a form but the string is no matrix. The form logs its own failure first and
    // the count line follows, which is why a count of 2 is reported although two arguments can be
    // valid.
    lines = logOf("m.merge(m, 'x');");
    const int first = lineOf(lines, "Function: js_ks_Mesh_merge__SWIG_1");
    const int second = lineOf(lines, "Error processing arguments");
    const int count = lineOf(lines, "wrong number of arguments: 2");
    EXPECT_GE(first, 0) << joined(lines);
    EXPECT_GT(second, first) << joined(lines);
    EXPECT_GT(count, second) << joined(lines);
    // With one argument the one-argument form is tried, and it refuses an object that wraps
    // another class.
    lines = logOf("m.merge(new jsb.Skeleton());");
    expectConversionFailure(lines, "js_ks_Mesh_merge__SWIG_2");

    // Arguments that are no typed arrays fail and keep the data.
    run("var bytes = new Uint8Array(4); m.setData(bytes);");
    // Covers the method and the property, since both store the data. Identity with `bytes` shows
    // that the held array was neither replaced nor copied.
    for (const char* bad : {"m.setData([1, 2]);", "m.setData(5);", "m._nativeAsset = {};"}) {
        logOf(bad);
        EXPECT_TRUE(run("m.data === bytes").toBoolean()) << bad;
    }
    lines = logOf("m.morphRendering = new jsb.Mesh();");
    expectConversionFailure(lines, "js_ks_Mesh_morphRendering_set");
}

TEST_F(MeshBindingTest, MeshAttributesAndIndices) {
    // Pairs an index stride in bytes with the typed array expected for it.
    struct IndexCase {
        uint32_t stride;
        const char* type;
    };
    for (const IndexCase c :
         {IndexCase{1, "Uint8Array"}, IndexCase{2, "Uint16Array"}, IndexCase{4, "Uint32Array"}}) {
        SCOPED_TRACE(c.type);
        // The count is chosen so that the indices fill 12 bytes for each stride: 12, 6 and 3
        // elements.
        makeIndexedMesh("im", c.stride, 3 * 4 / c.stride);
        // Primitive 1 does not exist in this mesh, so reading its indices gives no array.
        EXPECT_EQ(
            json("const i = im.readIndices(0); return [i.constructor.name, i.length, "
                 "i.byteLength, im.readIndices(1)];"),
            std::string("[\"") + c.type + "\"," + std::to_string(12 / c.stride) + ",12,null]");
    }
    // A fresh mesh matters for the last case, which expects `subMeshCount` to be 0 still. The
    // reads and copies before it must therefore work without initializing the mesh.
    makeIndexedMesh("im", 4, 3);
    // Nine floats need 36 bytes, so a target of 8 is refused and stays zero, while the full one
    // ends in 7, 8, 9. Index targets are held to the same rule: two elements are too few for three
    // indices. The format's size of 12 is three floats of 4 bytes.
    expectCases({
        {"const p = im.readAttribute(0, 'a_position'); return [p instanceof Float32Array, "
         "Array.from(p), im.readAttribute(0, 'a_normal') === undefined, "
         "im.readAttribute(5, 'a_position') === undefined];",
         "[true,[1,2,3,4,5,6,7,8,9],true,true]"},
        // A target too short is refused (nothing written).
        {"const short = new ArrayBuffer(8); const full = new ArrayBuffer(36); return "
         "[im.copyAttribute(0, 'a_position', short, 12, 0), im.copyAttribute(0, 'a_position', "
         "full, 12, 0), Array.from(new Float32Array(full)).slice(6), Array.from(new "
         "Uint8Array(short))];",
         "[false,true,[7,8,9],[0,0,0,0,0,0,0,0]]"},
        {"const short = new Uint32Array(2); const out = new Uint32Array(3); return "
         "[im.copyIndices(0, short), Array.from(short), im.copyIndices(0, out), "
         "Array.from(out)];",
         "[false,[0,0],true,[2,1,0]]"},
        {"const f = im.readAttributeFormat(0, 'a_position'); return [f.name, f.size, "
         "im.readAttributeFormat(0, 'none')];",
         R"(["RGB32F",12,null])"},
        // Reading the sub-meshes initializes the mesh.
        {"const before = im.subMeshCount; const list = im.renderingSubMeshes; return [before, "
         "list.length, im.subMeshCount, list[0].mesh === im, list[0] instanceof "
         "jsb.RenderingSubMesh];",
         "[0,1,1,true,true]"},
    });
    // An attribute name given as a boolean fails to convert, which gives undefined just as an
    // unknown name does, but with a log entry.
    const std::vector<std::string> lines = logOf("var failed = im.readAttribute(0, true);");
    expectConversionFailure(lines, "js_ks_Mesh_readAttribute");
    EXPECT_TRUE(run("failed === undefined").toBoolean());
}

TEST_F(MeshBindingTest, LayoutViewsOfAMeshAreCutOffWhenItsLayoutIsReplaced) {
    // `globalThis` is needed in the second case because `const` names end with the function body,
    // and the checks after the table still look at both vectors. The first case reads `attributes`
    // before and after the layout is replaced, to show that a nested view worked until then.
    expectCases({
        {"const m = new jsb.Mesh(); m.setStruct({minPosition: {x: 1, y: 2, z: 3}, morph: "
         "{subMeshMorphs: [{attributes: ['a']}]}}); const e = "
         "m.getStruct().morph.subMeshMorphs[0]; const read = e.attributes; m.setStruct({}); "
         "return [read, e.attributes, m.getMinPosition()];",
         R"([["a"],null,null])"},
        {"const m = new jsb.Mesh(); m.setStruct({maxPosition: {x: 4, y: 0, z: 0}}); "
         "globalThis.oldMax = m.getMaxPosition(); m.reset({struct: {maxPosition: {x: 5, y: 0, "
         "z: 0}}}); globalThis.newMax = m.getMaxPosition(); return oldMax === newMax;",
         "false"},
        // The layout view itself stays: it is the mesh's own record.
        {"const m = new jsb.Mesh(); const s = m.getStruct(); m.setStruct({encoded: true}); "
         "return [s.encoded, s === m.getStruct()];",
         "[true,true]"},
    });
    // `reset` must cut the old vector off, or script could go on reading storage the mesh has
    // replaced.
    EXPECT_TRUE(detached("oldMax"));
    const ks::Vec3* renewed = native<ks::Vec3>("newMax");
    ASSERT_NE(renewed, nullptr);
    EXPECT_FLOAT_EQ(renewed->x, 5.0F);
}

TEST_F(MeshBindingTest, SkeletonJointsHashAndBindPoses) {
    // Joint names are stored as text: 1 becomes "1" and null becomes the empty string. Each read
    // of the inverse bind poses builds a new list of new Mat4 objects, so neither the lists nor
    // their first elements are identical.
    expectCases({
        {"const s = new jsb.Skeleton(); s.joints = [1, 'a', null]; return [s.joints, "
         "s._joints, s instanceof jsb.Asset];",
         R"([["1","a",""],["1","a",""],true])"},
        {"const s = new jsb.Skeleton(); s.hash = 5; return [s.hash, s._hash];", "[5,5]"},
        {"const s = new jsb.Skeleton(); s._setBindposes([new jsb.Mat4()]); const a = "
         "s.inverseBindposes; const b = s._invBindposes; return [a.length, a !== b, a[0] !== "
         "b[0], a[0] instanceof jsb.Mat4, s._getBindposes().length];",
         "[1,true,true,true,1]"},
    });
    // New bind poses: the inverses and the hash follow them.
    run("var moved = new jsb.Skeleton(); moved._setBindposes([new jsb.Mat4(1, 0, 0, 0, 0, 1, 0, "
        "0, 0, 0, 1, 0, 2, 0, 0, 1)]); var firstHash = moved.hash; moved.inverseBindposes; "
        "moved._setBindposes([new jsb.Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1), new "
        "jsb.Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1)]);");
    ks::Skeleton* skeleton = native<ks::Skeleton>("moved");
    ASSERT_NE(skeleton, nullptr);
    EXPECT_TRUE(run("moved.hash !== firstHash").toBoolean());
    const std::vector<ks::Mat4>& inverse = skeleton->getInvBindposes();
    // Two entries show that the inverses belong to the second list, since the first held a single
    // pose.
    ASSERT_EQ(inverse.size(), 2U);
    // The translation sits in elements 12 to 14. The inverse of a move by 4 along y has -4 at
    // element 13, and that of a move by 1 along z has -1 at element 14.
    EXPECT_FLOAT_EQ(inverse[0].m[13], -4.0F);
    EXPECT_FLOAT_EQ(inverse[1].m[14], -1.0F);
    EXPECT_EQ(json("return moved.inverseBindposes.length;"), "2");

    const std::vector<std::string> lines = logOf(
        "var sk = new jsb.Skeleton(); sk._setBindposes([new jsb.Mat4()]); "
        "sk._setBindposes({});");
    EXPECT_TRUE(hasLine(lines, "[warn] failed to convert to ksstd::vector")) << joined(lines);
    expectConversionFailure(lines, "js_ks_Skeleton__setBindposes");
    // The failed call keeps the one pose set before it, seen from script here and from the native
    // side below.
    EXPECT_EQ(json("return sk._getBindposes().length;"), "1");
    EXPECT_EQ(native<ks::Skeleton>("sk")->getBindposes().size(), 1U);
}

TEST_F(MeshBindingTest, MeshOptionsHoldTheirDefaults) {
    // `calculateBounds` is optional: absent reads undefined, 1 converts to true, and null removes
    // it again.
    expectCases({
        {"const o = new jsb.ICreateDynamicMeshOptions(); return [o.maxSubMeshes, "
         "o.maxSubMeshVertices, o.maxSubMeshIndices];",
         "[1,1024,1024]"},
        {"const o = new jsb.ICreateMeshOptions(); const r = [o.calculateBounds === undefined]; "
         "o.calculateBounds = 1; r.push(o.calculateBounds); o.calculateBounds = null; "
         "r.push(o.calculateBounds === undefined); return r;",
         "[true,true,true]"},
    });
}

TEST_F(MeshBindingTest, MeshUtilitiesChooseTheirFormByCount) {
    // Pairs a call with the argument count its log line should report. `createDynamicMesh` refuses
    // the primitive index alone, as it also needs a geometry.
    for (const auto& [code, count] : std::vector<std::pair<std::string, std::string>>{
             {"jsb.MeshUtils.createMesh();", "0"},
             {"jsb.MeshUtils.createMesh({}, null, {}, 1);", "4"},
             {"jsb.MeshUtils.createDynamicMesh(0);", "1"},
             {"jsb.MeshUtils.createMeshInfo();", "0"}}) {
        const std::vector<std::string> lines = logOf(code);
        EXPECT_TRUE(hasLine(lines, "wrong number of arguments: " + count)) << code;
    }
    // A geometry that does not convert: the form's lines, then the count line.
    std::vector<std::string> lines = logOf("jsb.MeshUtils.createMesh({positions: {}}, null);");
    const int form = lineOf(lines, "Function: js_ks_MeshUtils_createMesh_static__SWIG_1");
    EXPECT_GE(form, 0) << joined(lines);
    // The count line is logged after the form's own failure even though two arguments are an
    // accepted number, so the form line holds the actual reason.
    EXPECT_GT(lineOf(lines, "wrong number of arguments: 2"), form) << joined(lines);
    // The geometry is fine here; the second argument is what fails, since it wraps a Skeleton
    // where a mesh is expected.
    lines = logOf("jsb.MeshUtils.createMesh({positions: [0, 0, 0]}, new jsb.Skeleton());");
    EXPECT_TRUE(hasLine(lines, "Function: js_ks_MeshUtils_createMesh_static__SWIG_1"))
        << joined(lines);

    // A mesh passed as second argument is filled and returned as the same object, with
    // `subMeshCount` still 0. Dynamic meshes have their sub-meshes at once: 1 by default and 4
    // with maxSubMeshes 4. Options not given keep their defaults, hence 1024 beside the 4. The
    // minimum position appears when `calculateBounds` asks for it, and is absent for the call
    // without options.
    expectCases({
        {"const m = new jsb.Mesh(); const out = jsb.MeshUtils.createMesh({positions: [0, 0, 0, "
         "1, 0, 0, 0, 1, 0]}, m); return [out === m, m.getStruct().vertexBundles.length, "
         "m.subMeshCount];",
         "[true,1,0]"},
        {"const a = jsb.MeshUtils.createMeshInfo({positions: [0, 0, 0]}); const b = "
         "jsb.MeshUtils.createMeshInfo({positions: [0, 0, 0]}, {calculateBounds: true}); "
         "return [a instanceof jsb.Mesh.ICreateInfo, a !== b, a.struct !== b.struct, "
         "a.struct.minPosition === undefined, b.struct.minPosition instanceof jsb.Vec3, "
         "a.data instanceof Uint8Array];",
         "[true,true,true,true,true,true]"},
        {"const m = jsb.MeshUtils.createDynamicMesh(0, {positions: new Float32Array(9)}); "
         "const i = m.getStruct().dynamic.info; return [m instanceof jsb.Mesh, i.maxSubMeshes, "
         "i.maxSubMeshVertices, i.maxSubMeshIndices, m.subMeshCount];",
         "[true,1,1024,1024,1]"},
        {"const m = jsb.MeshUtils.createDynamicMesh(0, {positions: new Float32Array(9)}, null, "
         "{maxSubMeshes: 4}); const i = m.getStruct().dynamic.info; return [i.maxSubMeshes, "
         "i.maxSubMeshVertices, m.subMeshCount];",
         "[4,1024,4]"},
        {"const info = jsb.MeshUtils.createDynamicMeshInfo({positions: new Float32Array(3)}, "
         "{maxSubMeshes: 2}); return info.struct.dynamic.info.maxSubMeshes;",
         "2"},
    });

    // The unpacking steps work on copies: the script's layout and bytes stay as they were.
    run("var layout = {vertexBundles: [{view: {offset: 0, length: 4, count: 1, stride: 4}, "
        "attributes: [{name: 'a_position', format: 8}]}], primitives: [{vertexBundelIndices: "
        "[0]}], compressed: true, encoded: true, quantized: true}; var before = "
        "JSON.stringify(layout); var blob = new Uint8Array([1, 2, 3, 4]); var held = new "
        "jsb.Mesh.IStruct(); held.vertexBundles = layout.vertexBundles; held.quantized = true;");
    // Each step gets the layout twice, as a plain object and as a wrapped IStruct. The wrapped one
    // matters more, because a step working on the native record directly would change `held`
    // itself; its format 8 and length 4 must survive. Neither call gives a result for this data.
    for (const char* step : {"inflateMesh", "decodeMesh", "dequantizeMesh"}) {
        SCOPED_TRACE(step);
        const std::string call = std::string("jsb.MeshUtils.") + step;
        EXPECT_EQ(json("const r = [" + call + "(layout, blob), " + call +
                       "(held, blob)]; return [r, JSON.stringify(layout) === before, "
                       "Array.from(blob), held.vertexBundles[0].attributes[0].format, "
                       "held.vertexBundles[0].view.length];"),
                  "[[null,null],true,[1,2,3,4],8,4]");
    }
    // The layout argument is converted before the step runs, so a bundle list that is no array is
    // reported under the function's name.
    lines = logOf("jsb.MeshUtils.decodeMesh({vertexBundles: {}}, blob);");
    expectConversionFailure(lines, "js_ks_MeshUtils_decodeMesh_static");
    lines = logOf("jsb.MeshUtils.inflateMesh(layout);");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 2")) << joined(lines);
}

// Objects handed out as views keep what they point into alive through a collection; views cut
// off read nothing.
TEST_F(MeshBindingTest, ViewsSurviveCollectionOfTheirOwners) {
    // Each function returns just a view, so its owner is unreachable from script as soon as it
    // ends. What the view points into must then be kept alive by the view itself.
    run("var keptInfo = (() => { const s = new jsb.Mesh.ISubMesh(); s.indexView = {offset: 8}; "
        "return s.indexView; })(); var keptMorph = (() => { const m = new jsb.Morph(); "
        "m.subMeshMorphs = [{attributes: ['a']}]; return m.subMeshMorphs[0]; })(); var keptMin "
        "= (() => { const m = new jsb.Mesh(); m.setStruct({minPosition: {x: 3, y: 0, z: 0}}); "
        "return "
        "m.getMinPosition(); })(); var keptDraw = (() => { const sm = new "
        "jsb.RenderingSubMesh([], [], 7); sm.setDrawInfo({indexCount: 4}); return "
        "sm.getDrawInfo(); })();");
    collectGarbage();
    collectGarbage();
    EXPECT_EQ(json("return [keptInfo.offset, keptMorph.attributes, keptDraw.indexCount];"),
              R"([8,["a"],4])");
    // Read through the native pointer, so the check touches the vector's storage directly after
    // the collections.
    const ks::Vec3* kept = native<ks::Vec3>("keptMin");
    ASSERT_NE(kept, nullptr);
    EXPECT_FLOAT_EQ(kept->x, 3.0F);
    // The opposite situation: the owner stays alive but drops the part that `cut` points into.
    run("var owner = new jsb.Mesh.IStruct(); owner.morph = {subMeshMorphs: [{}]}; var cut = "
        "owner.morph.subMeshMorphs[0]; owner.morph = null;");
    collectGarbage();
    // The write to the cut-off view must be harmless and leave nothing behind: both entries are
    // undefined, shown as null.
    EXPECT_EQ(json("cut.attributes = ['x']; return [cut.attributes, owner.morph];"), "[null,null]");
}

// A script builds a mesh as a game does and draws from what the device holds.
TEST_F(MeshBindingTest, AScriptBuildsAMeshFromGeometry) {
    // Reading `renderingSubMeshes` initializes the mesh, so the device buffers examined at the end
    // exist from here on.
    run("var positions = [0, 0, 0, 1, 0, 0, 0, 1, 0]; var built = jsb.MeshUtils.createMesh("
        "{positions: positions, indices: [0, 1, 2], minPos: {x: 0, y: 0, z: 0}, maxPos: {x: 1, "
        "y: 1, z: 0}}); var subMeshes = built.renderingSubMeshes;");
    expectCases({
        {"return subMeshes.length;", "1"},
        {"const p = built.readAttribute(0, 'a_position'); return [p instanceof Float32Array, "
         "Array.from(p).join() === positions.join()];",
         "[true,true]"},
        {"const out = new Uint16Array(3); return [built.copyIndices(0, out), Array.from(out)];",
         "[true,[0,1,2]]"},
        {"return subMeshes[0].mesh === built;", "true"},
    });
    // The box comes from the `minPos` and `maxPos` given with the geometry, so its maximum is (1,
    // 1, 0).
    const ks::IGeometricInfo* info = native<ks::IGeometricInfo>("subMeshes[0].getGeometricInfo()");
    ASSERT_NE(info, nullptr);
    EXPECT_FLOAT_EQ(info->boundingBox.max.x, 1.0F);
    EXPECT_FLOAT_EQ(info->boundingBox.max.y, 1.0F);
    EXPECT_FLOAT_EQ(info->boundingBox.max.z, 0.0F);
    // Taken from the mesh's own layout, so the size check below does not depend on a fixed vertex
    // size.
    const uint32_t stride =
        static_cast<uint32_t>(run("built.getStruct().vertexBundles[0].view.stride").toUint32());
    EXPECT_GT(stride, 0U);
    auto* subMesh = native<ks::RenderingSubMesh>("subMeshes[0]");
    ASSERT_NE(subMesh, nullptr);
    ASSERT_EQ(subMesh->getVertexBuffers().size(), 1U);
    // The fixture's device hands out recording buffers; the cast reaches the stored contents,
    // which the base type used by the sub-mesh does not offer here.
    auto* recorded =
        dynamic_cast<ks::gfx::test::RecordingBuffer*>(subMesh->getVertexBuffers()[0].get());
    ASSERT_NE(recorded, nullptr);
    // Three vertices of `stride` bytes, with no room for padding or extra data.
    EXPECT_EQ(recorded->getSize(), 3 * stride);
    EXPECT_EQ(recorded->contents.size(), 3 * stride);
}

} // namespace mesh_binding_test
