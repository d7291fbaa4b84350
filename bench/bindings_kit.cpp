// Generated bindings beside bare V8 doing the same work: no-op methods with 0, 1, 4 numeric and
// 1 string argument, a constructor that wraps a new native value, native pointers handed to
// scripts (an object reused, an object made), and the collector's pause for a frame's dropped
// wrapped objects against plain ones. The script loop around the calls is measured on its own
// and taken off both sides of the call ratios.
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/bindings/kit/Kit.h"
#include "kestrel/foundation/math/Vec3.h"
#include "kestrel/scene-graph/KSObject.h"

#include "bench/KitBenchTypes.h"
#include "bench/RatioReporter.h"
#include "bench/kit_bench_auto.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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

// The baseline of the no-op calls: the receiver's native from its internal field, the arguments
// converted as the generated code converts them (numbers to double, a string to std::string).
kb::Target* bareTarget(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Object> self = info.This();
    if (self->InternalFieldCount() < 1) return nullptr;
    return static_cast<kb::Target*>(self->GetAlignedPointerFromInternalField(0));
}

double bareNumber(const v8::FunctionCallbackInfo<v8::Value>& info, int i) {
    return info[i]->NumberValue(info.GetIsolate()->GetCurrentContext()).FromMaybe(0.0);
}

void bareNew(const v8::FunctionCallbackInfo<v8::Value>& info) {
    static kb::Target target;
    info.This()->SetAlignedPointerInInternalField(0, &target);
}

void bareNone(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.Length() != 0) return;
    if (kb::Target* target = bareTarget(info)) target->none();
}

void bareOne(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.Length() != 1) return;
    if (kb::Target* target = bareTarget(info)) target->one(bareNumber(info, 0));
}

void bareFour(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.Length() != 4) return;
    kb::Target* target = bareTarget(info);
    if (target == nullptr) return;
    target->four(bareNumber(info, 0), bareNumber(info, 1), bareNumber(info, 2),
                 bareNumber(info, 3));
}

void bareText(const v8::FunctionCallbackInfo<v8::Value>& info) {
    if (info.Length() != 1) return;
    kb::Target* target = bareTarget(info);
    if (target == nullptr) return;
    v8::String::Utf8Value text(info.GetIsolate(), info[0]);
    target->text(std::string(*text, static_cast<size_t>(text.length())));
}

bool setGlobal(se::Object* global, const char* name, v8::Local<v8::FunctionTemplate> tpl) {
    v8::Local<v8::Context> context = gEngine->getContext();
    v8::Local<v8::Function> function;
    if (!tpl->GetFunction(context).ToLocal(&function)) return false;
    v8::Local<v8::String> key;
    if (!v8::String::NewFromUtf8(gEngine->getIsolate(), name).ToLocal(&key)) return false;
    return global->getHandle()->Set(context, key, function).FromMaybe(false);
}

bool registerBare(se::Object* global) {
    v8::Isolate* isolate = gEngine->getIsolate();
    v8::Local<v8::FunctionTemplate> vec3 = v8::FunctionTemplate::New(isolate, bareVec3);
    vec3->InstanceTemplate()->SetInternalFieldCount(1);
    vec3->PrototypeTemplate()->Set(isolate, "reset", v8::FunctionTemplate::New(isolate, bareReset));
    gBareTemplate = new v8::Global<v8::FunctionTemplate>(isolate, vec3);

    v8::Local<v8::FunctionTemplate> target = v8::FunctionTemplate::New(isolate, bareNew);
    target->InstanceTemplate()->SetInternalFieldCount(1);
    v8::Local<v8::ObjectTemplate> proto = target->PrototypeTemplate();
    proto->Set(isolate, "none", v8::FunctionTemplate::New(isolate, bareNone));
    proto->Set(isolate, "one", v8::FunctionTemplate::New(isolate, bareOne));
    proto->Set(isolate, "four", v8::FunctionTemplate::New(isolate, bareFour));
    proto->Set(isolate, "text", v8::FunctionTemplate::New(isolate, bareText));
    return setGlobal(global, "BareVec3", vec3) && setGlobal(global, "BareTarget", target);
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

void BM_Call(benchmark::State& state, bool ours, const char* step) {
    runLoop(state, ours ? "var o = new kb.Target();" : "var o = new BareTarget();", step);
}
BENCHMARK_CAPTURE(BM_Call, baseline, false, "o.none()")->Name("kit_noop_0_args/baseline");
BENCHMARK_CAPTURE(BM_Call, ours, true, "o.none()")->Name("kit_noop_0_args/ours");
BENCHMARK_CAPTURE(BM_Call, baseline, false, "o.one(i)")->Name("kit_noop_1_number/baseline");
BENCHMARK_CAPTURE(BM_Call, ours, true, "o.one(i)")->Name("kit_noop_1_number/ours");
BENCHMARK_CAPTURE(BM_Call, baseline, false, "o.four(i, 1.5, 2, 3)")
    ->Name("kit_noop_4_numbers/baseline");
BENCHMARK_CAPTURE(BM_Call, ours, true, "o.four(i, 1.5, 2, 3)")->Name("kit_noop_4_numbers/ours");
BENCHMARK_CAPTURE(BM_Call, baseline, false, "o.text('a short name')")
    ->Name("kit_noop_1_string/baseline");
BENCHMARK_CAPTURE(BM_Call, ours, true, "o.text('a short name')")->Name("kit_noop_1_string/ours");

void BM_Construct(benchmark::State& state, bool ours) {
    runLoop(state, "", ours ? "new jsb.Vec3(1, 2, 3)" : "new BareVec3(1, 2, 3)");
}
BENCHMARK_CAPTURE(BM_Construct, baseline, false)->Name("kit_new_vec3/baseline");
BENCHMARK_CAPTURE(BM_Construct, ours, true)->Name("kit_new_vec3/ours");

// Native pointers handed to scripts. The baseline is a bare map from native address to a weak
// handle of its wrapper: a lookup (reuse), or a new instance of a template holding the address
// entered in the map (create).
struct BareWrapper {
    v8::Global<v8::Object> handle;
};
std::unordered_map<void*, BareWrapper*>* gBareMap = nullptr;

bool bareToScript(kb::Target* native, v8::Local<v8::Value>* to) {
    v8::Isolate* isolate = gEngine->getIsolate();
    auto found = gBareMap->find(native);
    if (found != gBareMap->end()) {
        *to = found->second->handle.Get(isolate);
        return true;
    }
    v8::Local<v8::Object> object;
    v8::Local<v8::FunctionTemplate> tpl = gBareTemplate->Get(isolate);
    if (!tpl->InstanceTemplate()->NewInstance(gEngine->getContext()).ToLocal(&object)) {
        return false;
    }
    object->SetAlignedPointerInInternalField(0, native);
    auto* wrapper = new BareWrapper();
    wrapper->handle.Reset(isolate, object);
    wrapper->handle.SetWeak(
        native,
        [](const v8::WeakCallbackInfo<kb::Target>& data) {
            auto found = gBareMap->find(data.GetParameter());
            if (found == gBareMap->end()) return;
            found->second->handle.Reset();
            delete found->second;
            gBareMap->erase(found);
        },
        v8::WeakCallbackType::kParameter);
    gBareMap->emplace(native, wrapper);
    *to = object;
    return true;
}

constexpr int POINTERS = 1000;

// Every native of the set handed to a script; `keep` holds the wrappers so that every later
// round reuses them, otherwise they are dropped and collected (untimed) after each round.
void BM_Pointer(benchmark::State& state, bool ours, bool keep) {
    // Allocated one by one: wrapped addresses must be aligned as heap blocks are.
    std::vector<std::unique_ptr<kb::Target>> natives;
    for (int i = 0; i < POINTERS; ++i) natives.push_back(std::make_unique<kb::Target>());
    v8::Isolate* isolate = gEngine->getIsolate();
    v8::HandleScope outer(isolate);
    v8::Local<v8::Array> kept = v8::Array::New(isolate, POINTERS);
    v8::Local<v8::Context> context = gEngine->getContext();
    auto round = [&](bool store) {
        v8::HandleScope scope(isolate);
        for (int i = 0; i < POINTERS; ++i) {
            v8::Local<v8::Value> handle;
            if (ours) {
                se::Value value;
                kit::pointerToScript(natives[static_cast<size_t>(i)].get(), &value);
                if (store) handle = value.toObject()->getHandle();
                benchmark::DoNotOptimize(value);
            } else {
                bareToScript(natives[static_cast<size_t>(i)].get(), &handle);
                benchmark::DoNotOptimize(handle);
            }
            if (store) kept->Set(context, static_cast<uint32_t>(i), handle).Check();
        }
    };
    if (keep) round(true);
    for (auto _ : state) {
        round(false);
        if (!keep) {
            state.PauseTiming();
            gEngine->garbageCollect();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * POINTERS);
    kept.Clear();
}
BENCHMARK_CAPTURE(BM_Pointer, baseline, false, true)->Name("kit_pointer_reuse/baseline");
BENCHMARK_CAPTURE(BM_Pointer, ours, true, true)->Name("kit_pointer_reuse/ours");
BENCHMARK_CAPTURE(BM_Pointer, baseline, false, false)->Name("kit_pointer_create/baseline");
BENCHMARK_CAPTURE(BM_Pointer, ours, true, false)->Name("kit_pointer_create/ours");

// One frame: a script makes 1,000 objects and drops them; the time measured is the collection
// that follows (manual time, the making untimed).
void BM_FrameGc(benchmark::State& state, bool ours) {
    se::Object* frame = makeLoop("", ours ? "new jsb.Vec3(1, 2, 3)" : "({x: 1, y: 2, z: 3})");
    if (frame == nullptr) {
        state.SkipWithError("could not compile the frame");
        return;
    }
    const se::ValueVector args{se::Value(1000)};
    se::Value result;
    for (auto _ : state) {
        frame->call(args, nullptr, &result);
        const auto start = std::chrono::steady_clock::now();
        gEngine->garbageCollect();
        const std::chrono::duration<double> pause = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(pause.count());
    }
    frame->unroot();
    frame->decRef();
}
BENCHMARK_CAPTURE(BM_FrameGc, baseline, false)
    ->Name("kit_gc_1000_dropped/baseline")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_FrameGc, ours, true)->Name("kit_gc_1000_dropped/ours")->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_kestrel);
    gEngine->addRegisterCallback(register_all_kit_bench);
    gEngine->addRegisterCallback(registerBare);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    gBareMap = new std::unordered_map<void*, BareWrapper*>();
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The loop floor belongs to the script-call pairs only.
    ks::bench::printRatios(reporter, {{"kit_method", "kit_loop_only"},
                                      {"kit_noop", "kit_loop_only"},
                                      {"kit_new", "kit_loop_only"}});
    delete gBareTemplate;
    gBareTemplate = nullptr;
    delete gEngine;
    delete gBareMap; // after the engine: its last collection may still run the weak callbacks
    gBareMap = nullptr;
    benchmark::Shutdown();
}
