// A pass's uniform writes and the program library's shader look-up through the generated scene
// bindings, each beside the native calls in the same run: 64 vec4 uniform writes (from plain
// objects and from Vec4 objects) followed by the pass's update, and a getGFXShader cache hit.

#include "bench/RatioReporter.h"
#include "bench/SceneBindingWorld.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_render_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Compares native and script-side uniform writes on one material pass, and native and script-side
// look-ups of a shader that the program library already holds. main describes a small effect,
// registers it, creates a material from it and publishes the pass, the uniform's handle, the
// pipeline and the library as script globals, while the pointers here give the native loops the
// same objects. These pointers are borrowed, and the material held by main keeps the pass. Both
// pointers and globals must be filled before the benchmarks start.
ks::bench::SceneBindingWorld* gWorld = nullptr;
ks::scene::Pass* gPass = nullptr;
ks::gfx::Device* gDevice = nullptr;
ks::render::PipelineRuntime* gPipeline = nullptr;

// The script loops spell this number out as 64 in their source text, so all of them have to change
// together, or the item rate of the script forms would be wrong.
constexpr int WRITES = 64;

se::Value evaluate(const std::string& code) { return gWorld->evaluate(code); }

void callScript(se::Value& function) {
    se::Value result;
    function.toObject()->call({}, nullptr, &result);
}

// A program with one block of two vec4 uniforms.
ks::IShaderInfo benchProgram() {
    ks::IShaderInfo s;
    // The technique's pass in main and the look-ups in BM_GetGFXShader refer to the program by
    // this name.
    s.name = "bench-pass";
    s.hash = 42;
    s.glsl4 = {"vert", "frag", std::nullopt};
    s.defines.push_back({"USE_COLOR", "boolean", {}, {}, {}, {}, {}});
    // mainColor, the uniform the benchmarks write, is the second member, so the writes do not land
    // at the start of the block.
    s.blocks = {{0,
                 "A",
                 {{"tint", ks::gfx::Type::FLOAT4, 1}, {"mainColor", ks::gfx::Type::FLOAT4, 1}},
                 ks::gfx::ShaderStageFlagBit::FRAGMENT,
                 {}}};
    return s;
}

// form picks the writer: 0 is native, 1 passes a new plain object per write, and 2 changes x on
// one Vec4 made once per call. All three write (i, 1, 2, 3) to the same uniform, so after a batch
// it holds (63, 1, 2, 3), and update follows once per batch.
void BM_SetUniform(benchmark::State& state, int form) {
    const uint32_t handle = gPass->getHandle("mainColor");
    // This is evaluated for form 0 as well, where the function is built but never called.
    se::Value loop =
        evaluate(form == 1 ? "(function () { const p = benchPass, h = benchHandle; "
                             "for (let i = 0; i < 64; ++i) "
                             "p.setUniform(h, {x: i, y: 1, z: 2, w: 3}); p.update(); })"
                           : "(function () { const p = benchPass, h = benchHandle, "
                             "v = new jsb.Vec4(0, 1, 2, 3); "
                             "for (let i = 0; i < 64; ++i) { v.x = i; "
                             "p.setUniform(h, v); } p.update(); })");
    for (auto _ : state) {
        if (form == 0) {
            for (int i = 0; i < WRITES; ++i) {
                gPass->setUniform(handle, ks::Vec4(static_cast<float>(i), 1.0F, 2.0F, 3.0F));
            }
            gPass->update();
        } else {
            callScript(loop);
        }
    }
    // Counts the writes alone; the cost of the single update is spread over the 64 of them.
    state.SetItemsProcessed(state.iterations() * WRITES);
}

void BM_GetGFXShader(benchmark::State& state, bool script) {
    ks::MacroRecord defines{{"USE_COLOR", true}};
    ks::ProgramLib* library = ks::ProgramLib::getInstance();
    library->getGFXShader(gDevice, "bench-pass", defines, gPipeline); // the first one compiles
    se::Value loop = evaluate(
        "(function () { return benchLib.getGFXShader(benchDevice, 'bench-pass', "
        "{USE_COLOR: true}, benchPipeline); })");
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            // The record is built anew for each look-up, just as the script function creates its
            // {USE_COLOR: true} object on each call.
            ks::MacroRecord macros{{"USE_COLOR", true}};
            benchmark::DoNotOptimize(
                library->getGFXShader(gDevice, "bench-pass", macros, gPipeline));
        }
    }
}

BENCHMARK_CAPTURE(BM_SetUniform, native, 0)->Name("setUniform_vec4_64_update/baseline");
BENCHMARK_CAPTURE(BM_SetUniform, object, 1)->Name("setUniform_vec4_64_update/ours_plain");
// The native form is registered a second time under another name, so the Vec4 variant has a
// baseline that shares its own prefix.
BENCHMARK_CAPTURE(BM_SetUniform, native, 0)->Name("setUniform_vec4_64_update_b/baseline");
BENCHMARK_CAPTURE(BM_SetUniform, vec4, 2)->Name("setUniform_vec4_64_update_b/ours_vec4");
BENCHMARK_CAPTURE(BM_GetGFXShader, native, false)->Name("getGFXShader_hit/baseline");
BENCHMARK_CAPTURE(BM_GetGFXShader, script, true)->Name("getGFXShader_hit/ours");

} // namespace

int main(int argc, char** argv) {
    ks::bench::SceneBindingWorld world({register_all_kestrel, register_all_geometry,
                                        register_all_gfx, register_all_assets, register_all_scene,
                                        register_all_scene_manual});
    if (!world.started()) return 1;
    gWorld = &world;
    gDevice = world.device();
    gPipeline = world.root()->getPipeline();

    // The effect is complete and registered with the library before the material is initialized
    // from it, so the program is already known by name when the passes are made.
    ks::IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
    effect->setName("bench-pass-fx");
    effect->shaders = {benchProgram()};
    effect->techniques.resize(1);
    effect->techniques[0].passes.resize(1);
    effect->techniques[0].passes[0].program = "bench-pass";
    world.programLib()->registerEffect(effect);
    ks::IntrusivePtr<ks::Material> material = new ks::Material();
    ks::IMaterialInfo info;
    info.effectAsset = effect;
    material->initialize(info);
    // Taken from the material's pass list without a reference of its own, so material has to stay
    // set until the run is over.
    gPass = (*material->getPasses())[0].get();

    se::Object* global = gWorld->engine()->getGlobalObject();
    se::Value value;
    // value is reused for the root further down, so it is stored as a property before the next
    // pointer overwrites it.
    kit::pointerToScript(gPass, &value);
    global->setProperty("benchPass", value);
    global->setProperty("benchHandle", se::Value(gPass->getHandle("mainColor")));
    kit::pointerToScript(world.root(), &value);
    global->setProperty("benchRoot", value);
    evaluate(
        "globalThis.benchPipeline = benchRoot.pipeline; "
        "globalThis.benchLib = jsb.ProgramLib.getInstance();");
    const int status = ks::bench::runWithRatios(argc, argv);
    // Teardown goes from script to native: the globals, then the script side as a whole, then the
    // material and the effect. In the other order the material could let go of the pass while a
    // script object still refers to it. benchHandle is a plain number and holds no native object.
    evaluate(
        "delete globalThis.benchPass; delete globalThis.benchRoot; "
        "delete globalThis.benchPipeline; delete globalThis.benchLib;");
    world.stopScripts();
    gPass = nullptr;
    material = nullptr;
    effect = nullptr;
    return status;
}
