/*
 * Runs script snippets against the bound scene classes and compares what they return, written as
 * JSON, or the log lines they cause, with expected text. The fixture lists the binding modules to
 * register; a test that needs a pass first calls makeMaterial, which builds an effect around the
 * program "p", initialises a material from it and exposes its first pass. Globals made with run
 * stay for later snippets of the same test, so the order of calls inside a test matters. Some
 * tests also look at the native record behind a script object, or collect garbage to see which
 * object keeps which alive.
 */
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/renderer/core/MaterialInstance.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/core/ProgramUtils.h"
#include "kestrel/scene/BlockRef.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <string>

// The scene module's passes, their records and sub-models on "jsb": handle statics, uniform
// reads and writes, refused handles, dynamic states and script-made sub-models.

namespace scene_pass_binding_test {

// makeMaterial is a separate call and not part of the set-up, because some tests work on
// script-made records alone. Both members therefore stay null in such tests, and TearDown has to
// cope with that.
class ScenePassBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    ScenePassBindingTest() {
        // The tests depend on what this list leaves out as well as on what it names:
        // PassViewsReachTheRecordsThePassHolds expects the instanced buffer's class to be
        // unregistered, so adding its module here would change that test.
        _registerCallbacks = {register_all_kestrel, register_all_geometry,
                              register_all_gfx,     register_all_assets,
                              register_all_scene,   register_all_scene_manual};
    }
    // A material of the test program "p"; its first pass is exposed as `pass`.
    void makeMaterial() {
        // The effect is held by a member because the registry entry and the material are used for
        // the whole test. Its name matters too: later snippets initialise their own materials with
        // effectName "scene-pass-fx".
        _effect = new ks::EffectAsset();
        _effect->setName("scene-pass-fx");
        _effect->shaders = {program()};
        _effect->techniques.resize(1);
        _effect->techniques[0].passes.resize(1);
        _effect->techniques[0].passes[0].program = "p";
        // The effect is registered twice, with the program library for lookups of "p" and with the
        // asset registry for lookups by effect name. Both come before initialize, so the program
        // is known when the material builds its passes.
        programLib->registerEffect(_effect);
        ks::EffectAsset::registerAsset(_effect);
        _material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = _effect;
        capture([&] { _material->initialize(info); });
        // ASSERT macros need a function that returns void, and a failure leaves only this helper:
        // the test body goes on, without the `pass` global.
        ASSERT_TRUE(_material->getPasses() && !_material->getPasses()->empty());
        // Scripts get the raw pointer of a pass that sits in the material's list, so `_material`
        // has to stay set for as long as snippets use `pass`.
        expose("pass", (*_material->getPasses())[0].get());
    }
    void TearDown() override {
        // The check covers tests that did not call makeMaterial. The registry entry goes first,
        // while `_effect` still holds a valid pointer to remove.
        if (_effect) ks::EffectAsset::remove(_effect.get());
        // The material is released before the effect it was built from, and both before the base
        // class takes down what it set up for the test.
        _material = nullptr;
        _effect = nullptr;
        kstest::BindingSnippets<kstest::RenderCoreTest>::TearDown();
    }
    ks::IntrusivePtr<ks::EffectAsset> _effect;
    ks::IntrusivePtr<ks::Material> _material;
};

// A handle packs four fields into 32 bits: type in bits 26 to 31, binding in 20 to 25, count in 12
// to 19 and offset in 0 to 11. All bits set therefore gives 63, 63, 255 and 4095. The second case
// packs 13, 2, 1 and 4 and reads the same four back; `>>> 0` keeps the number unsigned, which
// matters once the type reaches 32 and sets the top bit.
TEST_F(ScenePassBindingTest, HandleStaticsSplitTheBitsAndRecordsKeepTheirRules) {
    // Values are converted, not stored as given: 0 and 3 written to dirty read back as false and
    // true, and the BigInt 2^53 + 1 reads back as the Number 2^53, the nearest double below it.
    expectCases({
        {"const h = 0xFFFFFFFF, P = jsb.Pass; return [P.getTypeFromHandle(h), "
         "P.getBindingFromHandle(h), P.getCountFromHandle(h), P.getOffsetFromHandle(h)];",
         "[63,63,255,4095]"},
        {"const h = ((13 << 26) | (2 << 20) | (1 << 12) | 4) >>> 0, P = jsb.Pass; "
         "return [P.getTypeFromHandle(h), P.getBindingFromHandle(h), P.getCountFromHandle(h), "
         "P.getOffsetFromHandle(h)];",
         "[13,2,1,4]"},
        {"const d = new jsb.PassDynamicsValue(); d.dirty = 0; const a = d.dirty; d.dirty = 3; "
         "return [a, d.dirty, d.value];",
         "[false,true,0]"},
        {"const r = new jsb.IBlockRef(); r.count = 2n ** 53n + 1n; "
         "return [r.count === 2 ** 53, r.offset, r.data];",
         "[true,0,null]"},
        {"const r = new jsb.IBlockRef(); r.data = new Float32Array(4); r.data = null; "
         "return r.data;",
         "null"},
        {"return [jsb.Pass.getPassHash(null), jsb.Pass.fillPipelineInfo(null, {})];", "[0,null]"},
    });
    // A set block pointer has no script class.
    const auto lines =
        logOf("const r = new jsb.IBlockRef(); r.data = new ArrayBuffer(16); r.data;");
    // The getter reports a set pointer by a log line with its own name, whereas a null pointer
    // reads back as plain null, as the cases above show.
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_IBlockRef_data_get")) << joined(lines);
}

// Covers the way from a name to a handle to a value. An unknown name gives handle 0, so 0 has to
// be checked before use, and binding 4294967295, which is all 32 bits set.
TEST_F(ScenePassBindingTest, UniformsGoThroughHandlesAndReadsAreCopies) {
    makeMaterial();
    // The omitted arguments of getHandle count as 0, so the short and long calls give equal
    // handles. 2.5 has an exact float form and so survives the trip through the block unchanged,
    // and two reads of one vector give two distinct Vec4 objects.
    expectCases({
        {"return [pass.getHandle(\"mainColor\") === pass.getHandle(\"mainColor\", 0), "
         "pass.getHandle(\"mainColor\", 0, 0) === pass.getHandle(\"mainColor\"), "
         "pass.getHandle(\"mainColor\") !== 0];",
         "[true,true,true]"},
        {"return [pass.getHandle(\"nothing\"), pass.getBinding(\"nothing\")];", "[0,4294967295]"},
        {"const h = pass.getHandle(\"scale\"); pass.setUniform(h, 2.5); "
         "return pass._getUniform(h);",
         "2.5"},
        {"const h = pass.getHandle(\"mainColor\"); pass.setUniform(h, new jsb.Vec4(1, 0, 0, 1)); "
         "const a = pass._getUniform(h), b = pass._getUniform(h); "
         "return [a !== b, a instanceof jsb.Vec4];",
         "[true,true]"},
    });
    // Asking for a name the program does not have is an ordinary question, not an error: a script
    // can probe for a uniform without filling the log.
    EXPECT_TRUE(logOf("pass.getHandle(\"nothing\"); pass.getBinding(\"nothing\");").empty());
    auto lines = logOf("try { pass.getHandle(\"a\", 1, 2, 3); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 4")) << joined(lines);
    // A sampler's value has no script class.
    lines = logOf("var u = pass._getUniform(pass.getHandle(\"mainTexture\"));");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_Pass__getUniform")) << joined(lines);
    // The failed read still lets the snippet finish, with `u` declared and left undefined.
    EXPECT_EQ(json("return u === undefined;"), "true");
    // States can be overridden on a pass instance, not on the material's own pass. The call is
    // refused with a line and needs no try block here.
    lines = logOf("pass.overridePipelineStates({}, {});");
    EXPECT_TRUE(
        hasLine(lines, "base pass cannot override states, please use pass instance instead."))
        << joined(lines);
    // Each full description is a new object owning its copy.
    EXPECT_EQ(json("const a = pass.getPassInfoFull(), b = pass.getPassInfoFull(); "
                   "const p = a.priority; pass.setPriority(7); "
                   "return [a !== b, a.priority === p, pass.getPassInfoFull().priority];"),
              "[true,true,7]");
    // Two nulls fit no constructor form of Pass, while a single null does and gives a pass without
    // a root, as other tests use it.
    lines = logOf("try { new jsb.Pass(null, null); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of Pass")) << joined(lines);
}

// Handles no pass gave must neither read nor write outside the blocks (run under ASan).
TEST_F(ScenePassBindingTest, MadeUpHandlesTouchNothingOnAnyPass) {
    makeMaterial();
    // `fresh` has not been initialised, so no blocks were set up for it. It goes through the same
    // handles as the working pass.
    run("var fresh = new jsb.Pass(null);");
    for (const char* who : {"pass", "fresh"}) {
        const std::string p = who;
        // One float past block B (binding 1: 2 vec4 + 1 float = 9 floats).
        const std::string past = "((" + std::to_string(int(ks::gfx::Type::FLOAT4)) +
                                 " << 26) | (1 << 20) | (1 << 12) | 9) >>> 0";
        // Handle 0 is the one unknown names get. All bits set means binding 63 and offset 4095.
        // The last names an existing block, but its offset 9 is the first one past the valid 0 to
        // 8, and a vec4 there would cover floats 9 to 12.
        for (const std::string& handle : {std::string("0"), std::string("0xFFFFFFFF"), past}) {
            // Nothing is compared here, and exceptions are swallowed: a call may refuse in
            // whatever way it likes, as long as the memory checker sees no stray access. Each
            // handle goes through a single write, a read and an array write.
            capture([&] {
                run("try { " + p + ".setUniform(" + handle + ", new jsb.Vec4(1, 2, 3, 4)); " + p +
                    "._getUniform(" + handle + "); " + p + ".setUniformArray(" + handle +
                    ", [1, 2]); } catch (e) {}");
            });
        }
    }
    // A real handle still works after all the made-up ones, so refusing them left the pass usable.
    EXPECT_EQ(json("const h = pass.getHandle(\"scale\"); pass.setUniform(h, 3); "
                   "return pass._getUniform(h);"),
              "3");
}

// Entries appear in `dynamics` under the state number as a string, once setDynamicState has been
// called for it. Dirty marks a value that differs from the one before, not the mere call.
TEST_F(ScenePassBindingTest, DynamicStatesMakeEntriesAndMarkOnlyChanges) {
    makeMaterial();
    // The cases run in order on one pass. The second relies on the 2.5 the first stored: it clears
    // dirty, sets 2.5 again and finds dirty still false. In the third, state 8 is new and starts
    // at 0, so setting 0 makes the entry without marking it.
    expectCases({
        {"pass.setDynamicState(4, 2.5); const d = pass.dynamics[\"4\"]; "
         "return [d.value, d.dirty];",
         "[2.5,true]"},
        {"const d = pass.dynamics[\"4\"]; d.dirty = false; pass.setDynamicState(4, 2.5); "
         "return pass.dynamics[\"4\"].dirty;",
         "false"},
        {"pass.setDynamicState(8, 0); const d = pass.dynamics[\"8\"]; return [d.value, d.dirty];",
         "[0,false]"},
    });
}

TEST_F(ScenePassBindingTest, ScriptSubModelsStartEmptyAndRefuseTooManyPasses) {
    makeMaterial();
    // Ids go up by one per sub-model, hence the difference of 1. Passes that were not set read as
    // null, while shaders and patches read as empty arrays. Shader and pass lookups outside the
    // list, such as index -1 or index 1 with one pass, give null.
    expectCases({
        {"const a = new jsb.SubModel(1, 2), b = new jsb.SubModel(); "
         "return [b.getId() - a.getId(), a.priority, a.getReflectionProbeType(), a.passes, "
         "a.shaders, a.patches, a.getShader(0), a.getShader(-1), a.getPass(0), a.getOwner()];",
         "[1,128,0,null,[],[],null,null,null,null]"},
        {"const s = new jsb.SubModel(); s.passes = [pass]; return [s.passes.length, "
         "s.passes[0] === pass, s.getPass(0) === pass, s.getPass(1)];",
         "[1,true,true,null]"},
    });
    run("var sub = new jsb.SubModel(); sub.passes = [pass];");
    // Nine passes are more than a sub-model takes. The refusal shows as a line with the error's
    // number, not as an exception, so the snippet needs no try block.
    auto lines = logOf("sub.passes = new Array(9).fill(pass);");
    EXPECT_TRUE(hasLine(lines, "12004")) << joined(lines);
    // The length is still 1 after two assignments, the nine passes and this null, so neither
    // replaced the list that was there.
    EXPECT_EQ(json("sub.passes = null; return sub.passes.length;"), "1");
    // The value has to be a typed array: a plain number fails under the method's name, while a
    // Uint8ClampedArray goes through without a line.
    lines = logOf("try { sub.setInstancedAttribute(\"a\", 5); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_SubModel_setInstancedAttribute")) << joined(lines);
    EXPECT_TRUE(logOf("sub.setInstancedAttribute(\"a\", new Uint8ClampedArray(4));").empty());
    run("sub.destroy();");
}

// The info record holds a material that lives natively, so the test also checks that the script
// side adds a reference while the info lives and gives it back afterwards.
TEST_F(ScenePassBindingTest, InstanceInfoKeepsItsParentAndMacroInfoReadsPlainValues) {
    makeMaterial();
    expose("mat", _material.get());
    expectCases({
        {"const i = new jsb.IMaterialInstanceInfo(); return [i.parent, i.subModelIdx];",
         "[null,0]"},
        {"const i = new jsb.IMaterialInstanceInfo(); i.parent = mat; i.subModelIdx = 2; "
         "return [i.parent === mat, i.subModelIdx];",
         "[true,2]"},
        {"const m = new jsb.IMacroInfo(); return [m.name, m.value, m.isDefault];",
         "[\"\",\"\",false]"},
    });
    // The info alone keeps the material's script object (and its reference) after collection.
    run("var info = new jsb.IMaterialInstanceInfo(); info.parent = mat; mat = null;");
    // `mat` was cleared just before, so after this collection the info is the one script variable
    // still leading to the material's script object.
    collectGarbage();
    const int32_t held = _material->getRefCount();
    // One reference is `_material` itself, so a count of at least 2 means somebody else still
    // holds the material, here its script object kept by the info.
    EXPECT_GE(held, 2);
    run("info = null;");
    collectGarbage();
    // The count is compared with the earlier one and not with a fixed number, since native code
    // may hold references of its own. It must drop once the info is gone.
    EXPECT_LT(_material->getRefCount(), held);
}

// What a script reaches of the pass beyond its uniforms: the program's record, property and
// state views, the root block and the instanced buffer.
TEST_F(ScenePassBindingTest, PassViewsReachTheRecordsThePassHolds) {
    makeMaterial();
    // The state views and the root block give the same script object on each read, unlike
    // getPassInfoFull, which makes a new one. The last case shows a pass that was not initialised:
    // it has no shader info but still answers with an object for its properties.
    expectCases({
        {"const i = pass.shaderInfo; return [i instanceof jsb.IProgramInfo, "
         "i instanceof jsb.IShaderInfo, i.name, i.effectName, i.defines.length, i.blocks.length];",
         "[true,true,\"p\",\"scene-pass-fx\",3,2]"},
        {"return [pass.rasterizerState === pass.rasterizerState, "
         "pass.blendState instanceof gfx.BlendState, pass.depthStencilState !== null];",
         "[true,true,true]"},
        {"const b = pass.getRootBlock(); return [b === pass.getRootBlock(), "
         "b instanceof ArrayBuffer, b.byteLength > 0];",
         "[true,true,true]"},
        {"return [new jsb.Pass(null).shaderInfo, typeof new jsb.Pass(null).properties];",
         "[null,\"object\"]"},
    });
    // A state view writes the pass's own state.
    run("pass.rasterizerState.cullMode = 0;");
    // The native side is read here, because a script reading its own write back could be served by
    // a detached copy.
    EXPECT_EQ((*_material->getPasses())[0]->getRasterizerState().cullMode, ks::gfx::CullMode::NONE);
    // Without a root block (never initialised) the block read fails.
    auto lines = logOf("var r = new jsb.Pass(null).getRootBlock();");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_Pass_getRootBlock")) << joined(lines);
    // The failed call ends as undefined and not as null, so a script can tell it from a missing
    // value.
    EXPECT_EQ(json("return r === undefined;"), "true");
    // The pipeline module's buffer class is not registered here.
    lines = logOf("var ib = [pass.getInstancedBuffer(), pass.getInstancedBuffer(0)];");
    EXPECT_TRUE(hasLine(lines, "is not registered yet")) << joined(lines);
    // An undefined array element is written as null in JSON, so this expectation holds whether the
    // failed calls gave undefined or null. Both forms, with and without the index, are covered.
    EXPECT_EQ(json("return ib;"), "[null,null]");
}

// The data field takes a native data holder, a typed array, an ArrayBuffer or null. Reading a set
// pointer gives undefined, as there is no class to wrap it in. The second case swallows whatever
// an empty object causes and shows that null still clears the field afterwards.
TEST_F(ScenePassBindingTest, BlockRefsTakeEveryRawDataSourceAndKeepIt) {
    expectCases({
        {"const r = new jsb.IBlockRef(); "
         "r.data = new jsb.JSBNativeDataHolder(new ArrayBuffer(16)); return r.data;",
         "undefined"},
        {"const r = new jsb.IBlockRef(); let ok = true; try { r.data = {}; } catch (e) {} "
         "r.data = null; return r.data;",
         "null"},
    });
    // A number is no source of memory, so the setter refuses it and names itself in the log.
    auto lines = logOf("try { new jsb.IBlockRef().data = 5; } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_IBlockRef_data_set")) << joined(lines);
    // The record points into the buffer: its object keeps the buffer (run under ASan).
    run("var ref = new jsb.IBlockRef(); ref.data = new Float32Array([1, 2, 3, 4]);");
    // The Float32Array was made inside the assignment and has no variable of its own. If the
    // record's object did not hold it, this collection would free the floats read below.
    collectGarbage();
    se::Value value;
    global()->getProperty("ref", &value);
    const auto* record = value.toObject()->findTypedPrivateData<ks::scene::IBlockRef>();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->data, nullptr);
    // Data counts in floats, so index 3 is the last of the four values the script wrote.
    EXPECT_EQ(record->data[3], 4.0F);
}

// A sub-model's owner is not counted: a model that goes clears it (run under ASan).
TEST_F(ScenePassBindingTest, SubModelOwnerIsClearedWhenTheModelGoes) {
    // The owner is made inside a function so that no global keeps it reachable. `kept` is the
    // counterpart that stays alive for the last check.
    run("var sub = new jsb.SubModel(); var kept = new jsb.Model(); "
        "(function () { sub.setOwner(new jsb.Model()); })();");
    collectGarbage();
    // The link does not keep the model alive, so after the collection there must be no owner left,
    // and not a pointer to the freed one.
    EXPECT_EQ(json("return sub.getOwner();"), "null");
    // A living owner comes back as the same script object, and null detaches it by hand.
    EXPECT_EQ(json("sub.setOwner(kept); const a = sub.getOwner() === kept; sub.setOwner(null); "
                   "return [a, sub.getOwner()];"),
              "[true,null]");
}

namespace {
// The native record behind a script global.
template <typename T>
T* scenePassNativeOf(se::Object* global, const char* name) {
    // A missing global or one that is not an object gives null, so callers assert before they use
    // the result. The pointer is borrowed: it stays valid while the script object lives, which is
    // why the tests keep `rec`, `prog` and `mi` as globals.
    se::Value value;
    if (!global->getProperty(name, &value) || !value.isObject()) return nullptr;
    return value.toObject()->findTypedPrivateData<T>();
}
} // namespace

// Moves from plain fields to the define callback and then to whole lists of defines, using the
// native record to see what assignments through script really stored.
TEST_F(ScenePassBindingTest, ProgramRecordsConvertTheirFieldsAndCallbacks) {
    // Names take numbers as text and null as the empty string, but refuse a boolean and keep what
    // they had. 3.9 is cut to 3. Reading `defines` builds new records on each read: writing 9 into
    // a[0] leaves b[0] at 1.
    expectCases({
        {"const m = new jsb.IMacroInfo(); m.name = 12; const a = m.name; m.name = null; "
         "const b = m.name; m.value = \"x\"; try { m.name = true; } catch (e) {} "
         "return [a, b, m.name, m.value];",
         "[\"12\",\"\",\"\",\"x\"]"},
        {"const d = new jsb.IDefineRecord(); d.offset = 3.9; d.name = \"A\"; "
         "return [d.offset, d.name, d instanceof jsb.IDefineInfo];",
         "[3,\"A\",true]"},
        {"const p = new jsb.IProgramInfo(); return [p.hash, p.effectName, p.uber, "
         "p.defines.length, p instanceof jsb.IShaderInfo];",
         "[4294967295,\"\",false,0,true]"},
        {"const p = new jsb.IProgramInfo(); p.defines = [{offset: 1}, {offset: 2}]; "
         "const a = p.defines, b = p.defines; a[0].offset = 9; "
         "return [a !== b, a[0] !== b[0], b[0].offset, b[1].offset];",
         "[true,true,1,2]"},
        {"const p = new jsb.IProgramInfo(); p.defines = [{offset: 1}]; p.defines = null; "
         "return p.defines.length;",
         "0"},
    });
    auto lines = logOf("try { new jsb.IMacroInfo().name = true; } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_IMacroInfo_name_set")) << joined(lines);
    // An unset callback cannot be read as null: the getter fails under its own name.
    lines = logOf("try { new jsb.IDefineRecord().map; } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_IDefineRecord_map_get")) << joined(lines);

    // The callback: `this` is the record it was set through; a bad value keeps it; null drops it.
    run("var rec = new jsb.IDefineRecord(); "
        "rec.map = function (v) { return this === rec ? (v === true ? 7 : String(v).length) : -1; "
        "};");
    lines = logOf("try { rec.map = 5; } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_IDefineRecord_map_set")) << joined(lines);
    auto* record = scenePassNativeOf<ks::IDefineRecord>(global(), "rec");
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->map);
    // Calling the native function runs the script one. The 7 proves two things at once, that
    // `this` was `rec` and that the boolean arrived as true and not as text.
    EXPECT_EQ(record->map(ks::MacroValue{true}), 7);
    EXPECT_EQ(record->map(ks::MacroValue{std::string("abc")}), 3);
    EXPECT_EQ(record->map(ks::MacroValue{}), 9); // "undefined"
    run("rec.map = function () { throw new Error(\"no\"); };");
    // An exception in the script does not travel into the native caller, which gets 0 instead. The
    // callback stays set, so null is needed to empty it below.
    EXPECT_EQ(record->map(ks::MacroValue{1}), 0);
    run("rec.map = null;");
    EXPECT_FALSE(record->map);

    // Elements read into the records at their index: callbacks and define parts stay.
    run("var prog = new jsb.IProgramInfo(); "
        "prog.copyFrom({name: \"s\", hash: 5, defines: [{name: \"A\", type: \"boolean\"}, "
        "{name: \"B\", type: \"boolean\"}]}); "
        "prog.defines = [{map: function () { return this === prog ? 1 : 0; }, offset: 4}];");
    // The first element names an offset alone, so its record keeps its name and callback. The
    // second has a bad `map`: the conversion reports index 1, yet the offset 8 of that element is
    // still stored.
    lines = logOf("prog.defines = [{offset: 6}, {map: 3, offset: 8}];");
    // The element type appears as its mangled Itanium ABI name, so this text depends on the
    // platform's C++ ABI.
    EXPECT_TRUE(hasLine(lines, "vector N2ks13IDefineRecordE convert error at 1")) << joined(lines);
    auto* info = scenePassNativeOf<ks::IProgramInfo>(global(), "prog");
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->defines.size(), 2U);
    EXPECT_EQ(info->name, "s");
    EXPECT_EQ(info->defines[0].name, "A");
    EXPECT_EQ(info->defines[0].offset, 6);
    ASSERT_TRUE(info->defines[0].map);
    // The callback of a define set through a list sees the program record as `this`, not the
    // define, and returns 1 for it.
    EXPECT_EQ(info->defines[0].map(ks::MacroValue{true}), 1);
    EXPECT_EQ(info->defines[1].offset, 8);
    EXPECT_FALSE(info->defines[1].map);
    // copyFrom refreshes the define parts and keeps each record's callback and offset.
    run("prog.copyFrom({name: \"t\", defines: [{name: \"C\", type: \"number\", range: [0, 3]}]});");
    // One define was passed, so the list shrinks to one. The record at index 0 is reused: it takes
    // the new name "C" but keeps offset 6 and the callback from the assignments above.
    ASSERT_EQ(info->defines.size(), 1U);
    EXPECT_EQ(info->defines[0].name, "C");
    EXPECT_EQ(info->defines[0].offset, 6);
    EXPECT_TRUE(info->defines[0].map);
    lines = logOf("try { prog.defines = \"x\"; } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "failed to convert to ksstd::vector")) << joined(lines);
    // A string is not a list. The setter refuses it as a whole and leaves the one define in place.
    EXPECT_EQ(info->defines.size(), 1U);
}

// Covers lookups in the library and then which library answers as the instance when a script makes
// a second one.
TEST_F(ScenePassBindingTest, ProgramLibraryLooksUpAndHandsTheInstanceBack) {
    makeMaterial();
    expose("device", static_cast<ks::gfx::Device*>(device));
    // hasProgram is asked twice for "nope" after getTemplate, so a lookup that adds an empty entry
    // for an unknown name would show. The layout's third argument counts as false when left out,
    // and true gives a different layout. Equal defines give equal keys.
    expectCases({
        {"const l = jsb.ProgramLib.getInstance(); const t = l.getTemplate(\"p\"); "
         "return [l === jsb.ProgramLib.getInstance(), t instanceof jsb.IProgramInfo, t.name, "
         "t === l.getTemplate(\"p\"), l.hasProgram(\"p\"), l.getTemplateInfo(\"p\")];",
         "[true,true,\"p\",true,true,null]"},
        {"const l = jsb.ProgramLib.getInstance(); return [l.getTemplate(\"nope\"), "
         "l.hasProgram(\"nope\"), l.hasProgram(\"nope\")];",
         "[null,false,false]"},
        {"const l = jsb.ProgramLib.getInstance(); "
         "const a = l.getDescriptorSetLayout(device, \"p\"); "
         "return [a !== null, a === l.getDescriptorSetLayout(device, \"p\", false), "
         "a !== l.getDescriptorSetLayout(device, \"p\", true)];",
         "[true,true,true]"},
        {"const l = jsb.ProgramLib.getInstance(); l.register(null); "
         "return [l.getKey(\"p\", {USE_COLOR: true}) === l.getKey(\"p\", {USE_COLOR: true}), "
         "typeof l.getKey(\"p\", {})];",
         "[true,\"string\"]"},
    });
    EXPECT_FALSE(programLib->hasProgram("nope"));
    auto lines = logOf("try { jsb.ProgramLib.getInstance(1); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 1, was expecting 0")) << joined(lines);
    lines = logOf(
        "try { jsb.ProgramLib.getInstance().getGFXShader(device, \"p\", {}); } "
        "catch (e) {}");
    // This method reports a wrong count without saying how many were expected, so the test checks
    // for the count line and for the absence of that part.
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 3")) << joined(lines);
    EXPECT_FALSE(hasLine(lines, "was expecting")) << joined(lines);
    lines = logOf(
        "try { jsb.ProgramLib.getInstance().getDescriptorSetLayout(device, true); } "
        "catch (e) {}");
    // Two arguments select a form by their number before their types are looked at, so the boolean
    // in place of the name fails inside that form and its suffixed name is logged.
    EXPECT_TRUE(hasLine(lines, "js_ks_ProgramLib_getDescriptorSetLayout__SWIG_1")) << joined(lines);

    // A script-made library serves while it lives; then the one before it serves again.
    run("var own = new jsb.ProgramLib();");
    // Constructing a library is enough to make it the instance; it starts without programs, which
    // is why it does not know "p".
    EXPECT_NE(ks::ProgramLib::getInstance(), programLib.get());
    EXPECT_EQ(json("return [jsb.ProgramLib.getInstance() === own, own.hasProgram(\"p\")];"),
              "[true,false]");
    run("own = null;");
    collectGarbage();
    // Collecting `own` destroys the native library, and the fixture's one, with its programs
    // intact, answers again.
    EXPECT_EQ(ks::ProgramLib::getInstance(), programLib.get());
    EXPECT_EQ(json("return jsb.ProgramLib.getInstance().hasProgram(\"p\");"), "true");
}

// The callback gets the sub-model index and the instance, with the instance as `this` too. Each
// call is recorded as such a triple, so one comparison checks all of them.
TEST_F(ScenePassBindingTest, MaterialInstancesCallTheirRebuildCallback) {
    makeMaterial();
    expose("mat", _material.get());
    run("var calls = []; var mi = new jsb.MaterialInstance({parent: mat, subModelIdx: 2}); "
        "mi.setRebuildPSOCallback(function (i, o) { calls.push([i, o === mi, this === mi]); });");
    auto* instance = scenePassNativeOf<ks::MaterialInstance>(global(), "mi");
    ASSERT_NE(instance, nullptr);
    // The script wrapper and the native instance have to agree on the parent, since later pass
    // checks compare against this material's pass.
    EXPECT_EQ(instance->getParent(), _material.get());
    // Of the two onPassStateChange calls only the one with false reaches the callback, so one
    // triple is recorded. Overriding the states calls it once by itself. Recompiling works without
    // an index and with one, and the defines add up on the pass.
    expectCases({
        {"calls = []; mi.onPassStateChange(false); mi.onPassStateChange(true); return calls;",
         "[[2,true,true]]"},
        {"calls = []; mi.overridePipelineStates({priority: 10}, 0); return calls.length;", "1"},
        {"mi.recompileShaders({USE_COLOR: true}); mi.recompileShaders({USE_SECOND: true}, 0); "
         "const d = mi.getPasses()[0].defines; return [d.USE_COLOR, d.USE_SECOND];",
         "[true,true]"},
        {"const e = new jsb.MaterialInstance({}); return [e.parent, mi.parent === mat];",
         "[null,true]"},
        {"const p = mi.getPasses()[0]; const q = new jsb.PassInstance(pass, mi); "
         "return [p instanceof jsb.PassInstance, q.parent === pass, p.parent === pass];",
         "[true,true,true]"},
    });
    // A bad value fails and keeps the callback; a throwing one does not fail the change.
    auto lines = logOf("try { mi.setRebuildPSOCallback(5); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_MaterialInstance_setRebuildPSOCallback")) << joined(lines);
    // The count of 1 comes from the callback set before the refused 5: a failed assignment does
    // not clear it.
    EXPECT_EQ(json("calls = []; mi.onPassStateChange(false); return calls.length;"), "1");
    // The callback throws on each call, yet the second change still happens and still calls it,
    // giving 2.
    EXPECT_EQ(json("mi.setRebuildPSOCallback(() => { calls.push(0); throw new Error(\"x\"); }); "
                   "calls = []; mi.onPassStateChange(false); mi.onPassStateChange(false); "
                   "return calls.length;"),
              "2");
    // Null takes the callback away, and later changes go through without a call.
    EXPECT_EQ(json("mi.setRebuildPSOCallback(null); calls = []; mi.onPassStateChange(false); "
                   "return calls.length;"),
              "0");
    // The count lines and the forms' own names.
    for (const auto& [script, line] : std::vector<std::pair<std::string, std::string>>{
             {"mi.recompileShaders()", "wrong number of arguments: 0"},
             {"mi.recompileShaders({}, 0, 1)", "wrong number of arguments: 3"},
             {"mi.recompileShaders(5)", "js_ks_MaterialInstance_recompileShaders__SWIG_0"},
             {"mi.recompileShaders(5, 0)", "js_ks_MaterialInstance_recompileShaders__SWIG_1"},
             {"mi.overridePipelineStates(5)",
              "js_ks_MaterialInstance_overridePipelineStates__SWIG_0"},
             {"new jsb.PassInstance(pass)", "wrong number of arguments: 1, was expecting 2"},
             {"new jsb.MaterialInstance()", "wrong number of arguments: 0, was expecting 1"},
             {"new jsb.MaterialInstance({parent: 5})", "js_new_ks_MaterialInstance"},
         }) {
        // Each snippet runs in a try block, so a script exception does not end the loop, and the
        // failing script is printed with the log.
        lines = logOf("try { " + script + "; } catch (e) {}");
        EXPECT_TRUE(hasLine(lines, line)) << script << "\n" << joined(lines);
    }
}

// A script-made pass instance outlives its material instance and then notifies nothing (ASan).
TEST_F(ScenePassBindingTest, APassInstanceOutlivingItsMaterialInstanceCallsNothing) {
    makeMaterial();
    expose("mat", _material.get());
    // The instance lives in a local variable of the function, so just the returned pass instance
    // survives it. The callback would raise `hits` if anything still reached the material
    // instance.
    run("var hits = 0; var lone = (function () { const mi = new jsb.MaterialInstance({parent: "
        "mat}); "
        "mi.setRebuildPSOCallback(() => hits++); return new jsb.PassInstance(pass, mi); })();");
    collectGarbage();
    // Both calls would normally report a change to the owner. The override still takes effect,
    // priority 3, while `hits` stays at 0.
    EXPECT_EQ(json("lone.overridePipelineStates(pass.getPassInfoFull(), {priority: 3}); "
                   "lone.tryCompile({USE_COLOR: true}); return [hits, lone.priority];"),
              "[0,3]");
}

// A pass given a root the script made and dropped: once the root is collected the pass reads it
// as null and refuses to compile with a line (ASan: before, it read the freed root), and so does
// an instance made of it. The engine's root is the instance again, and later materials compile.
TEST_F(ScenePassBindingTest, APassOutlivesARootTheScriptMadeForIt) {
    makeMaterial();
    expose("mat", _material.get());
    expose("device", static_cast<ks::gfx::Device*>(device));
    // The root appears in the constructor call and nowhere else, so nothing in script keeps it.
    // `twin` is built from `alone` before the collection, while the root still exists.
    run("globalThis.alone = new jsb.Pass(new jsb.Root(device));"
        "globalThis.mi = new jsb.MaterialInstance({parent: mat});"
        "globalThis.twin = new jsb.PassInstance(alone, mi);");
    collectGarbage();
    EXPECT_EQ(ks::Root::getInstance(), root.get());
    EXPECT_EQ(json("return [alone.root, twin.root, jsb.Root.getInstance() !== null];"),
              "[null,null,true]");
    const char* refused = "Pass: the root it was made for has gone; program 'p' not compiled";
    std::vector<std::string> lines =
        logOf("globalThis.made = alone.initialize(pass.getPassInfoFull());");
    // Initialising tries to compile the program, which needs the root, so the refusal appears here
    // once already.
    EXPECT_EQ(countLines(lines, refused), 1U) << joined(lines);
    lines = logOf("globalThis.compiled = [alone.tryCompile(), alone.shader, twin.tryCompile()];");
    EXPECT_EQ(json("return compiled;"), "[false,null,false]");
    // tryCompile on `alone` logs the full line with 'p'. `twin` logs a line without that program
    // name, so it counts towards "has gone" below but not here: 1 and 2.
    EXPECT_EQ(countLines(lines, refused), 1U) << joined(lines); // the instance has no program
    EXPECT_EQ(countLines(lines, "has gone"), 2U) << joined(lines);

    // Made after the second root went, a material's passes name the engine's root and compile.
    lines = logOf(
        "const m = new jsb.Material(); m.initialize({effectName: \"scene-pass-fx\"});"
        "const p = m.getPasses()[0];"
        "globalThis.later = [p.root === jsb.Root.getInstance(), p.shader !== null];");
    // The new material must pick up the root that is current now; a pass that still took the
    // collected one would have neither this root nor a shader.
    EXPECT_EQ(json("return later;"), "[true,true]");
    EXPECT_EQ(countLines(lines, "pass resources incomplete"), 0U) << joined(lines);
}

// The whole round from script: a material's pass uniform, its block bytes and an instance.
TEST_F(ScenePassBindingTest, AScriptSetsAUniformAndOverridesAnInstancesStates) {
    makeMaterial();
    // The handle's offset counts floats, so with binding 0 at the start of the block it can index
    // the Float32Array directly. The result joins the binding 0, the four floats and the single
    // callback from the override; the outer quotes come from JSON.
    EXPECT_EQ(json(R"(
        const m = new jsb.Material();
        m.initialize({effectName: "scene-pass-fx"});
        const p = m.getPasses()[0];
        const h = p.getHandle("mainColor");
        p.setUniform(h, new jsb.Vec4(1, 0, 0, 1));
        globalThis.read = p._getUniform(h);
        // Block A (binding 0) opens the root block.
        const at = jsb.Pass.getOffsetFromHandle(h);
        const floats = Array.from(new Float32Array(p.getRootBlock()).subarray(at, at + 4));
        let calls = 0;
        const mi = new jsb.MaterialInstance({parent: m});
        mi.setRebuildPSOCallback(() => calls++);
        mi.overridePipelineStates({priority: 10}, 0);
        return jsb.Pass.getBindingFromHandle(h) + "|" + floats.join() + "|" + calls;
    )"),
              "\"0|1,0,0,1|1\"");
    // The same value is checked natively: `read` has to wrap a real Vec4 record, not just print
    // like one.
    se::Value read;
    global()->getProperty("read", &read);
    ASSERT_TRUE(read.isObject());
    const auto* value = read.toObject()->findTypedPrivateData<ks::Vec4>();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, ks::Vec4(1.0F, 0.0F, 0.0F, 1.0F));
}

} // namespace scene_pass_binding_test
