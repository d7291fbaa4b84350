// The scene bindings against the same work done natively or in plain script, in one run:
// 10k setPositionInternal + setRotationInternal calls through the binding against the native
// calls; a walk over 10k nodes with an empty callback against a script loop over the same 10k
// wrappers; renderScene.models with 1k models against a script array of the same objects.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/scene-graph/KSObject.h"
#include "kestrel/scene-graph/Node.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times work done through the script bindings against native or plain-script equivalents, with the
// two sides of a pair sharing a name that ends in /baseline or /ours. A script benchmark evaluates
// a factory expression whose closure holds the nodes or models, so building them stays outside the
// timed loop. The inner function it returns goes to callScript, which times it and then releases
// it. The script benchmarks depend on main having set and started gEngine first.
se::ScriptEngine* gEngine = nullptr;

constexpr int NODES = 10000;
constexpr int MODELS = 1000;

// A script function, rooted for the whole run.
se::Object* scriptFunction(const std::string& code) {
    // Evaluation runs the outer factory once and leaves the inner function as the value. A failed
    // evaluation or a non-object result gives nullptr, which callScript reports as a skipped
    // benchmark.
    se::Value value;
    if (!gEngine->evalString(code.c_str(), 0, &value) || !value.isObject()) return nullptr;
    se::Object* function = value.toObject();
    // The root and the extra reference keep the function and whatever its closure captured alive
    // once the local value is gone; callScript undoes both.
    function->root();
    function->incRef();
    return function;
}

// Takes over the root and the reference added by scriptFunction, so the caller must not use the
// function afterwards.
void callScript(benchmark::State& state, se::Object* function) {
    if (function == nullptr) {
        state.SkipWithError("the script did not compile");
        return;
    }
    se::Value result;
    for (auto _ : state) {
        function->call({}, nullptr, &result);
        benchmark::DoNotOptimize(result);
    }
    function->unroot();
    function->decRef();
    // The closure's objects are garbage once the function is let go. Collecting here, after the
    // timed loop, keeps one run's scene from lingering into the next.
    gEngine->garbageCollect();
}

void BM_TransformsNative(benchmark::State& state) {
    std::vector<ks::IntrusivePtr<ks::Node>> nodes;
    for (int i = 0; i < NODES; ++i) nodes.emplace_back(new ks::Node());
    float t = 0.0F;
    for (auto _ : state) {
        t += 1.0F; // a new value every round, so no call is skipped as unchanged
        for (const auto& node : nodes) {
            node->setPositionInternal(t, 2.0F, 3.0F, true);
            node->setRotationInternal(0.0F, 0.0F, t * 1e-3F, 1.0F, true);
        }
    }
    // The vector lets go of its nodes before the deferred destruction runs.
    nodes.clear();
    ks::KSObject::deferredDestroy();
}
BENCHMARK(BM_TransformsNative)->Name("node_transforms_10k/baseline")->Unit(benchmark::kMicrosecond);

// The node loop is inside the script, so one engine call covers 20,000 binding calls. The
// closure's t grows by 1 per call: the fifth call writes position (5, 2, 3) and rotation z 0.005,
// as the native side does.
void BM_TransformsScript(benchmark::State& state) {
    callScript(state,
               scriptFunction(
                   "(function () { var nodes = []; for (var i = 0; i < " + std::to_string(NODES) +
                   "; i++) nodes.push(new jsb.Node()); var t = 0;"
                   " return function () { t += 1; for (var i = 0; i < nodes.length; i++) {"
                   " nodes[i].setPositionInternal(t, 2, 3, true);"
                   " nodes[i].setRotationInternal(0, 0, t * 1e-3, 1, true); } }; })()"));
    ks::KSObject::deferredDestroy();
}
BENCHMARK(BM_TransformsScript)->Name("node_transforms_10k/ours")->Unit(benchmark::kMicrosecond);

// A tree of 10k nodes: 100 under the root, 99 under each of those.
const std::string TREE =
    "var root = new jsb.Node('r'); var all = [root];"
    " for (var i = 0; i < 100; i++) { var p = new jsb.Node(); root.addChild(p);"
    " all.push(p); for (var j = 0; j < 99; j++) { var c = new jsb.Node();"
    " p.addChild(c); all.push(c); } }";

// The array holds 1 + 100 + 100 * 99 = 10001 wrappers, root included. Calling the same empty
// callback puts its cost in the baseline too.
void BM_WalkLoop(benchmark::State& state) {
    callScript(state, scriptFunction("(function () { " + TREE +
                                     "; var f = function (n) {}; return function () {"
                                     " for (var i = 0; i < all.length; i++) f(all[i]); }; })()"));
    ks::KSObject::deferredDestroy();
}
BENCHMARK(BM_WalkLoop)->Name("walk_10k/baseline")->Unit(benchmark::kMicrosecond);

void BM_Walk(benchmark::State& state) {
    callScript(state, scriptFunction("(function () { " + TREE +
                                     "; var f = function (n) {};"
                                     " return function () { root.walk(f); }; })()"));
    ks::KSObject::deferredDestroy();
}
BENCHMARK(BM_Walk)->Name("walk_10k/ours")->Unit(benchmark::kMicrosecond);

const std::string MODELS_SCENE =
    "var rs = new jsb.RenderScene(); var list = [];"
    " for (var i = 0; i < " +
    std::to_string(MODELS) +
    "; i++) { var m = new jsb.Model(); rs.addModel(m);"
    " list.push(m); }";

// slice() builds a new 1000-element array per call; returning list itself would cost almost
// nothing and make no useful baseline.
void BM_ModelsArray(benchmark::State& state) {
    callScript(state, scriptFunction("(function () { " + MODELS_SCENE +
                                     "; return function () { return list.slice(); }; })()"));
    ks::KSObject::deferredDestroy();
}
BENCHMARK(BM_ModelsArray)->Name("render_scene_models_1k/baseline")->Unit(benchmark::kMicrosecond);

void BM_Models(benchmark::State& state) {
    callScript(state, scriptFunction("(function () { " + MODELS_SCENE +
                                     "; return function () { return rs.models; }; })()"));
    ks::KSObject::deferredDestroy();
}
BENCHMARK(BM_Models)->Name("render_scene_models_1k/ours")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    gEngine = new se::ScriptEngine();
    // The callbacks are added before start so that the jsb classes exist by the time a benchmark
    // evaluates its code.
    gEngine->addRegisterCallback(register_all_kestrel);
    gEngine->addRegisterCallback(register_all_scene);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    const int result = ks::bench::runWithRatios(argc, argv);
    delete gEngine;
    return result;
}
