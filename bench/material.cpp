// Material hot paths against their floors, measured in one run: uniform writes against a memcpy
// of the floats, per-frame pass updates against bare buffer updates, a material property set on
// four passes against four direct uniform writes, and shader variants with patches against the
// program library's cache hits.
#include "kestrel/assets/Material.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Pass.h"
#include "tests/support/render/TestPipeline.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Program "bench": one block {color: vec4, world: mat4}, six boolean defines.
ks::IShaderInfo program() {
    // The defines PATCH_0 to PATCH_5 are the names BM_ShaderVariant patches, so its largest
    // argument, 6, uses each of them once.
    ks::IShaderInfo s;
    s.name = "bench";
    s.hash = 7;
    s.glsl4 = {"vert", "frag", std::nullopt};
    for (int i = 0; i < 6; ++i) {
        s.defines.push_back({"PATCH_" + std::to_string(i), "boolean", {}, {}, {}, {}, {}});
    }
    s.blocks = {{0,
                 "Block",
                 {{"color", ks::gfx::Type::FLOAT4, 1}, {"world", ks::gfx::Type::MAT4, 1}},
                 ks::gfx::ShaderStageFlagBit::FRAGMENT,
                 {}}};
    return s;
}

// The state the benchmarks share: an empty device, a root with a test pipeline, and one material
// of four passes. The members are constructed before the constructor's body runs, so the builtins
// and the program library already exist when the body fills them.
struct World {
    World() {
        ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(ks::gfx::DeviceInfo());
        builtins.initBuiltinRes();
        root = std::make_unique<ks::Root>(&device);
        root->setRenderPipeline(new kstest::TestPipeline());
        effect = new ks::EffectAsset();
        effect->shaders = {program()};
        effect->techniques.resize(1);
        // Four passes of the same program: this count is what makes setPropertyVec4 write four
        // uniforms, and the benchmark names state it.
        effect->techniques[0].passes.resize(4);
        for (auto& pass : effect->techniques[0].passes) pass.program = "bench";
        // The passes refer to their program by name only, so the effect is registered before the
        // material is initialized from it.
        programLib.registerEffect(effect);
        material = new ks::Material();
        ks::IMaterialInfo info;
        info.effectAsset = effect;
        material->initialize(info);
    }
    // Releases users before what they use: the material, then its effect, then the root, and the
    // device last. Resetting these by hand matters because the device is destroyed inside this
    // body, before the members' own destructors run.
    ~World() {
        material = nullptr;
        effect = nullptr;
        root.reset();
        device.destroy();
    }
    ks::gfx::EmptyDevice device;
    ks::BuiltinResMgr builtins;
    ks::ProgramLib programLib;
    std::unique_ptr<ks::Root> root;
    ks::IntrusivePtr<ks::EffectAsset> effect;
    ks::IntrusivePtr<ks::Material> material;
};

// Set by main for the time the benchmarks run. They read it without checking for null, so none may
// run outside that time.
World* gWorld = nullptr;

ks::scene::Pass* firstPass() { return (*gWorld->material->getPasses())[0]; }

// Compares one setUniform call with copying the same number of floats: 4 floats (16 bytes) for the
// vector, 16 floats (64 bytes) for the matrix. The handle lookup and the building of the variant
// are done before the loop and are not timed.
template <bool OURS, bool MAT4>
void BM_SetUniform(benchmark::State& state) {
    ks::scene::Pass* pass = firstPass();
    const uint32_t handle = pass->getHandle(MAT4 ? "world" : "color");
    // Assigned, not chosen with ?: (gcc 12 leaves a variant of this kind valueless there).
    ks::MaterialProperty value;
    if constexpr (MAT4) {
        value = ks::Mat4();
    } else {
        value = ks::Vec4{1, 2, 3, 4};
    }
    // Sized for the matrix case; the vector case uses the first four floats.
    float target[16];
    const ks::Mat4 matrix;
    for (auto _ : state) {
        if constexpr (OURS) {
            pass->setUniform(handle, value);
        } else {
            std::memcpy(target, matrix.m, (MAT4 ? 16 : 4) * sizeof(float));
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK_TEMPLATE(BM_SetUniform, false, false)->Name("setUniformVec4/floor");
BENCHMARK_TEMPLATE(BM_SetUniform, true, false)->Name("setUniformVec4/ours");
BENCHMARK_TEMPLATE(BM_SetUniform, false, true)->Name("setUniformMat4/floor");
BENCHMARK_TEMPLATE(BM_SetUniform, true, true)->Name("setUniformMat4/ours");

// Both forms walk the same kind of list of 1000 passes, so the walk itself is in both times. The
// difference is what Pass::update costs beyond handing the block's bytes to the buffer.
template <bool OURS>
void BM_UpdatePasses(benchmark::State& state) {
    std::vector<ks::IntrusivePtr<ks::scene::Pass>> passes;
    ks::IPassInfoFull info;
    info.program = "bench";
    for (int i = 0; i < 1000; ++i) {
        ks::IntrusivePtr<ks::scene::Pass> pass(new ks::scene::Pass(gWorld->root.get()));
        pass->initialize(info);
        passes.push_back(pass);
    }
    // One size serves for the whole list, because each pass is initialized from the same info and
    // so has the same block.
    const uint32_t bytes = passes[0]->getRootBlock()->byteLength();
    for (auto _ : state) {
        for (auto& pass : passes) {
            if constexpr (OURS) {
                // Set again for each pass in each iteration, so that no update starts from a
                // buffer left marked clean by the previous round.
                pass->setRootBufferDirty(true);
                pass->update();
            } else {
                pass->getRootBuffer()->update(pass->getRootBlock()->getData(), bytes);
            }
        }
    }
}
BENCHMARK_TEMPLATE(BM_UpdatePasses, false)->Name("update1000Passes/floor");
BENCHMARK_TEMPLATE(BM_UpdatePasses, true)->Name("update1000Passes/ours");

// The floor finds the passes and their handles once, before the loop. The ratio therefore shows
// what setting a property by name on the material adds to the four uniform writes.
template <bool OURS>
void BM_SetPropertyVec4(benchmark::State& state) {
    const ks::Vec4 value{0.5F, 0.5F, 0.5F, 1.0F};
    const ks::MaterialProperty property(value);
    // Plain pointers are enough here: the material in gWorld keeps its passes alive for the whole
    // benchmark.
    std::vector<std::pair<ks::scene::Pass*, uint32_t>> targets;
    for (const auto& pass : *gWorld->material->getPasses()) {
        targets.emplace_back(pass.get(), pass->getHandle("color"));
    }
    for (auto _ : state) {
        if constexpr (OURS) {
            gWorld->material->setPropertyVec4("color", value);
        } else {
            for (const auto& [pass, handle] : targets) pass->setUniform(handle, property);
        }
    }
}
BENCHMARK_TEMPLATE(BM_SetPropertyVec4, false)->Name("setPropertyVec4FourPasses/floor");
BENCHMARK_TEMPLATE(BM_SetPropertyVec4, true)->Name("setPropertyVec4FourPasses/ours");

// Asks for the same variant in two ways. Ours passes the patches and lets the pass combine them
// with its defines; the floor hands the library a record combined beforehand. With an argument of
// 3, both turn on PATCH_0, PATCH_1 and PATCH_2.
template <bool OURS>
void BM_ShaderVariant(benchmark::State& state) {
    ks::scene::Pass* pass = firstPass();
    std::vector<ks::scene::IMacroPatch> patches;
    ks::MacroRecord patched = pass->getDefines();
    for (int64_t i = 0; i < state.range(0); ++i) {
        patches.push_back({"PATCH_" + std::to_string(i), true});
        // Indexing replaces a define the pass already has, so the record holds one value for each
        // name.
        patched["PATCH_" + std::to_string(i)] = true;
    }
    pass->getShaderVariant(patches); // compiled once; the rest are cache hits
    for (auto _ : state) {
        if constexpr (OURS) {
            benchmark::DoNotOptimize(pass->getShaderVariant(patches));
        } else {
            benchmark::DoNotOptimize(gWorld->programLib.getGFXShader(
                &gWorld->device, "bench", patched, gWorld->root->getPipeline()));
        }
    }
}
// Runs with 3, 4, 5 and 6 patches. Going higher needs more defines in program().
BENCHMARK_TEMPLATE(BM_ShaderVariant, false)->Name("shaderVariant/floor")->DenseRange(3, 6);
BENCHMARK_TEMPLATE(BM_ShaderVariant, true)->Name("shaderVariant/ours")->DenseRange(3, 6);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Pass blocks are script buffers: the script engine must run.
    auto* engine = new se::ScriptEngine();
    // The benchmarks run no script, so the callback registers nothing and only reports success.
    engine->addRegisterCallback([](se::Object* /*global*/) { return true; });
    if (!engine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    gWorld = new World();
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // The passes' blocks belong to script buffers, so the world must go while the engine still
    // exists.
    delete gWorld;
    delete engine;
    benchmark::Shutdown();
}
