#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"
#include "tests/support/bindings/BindingHarness.h"
#include "tests/support/render/RenderCoreFixture.h"

#include <string>

// The scene module's passes, their records and sub-models on "jsb": handle statics, uniform
// reads and writes, refused handles, dynamic states and script-made sub-models.

namespace scene_pass_binding_test {

class ScenePassBindingTest : public kstest::BindingSnippets<kstest::RenderCoreTest> {
protected:
    ScenePassBindingTest() {
        _registerCallbacks = {register_all_kestrel, register_all_geometry,
                              register_all_gfx,     register_all_assets,
                              register_all_scene,   register_all_scene_manual};
    }
    template <typename T>
    void expose(const char* name, T* native) {
        se::Value value;
        ASSERT_TRUE(kit::pointerToScript(native, &value));
        global()->setProperty(name, value);
    }
    // A material of the test program "p"; its first pass is exposed as `pass`.
    void makeMaterial() {
        _effect = new ks::EffectAsset();
        _effect->setName("scene-pass-fx");
        _effect->shaders = {program()};
        _effect->techniques.resize(1);
        _effect->techniques[0].passes.resize(1);
        _effect->techniques[0].passes[0].program = "p";
        programLib->registerEffect(_effect);
        ks::EffectAsset::registerAsset(_effect);
        _material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = _effect;
        capture([&] { _material->initialize(info); });
        ASSERT_TRUE(_material->getPasses() && !_material->getPasses()->empty());
        expose("pass", (*_material->getPasses())[0].get());
    }
    void TearDown() override {
        if (_effect) ks::EffectAsset::remove(_effect.get());
        _material = nullptr;
        _effect = nullptr;
        kstest::BindingSnippets<kstest::RenderCoreTest>::TearDown();
    }
    ks::IntrusivePtr<ks::EffectAsset> _effect;
    ks::IntrusivePtr<ks::Material> _material;
};

TEST_F(ScenePassBindingTest, HandleStaticsSplitTheBitsAndRecordsKeepTheirRules) {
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
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_IBlockRef_data_get")) << joined(lines);
}

TEST_F(ScenePassBindingTest, UniformsGoThroughHandlesAndReadsAreCopies) {
    makeMaterial();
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
    EXPECT_TRUE(logOf("pass.getHandle(\"nothing\"); pass.getBinding(\"nothing\");").empty());
    auto lines = logOf("try { pass.getHandle(\"a\", 1, 2, 3); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "wrong number of arguments: 4")) << joined(lines);
    // A sampler's value has no script class.
    lines = logOf("var u = pass._getUniform(pass.getHandle(\"mainTexture\"));");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_Pass__getUniform")) << joined(lines);
    EXPECT_EQ(json("return u === undefined;"), "true");
    lines = logOf("pass.overridePipelineStates({}, {});");
    EXPECT_TRUE(
        hasLine(lines, "base pass cannot override states, please use pass instance instead."))
        << joined(lines);
    // Each full description is a new object owning its copy.
    EXPECT_EQ(json("const a = pass.getPassInfoFull(), b = pass.getPassInfoFull(); "
                   "const p = a.priority; pass.setPriority(7); "
                   "return [a !== b, a.priority === p, pass.getPassInfoFull().priority];"),
              "[true,true,7]");
    lines = logOf("try { new jsb.Pass(null, null); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "Illegal arguments for construction of Pass")) << joined(lines);
}

// Handles no pass gave must neither read nor write outside the blocks (run under ASan).
TEST_F(ScenePassBindingTest, MadeUpHandlesTouchNothingOnAnyPass) {
    makeMaterial();
    run("var fresh = new jsb.Pass(null);");
    for (const char* who : {"pass", "fresh"}) {
        const std::string p = who;
        // One float past block B (binding 1: 2 vec4 + 1 float = 9 floats).
        const std::string past = "((" + std::to_string(int(ks::gfx::Type::FLOAT4)) +
                                 " << 26) | (1 << 20) | (1 << 12) | 9) >>> 0";
        for (const std::string& handle : {std::string("0"), std::string("0xFFFFFFFF"), past}) {
            capture([&] {
                run("try { " + p + ".setUniform(" + handle + ", new jsb.Vec4(1, 2, 3, 4)); " + p +
                    "._getUniform(" + handle + "); " + p + ".setUniformArray(" + handle +
                    ", [1, 2]); } catch (e) {}");
            });
        }
    }
    EXPECT_EQ(json("const h = pass.getHandle(\"scale\"); pass.setUniform(h, 3); "
                   "return pass._getUniform(h);"),
              "3");
}

TEST_F(ScenePassBindingTest, DynamicStatesMakeEntriesAndMarkOnlyChanges) {
    makeMaterial();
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
    auto lines = logOf("sub.passes = new Array(9).fill(pass);");
    EXPECT_TRUE(hasLine(lines, "12004")) << joined(lines);
    EXPECT_EQ(json("sub.passes = null; return sub.passes.length;"), "1");
    lines = logOf("try { sub.setInstancedAttribute(\"a\", 5); } catch (e) {}");
    EXPECT_TRUE(hasLine(lines, "js_ks_scene_SubModel_setInstancedAttribute")) << joined(lines);
    EXPECT_TRUE(logOf("sub.setInstancedAttribute(\"a\", new Uint8ClampedArray(4));").empty());
    run("sub.destroy();");
}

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
    collectGarbage();
    const int32_t held = _material->getRefCount();
    EXPECT_GE(held, 2);
    run("info = null;");
    collectGarbage();
    EXPECT_LT(_material->getRefCount(), held);
}

} // namespace scene_pass_binding_test
