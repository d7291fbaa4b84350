// The material members scripts call per frame, through the generated asset bindings, each beside
// the native call in the same run: setPropertyVec4 and setPropertyFloat32 on every pass (index
// -1) of a two-pass material, and _getProperty of a Vec4 (the native floor: getProperty plus one
// Vec4 copy, as the script receives a copy it owns). One iteration is 10 000 calls.

#include "bench/RatioReporter.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

namespace {

// The script loops spell this number out as 10000. Change both together, or the two sides do
// different amounts of work and the items count is wrong for the scripts.
constexpr int CALLS = 10000;

// Both are set by main before the benchmarks run. gMaterial only borrows the material, which
// main's IntrusivePtr keeps alive.
se::ScriptEngine* gEngine = nullptr;
ks::Material* gMaterial = nullptr;

// Program "bench": one block {tint: vec4, scale: float}.
ks::IShaderInfo program() {
    ks::IShaderInfo s;
    s.name = "bench";
    s.hash = 7;
    s.glsl4 = {"vert", "frag", std::nullopt};
    s.blocks = {{0,
                 "Block",
                 {{"tint", ks::gfx::Type::FLOAT4, 1}, {"scale", ks::gfx::Type::FLOAT, 1}},
                 ks::gfx::ShaderStageFlagBit::FRAGMENT,
                 {}}};
    return s;
}

// Evaluates the text to a function without running it: the parentheses make it an expression whose
// value is the function. Aborts when the text fails or gives something other than an object, since
// there would be nothing to measure.
se::Value compile(const char* code) {
    se::Value function;
    if (!gEngine->evalString(code, 0, &function) || !function.isObject()) {
        std::fprintf(stderr, "could not compile %s\n", code);
        std::abort();
    }
    return function;
}

// Calls with no arguments and no this object. The loops find benchMaterial and tint as globals,
// and one call covers 10 000 iterations, so entering the script adds little to each one.
void callScript(se::Value& function) {
    se::Value result;
    function.toObject()->call({}, nullptr, &result);
}

// The flag chooses the side that is timed. The loop is compiled before timing starts in both
// cases, even though the native side does not use it. The native tint has the same four values as
// the script's global tint.
void BM_SetVec4(benchmark::State& state, bool script) {
    se::Value loop = compile(
        "(function () { for (let i = 0; i < 10000; ++i) "
        "{ benchMaterial.setPropertyVec4('tint', tint); } })");
    const ks::Vec4 tint(1, 2, 3, 4);
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            for (int i = 0; i < CALLS; ++i) gMaterial->setPropertyVec4("tint", tint);
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

// The script passes a literal number where the vector case passes an object, so the pair shows the
// cost of a plain number argument. 0.5 is exact as both a double and a float, so both sides write
// the same value.
void BM_SetFloat(benchmark::State& state, bool script) {
    se::Value loop = compile(
        "(function () { for (let i = 0; i < 10000; ++i) "
        "{ benchMaterial.setPropertyFloat32('scale', 0.5); } })");
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            for (int i = 0; i < CALLS; ++i) gMaterial->setPropertyFloat32("scale", 0.5F);
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

// The script adds up x and returns the sum, which gives each read a use: with x at 1, 10 000 reads
// give 10 000. Both sides rely on main having set tint before the run.
void BM_GetVec4(benchmark::State& state, bool script) {
    se::Value loop = compile(
        "(function () { let x = 0; for (let i = 0; i < 10000; ++i) "
        "{ x += benchMaterial._getProperty('tint').x; } return x; })");
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            for (int i = 0; i < CALLS; ++i) {
                const ks::MaterialPropertyVariant* found = gMaterial->getProperty("tint");
                // The value sits inside two variants, the outer for the kind of property and the
                // inner for its type. std::get throws if either holds something else, so tint must
                // stay a Vec4.
                ks::Vec4 copy = std::get<ks::Vec4>(std::get<ks::MaterialProperty>(*found));
                benchmark::DoNotOptimize(copy);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
}

BENCHMARK_CAPTURE(BM_SetVec4, native, false)->Name("setPropertyVec4_2passes/baseline");
BENCHMARK_CAPTURE(BM_SetVec4, script, true)->Name("setPropertyVec4_2passes/ours");
BENCHMARK_CAPTURE(BM_SetFloat, native, false)->Name("setPropertyFloat32_2passes/baseline");
BENCHMARK_CAPTURE(BM_SetFloat, script, true)->Name("setPropertyFloat32_2passes/ours");
BENCHMARK_CAPTURE(BM_GetVec4, native, false)->Name("getPropertyVec4/baseline");
BENCHMARK_CAPTURE(BM_GetVec4, script, true)->Name("getPropertyVec4/ours");

} // namespace

int main(int argc, char** argv) {
    ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    kstest::mainSystemWindow(1280.0F, 720.0F);
    // Kept in a variable because the teardown below, and the device after it, must finish before
    // main returns.
    int status = 0;
    {
        gEngine = new se::ScriptEngine();
        // The scripts depend on these registrations: the jsb.Vec4 constructor and the methods
        // called on benchMaterial come from the generated bindings.
        for (auto* registerAll :
             {register_all_kestrel, register_all_gfx, register_all_scene, register_all_assets}) {
            gEngine->addRegisterCallback(registerAll);
        }
        if (!gEngine->start()) {
            std::fprintf(stderr, "the script engine did not start\n");
            return 1;
        }
        auto builtins = std::make_unique<ks::BuiltinResMgr>();
        builtins->initBuiltinRes();
        auto programLib = std::make_unique<ks::ProgramLib>();
        auto root = std::make_unique<ks::Root>(device.get());
        root->_initialize();
        root->setRenderPipeline(new kstest::TestPipeline());

        ks::IntrusivePtr<ks::EffectAsset> effect(new ks::EffectAsset());
        effect->setName("bench-fx");
        effect->shaders = {program()};
        effect->techniques.resize(1);
        // Two passes, as the benchmark names say; the check before the run fails if the material
        // ends up with another number.
        effect->techniques[0].passes.resize(2);
        for (auto& pass : effect->techniques[0].passes) {
            pass.program = "bench";
            // The properties are optional and must be given a value before the two lines below
            // dereference them.
            pass.properties.emplace();
            (*pass.properties)["tint"].type = 16;
            (*pass.properties)["scale"].type = 13;
        }
        // The passes name their program as text, so it is registered before the material that uses
        // it is initialized.
        programLib->registerEffect(effect);
        ks::IntrusivePtr<ks::Material> material(new ks::Material());
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
        // Gives _getProperty and its native counterpart a Vec4 to find, even when a filter leaves
        // out the benchmarks that set it.
        material->setPropertyVec4("tint", ks::Vec4(1, 2, 3, 4));
        gMaterial = material.get();

        se::Value wrapper;
        kit::pointerToScript(gMaterial, &wrapper);
        // The script loops reach the material through this global, so its name must match the one
        // in their text.
        gEngine->getGlobalObject()->setProperty("benchMaterial", wrapper);
        // The evaluated line also creates the global tint that the setPropertyVec4 loop passes. It
        // is made once, so the loop does not time building a vector.
        if (material->getPasses()->size() != 2 ||
            !gEngine->evalString("var tint = new jsb.Vec4(1, 2, 3, 4);")) {
            std::fprintf(stderr, "the bench material was not made\n");
            return 1;
        }
        status = ks::bench::runWithRatios(argc, argv);
        // Drops the global's hold on the wrapper before the engine is cleaned up and deleted. The
        // native material is still alive at that point and is released only afterwards.
        gEngine->getGlobalObject()->setProperty("benchMaterial", se::Value());
        gEngine->cleanup();
        delete gEngine;
        gEngine = nullptr;
        gMaterial = nullptr;
        // The material goes before the effect it was made from, and both go before the root, the
        // builtins and the program library.
        material = nullptr;
        effect = nullptr;
        root.reset();
        builtins.reset();
        programLib.reset();
    }
    // Comes after the inner block, so the root and the resources made on the device are already
    // gone.
    device->destroy();
    return status;
}
