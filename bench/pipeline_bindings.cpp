// The classic pipeline's bindings on their hot paths: 1,000 render passes sorted through a
// script sortFunc (against the engine's opaqueCompareFn, per comparison);
// nr.RenderPipeline.getInstance() from a script loop (against a bare V8 callback that returns a
// kept object, per call; the target is at most 1.3 times it); InstancedBuffer.merge of 5,000
// sub-models from a script loop into a new buffer (items doubling from 32 and closing at 1,024)
// against the native loop; and 1,000 addRenderObject calls and a clearRenderObjects on the scene
// data from a script against the native calls.
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_pipeline_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/core/data/ArrayBuffer.h"
#include "kestrel/renderer/pipeline/classic/RenderQueue.h"
#include "kestrel/renderer/pipeline/common/InstancedBuffer.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/root/Root.h"

#include "bench/DrawWorld.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Times the pipeline's bindings against cheaper counterparts, with one function template per
// subject: OURS = true runs the binding and false runs what it is measured against. main starts a
// single script engine and keeps it in gEngine; evalValue and setGlobal go through that pointer,
// so the benchmarks can run only between the engine's start and its deletion. Script setup is left
// in global variables that outlast a call of a benchmark function, while the native side holds
// plain pointers into objects which those globals keep reachable. Failed setup or an unexpected
// script answer ends a run with SkipWithError instead of a time.
constexpr int PASSES = 1000;
constexpr int CALLS = 1000;

se::ScriptEngine* gEngine = nullptr;
// Filled and reset by BM_GetInstance around its loop. A Global is a strong root, so leaving it set
// would keep the pipeline object alive for the benchmarks that follow.
v8::Global<v8::Object> gKept; // what the bare callback hands back

// Drops the success flag of evalString, so a caller that depends on the script having run must
// look at the value itself, as BM_Sort does with isObject().
se::Value evalValue(const std::string& code) {
    se::Value value;
    gEngine->evalString(code.c_str(), 0, &value);
    return value;
}

std::vector<ks::pipeline::RenderPass> passes() {
    // The fixed seed gives both sorts the same depths, in this and in later runs.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> depth(0.0F, 100.0F);
    std::vector<ks::pipeline::RenderPass> list(PASSES);
    for (int i = 0; i < PASSES; ++i) {
        // Repeats on purpose: 1,000 passes fall into 7 hash groups of 142 or 143, and shaderID
        // cycles through 5 values, so comparisons meet many equal fields.
        list[i].hash = static_cast<uint32_t>(i % 7);
        list[i].depth = depth(random);
        list[i].shaderID = static_cast<uint32_t>(i % 5);
    }
    return list;
}

template <bool OURS>
void BM_Sort(benchmark::State& state) {
    // The library may call a benchmark function several times while it settles the iteration
    // count. A global var can be declared again by the next call, where a top-level let or const
    // would be an error. The variable also keeps the object reachable while record points into it.
    se::Value info = evalValue(
        "var info = new nr.RenderQueueCreateInfo();"
        "info.sortFunc = function (a, b) { return a.depth < b.depth; };"
        "info");
    auto* record =
        info.isObject()
            ? info.toObject()->findTypedPrivateData<ks::pipeline::RenderQueueCreateInfo>()
            : nullptr;
    // Checks the converted member too: without a callable sortFunc there is nothing to time.
    if (record == nullptr || !record->sortFunc) {
        state.SkipWithError("no sort function");
        return;
    }
    const std::vector<ks::pipeline::RenderPass> original = passes();
    int64_t comparisons = 0;
    for (auto _ : state) {
        // Each iteration must start from the unsorted list, or later ones would sort sorted input
        // and need fewer comparisons. The copy is kept out of the time.
        state.PauseTiming();
        std::vector<ks::pipeline::RenderPass> list = original;
        state.ResumeTiming();
        std::stable_sort(list.begin(), list.end(),
                         [&](const ks::pipeline::RenderPass& a, const ks::pipeline::RenderPass& b) {
                             ++comparisons;
                             // The script's strict less-than arrives as a number, and nonzero
                             // means a goes first. It has to stay strict: std::stable_sort
                             // requires that an element does not order before itself.
                             if constexpr (OURS) return record->sortFunc(a, b) != 0;
                             return ks::pipeline::opaqueCompareFn(a, b);
                         });
        benchmark::DoNotOptimize(list.data());
    }
    // The two comparators order by different rules and may need different numbers of comparisons,
    // so the rate is given per comparison made, summed over all iterations, and not per pass.
    state.SetItemsProcessed(comparisons);
}
BENCHMARK_TEMPLATE(BM_Sort, false)->Name("sort_1000_passes/baseline");
BENCHMARK_TEMPLATE(BM_Sort, true)->Name("sort_1000_passes/ours");

void bareInstance(const v8::FunctionCallbackInfo<v8::Value>& info) {
    // Makes a new local handle from the Global on each call, the least a callback can do to return
    // a kept object.
    info.GetReturnValue().Set(gKept.Get(info.GetIsolate()));
}

template <bool OURS>
void BM_GetInstance(benchmark::State& state) {
    se::Value pipeline = evalValue("var pipeline = new nr.RenderPipeline(); pipeline");
    if (!pipeline.isObject()) {
        state.SkipWithError("no pipeline");
        return;
    }
    v8::Isolate* isolate = gEngine->getIsolate();
    // Holds the context and function handles made below until the function returns.
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = gEngine->getContext();
    gKept.Reset(isolate, pipeline.toObject()->getHandle());
    v8::Local<v8::Function> bare = v8::Function::New(context, bareInstance).ToLocalChecked();
    context->Global()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "bareInstance"), bare)
        .Check();
    // Both loops have the same shape and return the last object, so the difference between them is
    // the call inside.
    evalValue(
        "function loopOurs(n) { let x; for (let i = 0; i < n; i++)"
        " x = nr.RenderPipeline.getInstance(); return x; }"
        "function loopBare(n) { let x; for (let i = 0; i < n; i++) x = bareInstance();"
        " return x; }");
    // One evaluation makes 1,000 calls, which spreads the cost of evaluating the string thinly
    // over them. The comparison with pipeline also proves that the right object came back.
    const std::string call =
        std::string(OURS ? "loopOurs(" : "loopBare(") + std::to_string(CALLS) + ") === pipeline";
    for (auto _ : state) {
        if (!evalValue(call).toBoolean()) {
            state.SkipWithError("another object came back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
    // Also reached after the break above, so the handle is released before main deletes the
    // engine.
    gKept.Reset();
}
BENCHMARK_TEMPLATE(BM_GetInstance, false)->Name("get_instance_1000/baseline");
BENCHMARK_TEMPLATE(BM_GetInstance, true)->Name("get_instance_1000/ours");

constexpr int MERGES = 5000;
constexpr int RENDER_OBJECTS = 1000;

void setGlobal(const char* name, const se::Value& value) {
    gEngine->getGlobalObject()->setProperty(name, value);
}

// The null device with instanced arrays.
class InstancingDevice final : public ks::gfx::EmptyDevice {
protected:
    bool doInit(const ks::gfx::DeviceInfo& info) override {
        // The base runs first, so nothing it writes to the features can undo the flag set below;
        // if it fails, the flag is not touched.
        if (!EmptyDevice::doInit(info)) return false;
        _features[static_cast<size_t>(ks::gfx::Feature::INSTANCED_ARRAYS)] = true;
        return true;
    }
};

// One pass (on a root, which gives it its device) and one sub-model with a 16-byte instanced
// attribute.
struct InstancingWorld {
    // root takes the address of world.device, so world must stay declared before root.
    InstancingWorld() : world(1, 1, "default"), root(&world.device) {
        pass = new ks::scene::Pass(&root);
        pass->initPassFromTarget(world.passes[0].get(), ks::gfx::DepthStencilState(), 1);
        subModel = world.addSubModel(pass.get(), world.meshes[0].get());
        ks::gfx::Attribute tint;
        tint.name = "a_tint";
        tint.format = ks::gfx::Format::RGBA32F;
        tint.isInstanced = true;
        subModel->updateInstancedAttributes({tint});
        // Four floats of 4 bytes make the 16 bytes that one RGBA32F attribute takes.
        const float values[4] = {1.0F, 2.0F, 3.0F, 4.0F};
        ks::IntrusivePtr<ks::ArrayBuffer> bytes(
            new ks::ArrayBuffer(reinterpret_cast<const uint8_t*>(values), sizeof(values)));
        subModel->setInstancedAttribute("a_tint", ks::Float32Array(bytes.get(), 0, 16));
    }
    ~InstancingWorld() {
        // Runs before any member is destroyed. The models go first because their sub-model was
        // made with pass, and both go while root and the device still exist. subModel dangles from
        // here on.
        world.models.clear();
        pass = nullptr;
    }
    // A copy's root and pass would still point at the members of the object it was copied from.
    InstancingWorld(const InstancingWorld&) = delete;
    InstancingWorld& operator=(const InstancingWorld&) = delete;

    ks::bench::DrawWorld<InstancingDevice> world;
    ks::Root root;
    ks::IntrusivePtr<ks::scene::Pass> pass;
    // Borrowed from world, which owns the models.
    ks::scene::SubModel* subModel{nullptr};
};

template <bool OURS>
void BM_Merge(benchmark::State& state) {
    InstancingWorld instancing;
    se::Value value;
    kit::pointerToScript(instancing.pass.get(), &value);
    setGlobal("mergePass", value);
    kit::pointerToScript(instancing.subModel, &value);
    setGlobal("mergeSub", value);
    // The count is read before destroy(). A new buffer is made per call, as in the native loop, so
    // both sides pay for growing the items from their smallest size.
    evalValue(
        "function mergeAll(n) { const ib = new nr.InstancedBuffer(mergePass);"
        " for (let i = 0; i < n; i++) ib.merge(mergeSub, 0);"
        " const count = ib.getInstances().length; ib.destroy(); return count; }");
    const std::string call = "mergeAll(" + std::to_string(MERGES) + ")";
    // Rounds up: (5000 + 1023) / 1024 is 5, that is four full items with 4,096 instances and a
    // fifth with the remaining 904.
    const int items = (MERGES + 1023) / 1024;
    for (auto _ : state) {
        if constexpr (OURS) {
            if (evalValue(call).toInt32() != items) {
                state.SkipWithError("the merges made other items");
                break;
            }
        } else {
            ks::IntrusivePtr<ks::pipeline::InstancedBuffer> buffer(
                new ks::pipeline::InstancedBuffer(instancing.pass.get()));
            for (int i = 0; i < MERGES; ++i) buffer->merge(instancing.subModel, 0);
            benchmark::DoNotOptimize(buffer->getInstances().size());
            buffer->destroy();
        }
    }
    state.SetItemsProcessed(state.iterations() * MERGES);
    // Clears the globals and collects while instancing still exists; its destructor runs only when
    // the function returns.
    evalValue("mergePass = null; mergeSub = null;");
    gEngine->garbageCollect();
}
BENCHMARK_TEMPLATE(BM_Merge, false)->Name("instanced_merge_5000/baseline");
BENCHMARK_TEMPLATE(BM_Merge, true)->Name("instanced_merge_5000/ours");

template <bool OURS>
void BM_RenderObjects(benchmark::State& state) {
    // The models are made here, outside the timed loop. addAll builds an object literal for each
    // call, so that cost belongs to the script side.
    se::Value data = evalValue(
        "var sceneData = new nr.PipelineSceneData(); var sceneModels = [];"
        "for (let i = 0; i < " +
        std::to_string(RENDER_OBJECTS) +
        "; i++) sceneModels.push(new jsb.Model());"
        "function addAll() { for (let i = 0; i < sceneModels.length; i++)"
        " sceneData.addRenderObject({depth: i, model: sceneModels[i]});"
        " sceneData.clearRenderObjects(); }"
        "sceneData");
    auto* sceneData = data.isObject()
                          ? data.toObject()->findTypedPrivateData<ks::pipeline::PipelineSceneData>()
                          : nullptr;
    if (sceneData == nullptr) {
        state.SkipWithError("no scene data");
        return;
    }
    // Plain pointers to the models owned by the script objects. They stay usable because
    // sceneModels holds those objects until the loop is over.
    std::vector<ks::scene::Model*> models;
    se::Value list = evalValue("sceneModels");
    for (uint32_t i = 0; i < RENDER_OBJECTS; ++i) {
        se::Value element;
        list.toObject()->getArrayElement(i, &element);
        models.push_back(element.toObject()->findTypedPrivateData<ks::scene::Model>());
    }
    for (auto _ : state) {
        if constexpr (OURS) {
            evalValue("addAll()");
        } else {
            for (int i = 0; i < RENDER_OBJECTS; ++i) {
                sceneData->addRenderObject({static_cast<float>(i), models[i]});
            }
            benchmark::DoNotOptimize(sceneData->getRenderObjects().data());
            // Empties the list as addAll does, so each iteration starts from none and adds 1,000.
            sceneData->clearRenderObjects();
        }
    }
    state.SetItemsProcessed(state.iterations() * RENDER_OBJECTS);
    evalValue("sceneData = null; sceneModels = null;");
    gEngine->garbageCollect();
}
BENCHMARK_TEMPLATE(BM_RenderObjects, false)->Name("add_render_objects_1000/baseline");
BENCHMARK_TEMPLATE(BM_RenderObjects, true)->Name("add_render_objects_1000/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    // The scene module gives the sub-models and models their script class.
    for (auto* registerModule : {register_all_kestrel, register_all_gfx, register_all_assets,
                                 register_all_scene, register_all_pipeline}) {
        gEngine->addRegisterCallback(registerModule);
    }
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    // Comes after the last benchmark and the printed ratios, since the benchmarks use the engine
    // through the global pointer.
    delete gEngine;
    benchmark::Shutdown();
}
