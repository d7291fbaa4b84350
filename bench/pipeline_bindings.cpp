// The classic pipeline's bindings on their hot paths: 1,000 render passes sorted through a
// script sortFunc (against the engine's opaqueCompareFn, per comparison), and
// nr.RenderPipeline.getInstance() from a script loop (against a bare V8 callback that returns a
// kept object, per call; the target is at most 1.3 times it).
#include "kestrel/bindings/auto/jsb_pipeline_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/renderer/pipeline/RenderQueue.h"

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

constexpr int PASSES = 1000;
constexpr int CALLS = 1000;

se::ScriptEngine* gEngine = nullptr;
v8::Global<v8::Object> gKept; // what the bare callback hands back

se::Value evalValue(const std::string& code) {
    se::Value value;
    gEngine->evalString(code.c_str(), 0, &value);
    return value;
}

std::vector<ks::pipeline::RenderPass> passes() {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> depth(0.0F, 100.0F);
    std::vector<ks::pipeline::RenderPass> list(PASSES);
    for (int i = 0; i < PASSES; ++i) {
        list[i].hash = static_cast<uint32_t>(i % 7);
        list[i].depth = depth(random);
        list[i].shaderID = static_cast<uint32_t>(i % 5);
    }
    return list;
}

template <bool OURS>
void BM_Sort(benchmark::State& state) {
    se::Value info = evalValue(
        "var info = new nr.RenderQueueCreateInfo();"
        "info.sortFunc = function (a, b) { return a.depth < b.depth; };"
        "info");
    auto* record =
        info.isObject()
            ? info.toObject()->findTypedPrivateData<ks::pipeline::RenderQueueCreateInfo>()
            : nullptr;
    if (record == nullptr || !record->sortFunc) {
        state.SkipWithError("no sort function");
        return;
    }
    const std::vector<ks::pipeline::RenderPass> original = passes();
    int64_t comparisons = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ks::pipeline::RenderPass> list = original;
        state.ResumeTiming();
        std::stable_sort(list.begin(), list.end(),
                         [&](const ks::pipeline::RenderPass& a, const ks::pipeline::RenderPass& b) {
                             ++comparisons;
                             if constexpr (OURS) return record->sortFunc(a, b) != 0;
                             return ks::pipeline::opaqueCompareFn(a, b);
                         });
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(comparisons);
}
BENCHMARK_TEMPLATE(BM_Sort, false)->Name("sort_1000_passes/baseline");
BENCHMARK_TEMPLATE(BM_Sort, true)->Name("sort_1000_passes/ours");

void bareInstance(const v8::FunctionCallbackInfo<v8::Value>& info) {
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
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = gEngine->getContext();
    gKept.Reset(isolate, pipeline.toObject()->getHandle());
    v8::Local<v8::Function> bare = v8::Function::New(context, bareInstance).ToLocalChecked();
    context->Global()
        ->Set(context, v8::String::NewFromUtf8Literal(isolate, "bareInstance"), bare)
        .Check();
    evalValue(
        "function loopOurs(n) { let x; for (let i = 0; i < n; i++)"
        " x = nr.RenderPipeline.getInstance(); return x; }"
        "function loopBare(n) { let x; for (let i = 0; i < n; i++) x = bareInstance();"
        " return x; }");
    const std::string call =
        std::string(OURS ? "loopOurs(" : "loopBare(") + std::to_string(CALLS) + ") === pipeline";
    for (auto _ : state) {
        if (!evalValue(call).toBoolean()) {
            state.SkipWithError("another object came back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * CALLS);
    gKept.Reset();
}
BENCHMARK_TEMPLATE(BM_GetInstance, false)->Name("get_instance_1000/baseline");
BENCHMARK_TEMPLATE(BM_GetInstance, true)->Name("get_instance_1000/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_pipeline);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    delete gEngine;
    benchmark::Shutdown();
}
