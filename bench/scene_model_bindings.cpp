// The scene members a script-driven frame calls, through the generated scene bindings, each beside
// the native calls in the same run: updateTransform plus updateUBOs of 1000 models whose nodes
// move every iteration, and an octree visibility query over 500 and 2000 models (a part of them in
// view; the script form converts the frustum and fills an array with the models' objects).

#include "bench/RatioReporter.h"
#include "bench/SceneBindingWorld.h"
#include "kestrel/assets/BuiltinResMgr.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/bindings/manual/jsb_scene_manual.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/core/ProgramLib.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/root/Root.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures two pieces of per-frame scene work, each written once as native calls and once as a
// script function that reaches the same kind of objects through the bindings. Each benchmark makes
// its models in script, stores them in a global, takes native pointers from there and deletes the
// global when its timing is done. The camera is made once by main, as benchCamera, and shared by
// the visibility queries. gWorld has to point at the started world before any of this, because
// evaluate goes through it.
ks::bench::SceneBindingWorld* gWorld = nullptr;

se::Value evaluate(const std::string& code) { return gWorld->evaluate(code); }

// Fetches the native object that a script object wraps, with null for a value that gives no
// object. It takes no ownership, so the script object must stay reachable for as long as the
// pointer is used.
template <typename T>
T* nativeOf(const se::Value& value) {
    se::Object* object = value.toObject();
    return object ? object->findTypedPrivateData<T>() : nullptr;
}

// Runs a function without arguments and lets its result go at the end of the call. BM_UpdateModels
// makes its own call instead, because its function takes the stamp.
void callScript(se::Value& function) {
    se::Value result;
    function.toObject()->call({}, nullptr, &result);
}

// 1000 models with a node each, made by the script; the native side walks the same models.
void BM_UpdateModels(benchmark::State& state, bool script) {
    // transform and node are the same Node here, so moving the transform later moves the node as
    // well. The benchmark library may enter this function several times while it looks for an
    // iteration count; the models are then made anew, outside the timed loop.
    se::Value list = evaluate(R"((function () {
        const models = [];
        for (let i = 0; i < 1000; ++i) {
            const m = new jsb.Model();
            m.transform = m.node = new jsb.Node('m' + i);
            m.createBoundingShape({x: -1, y: -1, z: -1}, {x: 1, y: 1, z: 1});
            m.enabled = true;
            models.push(m);
        }
        globalThis.benchModels = models;
        return models;
    })())");
    std::vector<ks::scene::Model*> models;
    se::Value element;
    for (uint32_t i = 0; i < 1000; ++i) {
        list.toObject()->getArrayElement(i, &element);
        models.push_back(nativeOf<ks::scene::Model>(element));
    }
    se::Value loop = evaluate(
        "(function (stamp) { const ms = benchModels; for (let i = 0; i < ms.length; ++i) { "
        "ms[i].updateTransform(stamp); ms[i].updateUBOs(stamp); } })");
    uint32_t stamp = 0;
    for (auto _ : state) {
        // Raised before use, so the first frame has stamp 1 and neighbouring frames never share a
        // stamp.
        ++stamp;
        // The nodes move, so every transform update does its work.
        for (size_t i = 0; i < models.size(); ++i) {
            // x cycles through 0 to 6 and so differs from the frame before, also at the step from
            // 6 back to 0. At stamp 8, model 57 goes to (1, 0, -7). The move is native in both
            // forms and adds the same work to each.
            models[i]->getTransform()->setPosition(static_cast<float>(stamp % 7), 0.0F,
                                                   -static_cast<float>(i % 50));
        }
        if (script) {
            se::ValueVector args{se::Value(stamp)};
            se::Value result;
            loop.toObject()->call(args, nullptr, &result);
        } else {
            for (ks::scene::Model* model : models) {
                model->updateTransform(stamp);
                model->updateUBOs(stamp);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    evaluate("delete globalThis.benchModels;");
}

// An octree of `count` models spread over a 200-unit cube around the camera.
void BM_QueryVisibility(benchmark::State& state, bool script) {
    // The count comes from Arg. Positions come from a generator with the fixed seed 7, so the
    // native and script runs get the same tree: its first step gives 1282168116, which scales to
    // an x of about 19.4. Coordinates run from -100 up to just below 100, and each model gets a
    // box 2 units wide around its point.
    const int count = static_cast<int>(state.range(0));
    evaluate(
        "globalThis.benchTree = (function (count) { "
        "const tree = new jsb.Octree(), info = new jsb.OctreeInfo(); "
        "info.enabled = true; info.activate(tree); const models = []; let seed = 7; "
        "function next() { seed = (seed * 1103515245 + 12345) % 2147483648; "
        "return seed / 2147483648 * 200 - 100; } "
        "for (let i = 0; i < count; ++i) { const m = new jsb.Model(); "
        "m.node = new jsb.Node('q'); const x = next(), y = next(), z = next(); "
        "m.createBoundingShape({x: x - 1, y: y - 1, z: z - 1}, {x: x + 1, y: y + 1, z: z + 1}); "
        "m.enabled = true; tree.insert(m); models.push(m); } "
        "return {tree: tree, info: info, models: models, out: []}; })(" +
        std::to_string(count) + ");");
    // benchTree keeps the tree, its info and the models reachable, which the raw tree pointer
    // relies on until the global is deleted at the end.
    auto* tree = nativeOf<ks::scene::Octree>(evaluate("benchTree.tree"));
    auto* camera = nativeOf<ks::scene::Camera>(evaluate("benchCamera"));
    // The frustum is read from the camera inside the function, so its conversion is part of each
    // timed call. The same out array is passed each time instead of a new one.
    se::Value loop = evaluate(
        "(function () { const b = benchTree; "
        "b.tree.queryVisibility(benchCamera, benchCamera.frustum, false, "
        "b.out); return b.out.length; })");
    std::vector<ks::scene::Model*> visible;
    for (auto _ : state) {
        if (script) {
            callScript(loop);
        } else {
            // clear keeps the vector's capacity, so storage grown by an earlier query serves the
            // next one.
            visible.clear();
            tree->queryVisibility(*camera, *camera->getFrustum(), false, visible);
            benchmark::DoNotOptimize(visible.data());
        }
    }
    // Items are the models in the tree, not the models found, so the rates for 500 and 2000 can be
    // compared.
    state.SetItemsProcessed(state.iterations() * count);
    // One more native query outside the timing. The script form never fills this vector, so
    // without the query its counter would read 0.
    visible.clear();
    tree->queryVisibility(*camera, *camera->getFrustum(), false, visible);
    state.counters["visible"] = static_cast<double>(visible.size());
    evaluate("delete globalThis.benchTree;");
}

BENCHMARK_CAPTURE(BM_UpdateModels, native, false)->Name("updateTransform_updateUBOs_1k/baseline");
BENCHMARK_CAPTURE(BM_UpdateModels, script, true)->Name("updateTransform_updateUBOs_1k/ours");
BENCHMARK_CAPTURE(BM_QueryVisibility, native, false)
    ->Name("queryVisibility_500/baseline")
    ->Arg(500);
BENCHMARK_CAPTURE(BM_QueryVisibility, script, true)->Name("queryVisibility_500/ours")->Arg(500);
BENCHMARK_CAPTURE(BM_QueryVisibility, native, false)
    ->Name("queryVisibility_2000/baseline")
    ->Arg(2000);
BENCHMARK_CAPTURE(BM_QueryVisibility, script, true)->Name("queryVisibility_2000/ours")->Arg(2000);

} // namespace

int main(int argc, char** argv) {
    ks::bench::SceneBindingWorld world({register_all_kestrel, register_all_geometry,
                                        register_all_gfx, register_all_assets, register_all_scene,
                                        register_all_scene_manual});
    if (!world.started()) return 1;
    gWorld = &world;
    // The camera is updated once before the run, because the queries read its frustum and no
    // benchmark updates it.
    evaluate(
        "globalThis.benchCamera = new jsb.Camera(benchDevice); "
        "benchCamera.initialize({name: 'bench', node: new jsb.Node('eye'), "
        "projection: 1}); benchCamera.update(true);");
    const int status = ks::bench::runWithRatios(argc, argv);
    evaluate("delete globalThis.benchCamera;");
    return status;
}
