// Generated bindings beside bare V8 doing the same work: a method with no argument on a wrapped
// engine object, and a constructor that wraps a new native value. The script loop around the
// calls is measured on its own and taken off both sides of the ratios.
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/scene-graph/KSObject.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <string>

namespace {

constexpr int CALLS_PER_ITERATION = 1000;

se::ScriptEngine* gEngine = nullptr;
v8::Global<v8::FunctionTemplate>* gBareTemplate = nullptr;

// The baseline constructor: three numbers into a new native value in the internal field, freed
// by a weak callback when the collector takes the object.
struct BareHolder {
    ks::Vec3 value;
    v8::Global<v8::Object> handle;
};

void bareVec3(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    auto* holder = new BareHolder();
    holder->value.x = float(info[0]->NumberValue(context).FromMaybe(0.0));
    holder->value.y = float(info[1]->NumberValue(context).FromMaybe(0.0));
    holder->value.z = float(info[2]->NumberValue(context).FromMaybe(0.0));
    info.This()->SetAlignedPointerInInternalField(0, holder);
    holder->handle.Reset(info.GetIsolate(), info.This());
    holder->handle.SetWeak(
        holder, [](const v8::WeakCallbackInfo<BareHolder>& data) { delete data.GetParameter(); },
        v8::WeakCallbackType::kParameter);
}

// The baseline method: the receiver's native value from its internal field, one small write
// (ours clears an engine object's name).
void bareReset(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Object> self = info.This();
    if (self->InternalFieldCount() < 1) return;
    auto* holder = static_cast<BareHolder*>(self->GetAlignedPointerFromInternalField(0));
    if (holder) holder->value.x = 0.0F;
}

bool registerBare(se::Object* global) {
    v8::Isolate* isolate = gEngine->getIsolate();
    v8::Local<v8::Context> context = gEngine->getContext();
    v8::Local<v8::FunctionTemplate> vec3 = v8::FunctionTemplate::New(isolate, bareVec3);
    vec3->InstanceTemplate()->SetInternalFieldCount(1);
    vec3->PrototypeTemplate()->Set(isolate, "reset", v8::FunctionTemplate::New(isolate, bareReset));
    gBareTemplate = new v8::Global<v8::FunctionTemplate>(isolate, vec3);
    v8::Local<v8::Function> function;
    if (!vec3->GetFunction(context).ToLocal(&function)) return false;
    v8::Local<v8::Object> handle = global->getHandle();
    return handle->Set(context, v8::String::NewFromUtf8Literal(isolate, "BareVec3"), function)
        .FromMaybe(false);
}

se::Object* makeLoop(const std::string& setup, const std::string& step) {
    const std::string code = "(function () { " + setup +
                             " return function (n) { var r = 0; for (var i = 0; i < n; ++i) {" +
                             step + "; r += 1; } return r; }; })()";
    se::Value loop;
    if (!gEngine->evalString(code.c_str(), 0, &loop) || !loop.isObject()) return nullptr;
    se::Object* object = loop.toObject();
    object->incRef();
    object->root();
    return object;
}

void runLoop(benchmark::State& state, const std::string& setup, const std::string& step) {
    se::Object* loop = makeLoop(setup, step);
    if (loop == nullptr) {
        state.SkipWithError("could not compile the loop");
        return;
    }
    const se::ValueVector args{se::Value(CALLS_PER_ITERATION)};
    se::Value result;
    for (auto _ : state) {
        loop->call(args, nullptr, &result);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
    loop->unroot();
    loop->decRef();
    gEngine->garbageCollect();
}

void BM_LoopOnly(benchmark::State& state) { runLoop(state, "", "0"); }
BENCHMARK(BM_LoopOnly)->Name("kit_loop_only");

void BM_Method(benchmark::State& state, bool ours) {
    if (ours) {
        runLoop(state, "var o = new jsb.KSObject('bench');", "o.destruct()");
    } else {
        runLoop(state, "var o = new BareVec3(0, 0, 0);", "o.reset()");
    }
}
BENCHMARK_CAPTURE(BM_Method, baseline, false)->Name("kit_method_0_args/baseline");
BENCHMARK_CAPTURE(BM_Method, ours, true)->Name("kit_method_0_args/ours");

void BM_Construct(benchmark::State& state, bool ours) {
    runLoop(state, "", ours ? "new jsb.Vec3(1, 2, 3)" : "new BareVec3(1, 2, 3)");
}
BENCHMARK_CAPTURE(BM_Construct, baseline, false)->Name("kit_new_vec3/baseline");
BENCHMARK_CAPTURE(BM_Construct, ours, true)->Name("kit_new_vec3/ours");

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_kestrel);
    gEngine->addRegisterCallback(registerBare);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter, {{"kit_", "kit_loop_only"}});
    delete gBareTemplate;
    gBareTemplate = nullptr;
    delete gEngine;
    benchmark::Shutdown();
}
