// What scripts write into memory they share with the engine, beside the native writes in the
// same run: the frame of 100 baked-animation models (a Float32Array and a dirty Uint8Array each,
// then the models' per-frame upload), and 1000 vec4 uniform writes through a pass's "blocks"
// view against the native Pass::setUniform.

#include "bench/RatioReporter.h"
#include "bench/SceneBindingWorld.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/assets/EffectAsset.h"
#include "kestrel/assets/Material.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/SubModel.h"
#include "kestrel/scene/models/BakedSkinningModel.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures script writes into shared memory against native writes that produce the same values.
// main builds the binding world, an effect and a one-pass material, then publishes them through
// gWorld, gDevice and gPass before the benchmarks run. A bool argument picks the side, and both
// sides end in the same native upload, so the difference between them lies in how the values are
// written. Script snippets reach native objects through properties that expose puts on the global
// object.
ks::bench::SceneBindingWorld* gWorld = nullptr;
ks::gfx::Device* gDevice = nullptr;

se::Value evaluate(const std::string& code) { return gWorld->evaluate(code); }

// The static type T decides which kit::pointerToScript conversion is used. Exposing a second
// object under the same name replaces the first, which the setup loop in BM_BakedFrame relies on.
template <typename T>
void expose(const char* name, T* native) {
    se::Value value;
    kit::pointerToScript(native, &value);
    gWorld->engine()->getGlobalObject()->setProperty(name, value);
}

// A baked model with one bare sub-model, so its per-frame upload runs without a mesh.
class BakedBenchModel final : public ks::BakedSkinningModel {
public:
    BakedBenchModel() { _subModels.emplace_back(new ks::scene::SubModel()); }
};

constexpr int MODELS = 100;

// Each model shares a 4-float animation array and a dirty byte with the script and uploads into
// its own buffer; a frame sets every model's frame index and dirty byte, then runs the uploads.
void BM_BakedFrame(benchmark::State& state, bool script) {
    std::vector<ks::IntrusivePtr<BakedBenchModel>> models;
    std::vector<ks::IntrusivePtr<ks::gfx::Buffer>> buffers;
    // Holding the arrays on globalThis keeps them reachable, and with them the memory behind the
    // raw pointers taken below, until the delete at the end of the benchmark.
    evaluate("globalThis.benchInfos = []; globalThis.benchDirty = [];");
    for (int i = 0; i < MODELS; ++i) {
        models.emplace_back(new BakedBenchModel());
        ks::gfx::BufferInfo info;
        info.usage = ks::gfx::BufferUsageBit::UNIFORM;
        info.memUsage = ks::gfx::MemoryUsageBit::DEVICE;
        // 16 bytes is the size of the four floats in the model's Float32Array.
        info.size = 16;
        info.stride = 16;
        buffers.emplace_back(gDevice->createBuffer(info));
        // The cast makes T the engine's BakedSkinningModel instead of the local subclass.
        expose("benchModel", static_cast<ks::BakedSkinningModel*>(models.back().get()));
        expose("benchBuffer", buffers.back().get());
        // The braces give f and d block scope, so evaluating the same snippet again for the next
        // model does not redeclare them.
        evaluate(
            "{ const f = new Float32Array(4), d = new Uint8Array(1); benchInfos.push(f); "
            "benchDirty.push(d); benchModel.syncAnimInfoForJS(benchBuffer, f, d); }");
    }
    evaluate("delete globalThis.benchModel; delete globalThis.benchBuffer;");
    // The native side writes into the same script memory the models read.
    std::vector<float*> infos;
    std::vector<uint8_t*> dirty;
    se::Value arrays = evaluate("benchInfos");
    se::Value flags = evaluate("benchDirty");
    se::Value element;
    // The pointers are fetched before timing, so the native side pays for plain stores and not for
    // element lookups.
    for (uint32_t i = 0; i < MODELS; ++i) {
        uint8_t* bytes = nullptr;
        size_t length = 0;
        arrays.toObject()->getArrayElement(i, &element);
        element.toObject()->getTypedArrayData(&bytes, &length);
        infos.push_back(reinterpret_cast<float*>(bytes));
        flags.toObject()->getArrayElement(i, &element);
        element.toObject()->getTypedArrayData(&bytes, &length);
        dirty.push_back(bytes);
    }
    // One call handles the frame for 100 models, so the engine is entered once per iteration and
    // not once per model.
    se::Value frame = evaluate(
        "(function (f) { const a = benchInfos, d = benchDirty; "
        "for (let i = 0; i < a.length; ++i) { a[i][0] = f; d[i][0] = 1; } })");
    uint32_t stamp = 0;
    for (auto _ : state) {
        // The value written wraps while stamp keeps growing: stamp 59 writes 59, stamp 60 writes
        // 0, and updateUBOs still receives a new number every iteration.
        ++stamp;
        if (script) {
            se::ValueVector args{se::Value(stamp % 60)};
            frame.toObject()->call(args, nullptr, nullptr);
        } else {
            for (int i = 0; i < MODELS; ++i) {
                infos[i][0] = static_cast<float>(stamp % 60);
                dirty[i][0] = 1;
            }
        }
        // Runs for both sides, after the writes, so that it sees this iteration's values and dirty
        // bytes.
        for (const auto& model : models) model->updateUBOs(stamp);
    }
    state.SetItemsProcessed(state.iterations() * MODELS);
    // The models are destroyed while the arrays they were given are still reachable from the
    // script globals.
    for (const auto& model : models) model->destroy();
    evaluate("delete globalThis.benchInfos; delete globalThis.benchDirty;");
}

// The material's one pass has a block of 16 vec4s; each iteration writes all of them 1000 / 16
// times over (1008 writes), then the pass uploads its block once.
ks::scene::Pass* gPass = nullptr;
// 1008 is 63 * 16, so every vec4 is written 63 times; with 1000 the last eight would get one write
// fewer than the first eight.
constexpr int WRITES = 1008;

void BM_BlockWrites(benchmark::State& state, bool script) {
    uint32_t handles[16] = {};
    // Looking the handles up here keeps that cost out of the timed loop. The offset e * 4 matches
    // the script's index: element 3 starts at 12 on both sides.
    for (uint32_t e = 0; e < 16; ++e) handles[e] = gPass->getHandle("list", e * 4);
    // The view is fetched once per call, then indexed directly. For i = 17 the slot is 1 and o is
    // 4, so v[4] to v[7] become 17, 0.5, 0.25 and 1, the same vec4 that setUniform gets for that
    // i.
    se::Value writes = evaluate(
        "(function (n) { const v = benchPass.blocks[0]; "
        "for (let i = 0; i < n; ++i) { const o = (i & 15) * 4; "
        "v[o] = i; v[o + 1] = 0.5; v[o + 2] = 0.25; v[o + 3] = 1; } benchPass.update(); })");
    for (auto _ : state) {
        if (script) {
            se::ValueVector args{se::Value(WRITES)};
            writes.toObject()->call(args, nullptr, nullptr);
        } else {
            for (int i = 0; i < WRITES; ++i) {
                gPass->setUniform(handles[i & 15],
                                  ks::Vec4(static_cast<float>(i), 0.5F, 0.25F, 1.0F));
            }
            gPass->update();
        }
    }
    state.SetItemsProcessed(state.iterations() * WRITES);
}

BENCHMARK_CAPTURE(BM_BakedFrame, native, false)->Name("baked_frame_100/baseline");
BENCHMARK_CAPTURE(BM_BakedFrame, script, true)->Name("baked_frame_100/ours");
BENCHMARK_CAPTURE(BM_BlockWrites, native, false)->Name("vec4_writes_1k/baseline");
BENCHMARK_CAPTURE(BM_BlockWrites, script, true)->Name("vec4_writes_1k/ours");

// Program "bench-list": one block of 16 vec4s at binding 0.
ks::IShaderInfo listProgram() {
    ks::IShaderInfo s;
    // The effect's pass refers to the program by this name, and BM_BlockWrites finds the uniform
    // by the name "list", so these strings must change together.
    s.name = "bench-list";
    s.hash = 500;
    s.glsl4 = {"vert", "frag", std::nullopt};
    s.blocks = {
        {0, "L", {{"list", ks::gfx::Type::FLOAT4, 16}}, ks::gfx::ShaderStageFlagBit::FRAGMENT, {}}};
    return s;
}

} // namespace

int main(int argc, char** argv) {
    ks::bench::SceneBindingWorld world({register_all_kestrel, register_all_geometry,
                                        register_all_gfx, register_all_assets, register_all_scene,
                                        register_all_scene_manual});
    if (!world.started()) return 1;
    gWorld = &world;
    gDevice = world.device();
    ks::IntrusivePtr<ks::EffectAsset> effect = new ks::EffectAsset();
    effect->setName("bench-list-fx");
    effect->shaders = {listProgram()};
    effect->techniques.resize(1);
    effect->techniques[0].passes.resize(1);
    effect->techniques[0].passes[0].program = "bench-list";
    // The effect is registered before the material is initialized from it, because its pass names
    // the program by string.
    world.programLib()->registerEffect(effect);
    ks::EffectAsset::registerAsset(effect);
    ks::IntrusivePtr<ks::Material> material = new ks::Material();
    ks::IMaterialInfo info;
    info.effectAsset = effect;
    material->initialize(info);
    // Guards the index below, which needs at least one pass.
    if (!material->getPasses() || material->getPasses()->empty()) {
        std::fprintf(stderr, "the benchmark material has no pass\n");
        return 1;
    }
    // A borrowed pointer: the material owns the pass and has to stay alive until the benchmarks
    // are done.
    gPass = (*material->getPasses())[0].get();
    expose("benchPass", gPass);

    const int status = ks::bench::runWithRatios(argc, argv);
    // Teardown runs from the borrower to the owner: the script property and gPass go first, then
    // the scripts stop, and after that the material that owns the pass is released.
    evaluate("delete globalThis.benchPass;");
    gPass = nullptr;
    world.stopScripts();
    material = nullptr;
    ks::EffectAsset::remove(effect.get());
    effect = nullptr;
    return status;
}
