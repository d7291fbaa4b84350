// Native calls from script through our callback adapter beside a bare V8 callback doing the same
// work, property access through the key cache, and native-object map lookups. The script loop
// around the calls is measured on its own and taken off both sides of the call ratios.
#include "kestrel/bindings/jswrapper/SeApi.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <v8.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int CALLS_PER_ITERATION = 1000;

se::ScriptEngine* gEngine = nullptr;

// The same work on both sides: sum the numeric arguments and return the sum.
bool sumBody(se::State& s) {
    double sum = 0.0;
    for (const se::Value& v : s.args()) sum += v.toDouble();
    s.rval().setDouble(sum);
    return true;
}

void oursSum(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, sumBody, "js_bench_sum");
}

// V8 opens a handle scope around every callback: a bare one needs no scope of its own.
void bareSum(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
    double sum = 0.0;
    for (int i = 0; i < info.Length(); ++i) sum += info[i]->NumberValue(context).FromMaybe(0.0);
    info.GetReturnValue().Set(sum);
}

// A string argument read whole on both sides: one UTF-8 conversion into a std::string.
bool lengthBody(se::State& s) {
    s.rval().setDouble(double(s.args().empty() ? 0 : s.args()[0].toString().size()));
    return true;
}

void oursLength(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callFunctionBody(info, lengthBody, "js_bench_length");
}

void bareLength(const v8::FunctionCallbackInfo<v8::Value>& info) {
    v8::Isolate* isolate = info.GetIsolate();
    if (info.Length() < 1 || !info[0]->IsString()) return;
    v8::Local<v8::String> text = info[0].As<v8::String>();
    std::string bytes(size_t(text->Utf8Length(isolate)), '\0');
    text->WriteUtf8(isolate, bytes.data(), int(bytes.size()), nullptr,
                    v8::String::NO_NULL_TERMINATION);
    info.GetReturnValue().Set(double(bytes.size()));
}

std::string argumentList(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(i + 1);
    return list;
}

// A script loop of CALLS_PER_ITERATION calls of the named native function with count arguments;
// without a function, the same loop adding a constant instead of a call.
se::Object* makeLoop(const char* function, int count) {
    const std::string name =
        std::string("loop_") + (function ? function : "none") + "_" + std::to_string(count);
    const std::string step =
        function ? std::string(function) + "(" + argumentList(count) + ")" : std::string("1");
    const std::string code = "function " + name +
                             "(n) { var r = 0; for (var i = 0; i < n; ++i) r += " + step +
                             "; return r; } " + name;
    se::Value loop;
    if (!gEngine->evalString(code.c_str(), 0, &loop) || !loop.isObject()) return nullptr;
    se::Object* object = loop.toObject();
    object->incRef();
    object->root();
    return object;
}

// OURS: -1 runs the loop without a call, 0 the bare callback, 1 ours.
template <int OURS, int ARGS>
void BM_Call(benchmark::State& state) {
    se::Object* loop = makeLoop(OURS < 0 ? nullptr : OURS ? "oursSum" : "bareSum", ARGS);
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
}
BENCHMARK_TEMPLATE(BM_Call, -1, 0)->Name("call_loop_only");
BENCHMARK_TEMPLATE(BM_Call, 0, 0)->Name("call_0_args/baseline");
BENCHMARK_TEMPLATE(BM_Call, 1, 0)->Name("call_0_args/ours");
BENCHMARK_TEMPLATE(BM_Call, 0, 3)->Name("call_3_args/baseline");
BENCHMARK_TEMPLATE(BM_Call, 1, 3)->Name("call_3_args/ours");
BENCHMARK_TEMPLATE(BM_Call, 0, 10)->Name("call_10_args/baseline");
BENCHMARK_TEMPLATE(BM_Call, 1, 10)->Name("call_10_args/ours");

// 100 calls with a 1 MiB string argument (ASCII but for its last character).
template <bool OURS>
void BM_StringArgument(benchmark::State& state) {
    const std::string name = OURS ? "oursLength" : "bareLength";
    const std::string code =
        "(function () { var text = 'x'.repeat(1 << 20) + '\\u00e9';"
        " return function (n) { var r = 0; for (var i = 0; i < n; ++i) r += " +
        name + "(text); return r; }; })()";
    se::Value loop;
    if (!gEngine->evalString(code.c_str(), 0, &loop) || !loop.isObject()) {
        state.SkipWithError("could not compile the loop");
        return;
    }
    const se::ValueVector args{se::Value(100)};
    se::Value result;
    for (auto _ : state) {
        loop.toObject()->call(args, nullptr, &result);
        if (result.toDouble() != 100.0 * ((1 << 20) + 2)) state.SkipWithError("wrong length");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 100 * ((1 << 20) + 1));
}
BENCHMARK_TEMPLATE(BM_StringArgument, false)
    ->Name("string_argument_1mib/baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StringArgument, true)
    ->Name("string_argument_1mib/ours")
    ->Unit(benchmark::kMillisecond);

// Property access: raw V8 with a persistent key as the floor, ours through the key cache and its
// own handle scope. A read checks that the property exists before reading it, on both sides.
template <bool OURS, bool WRITE>
void BM_Property(benchmark::State& state) {
    se::Object* object = se::Object::createPlainObject();
    object->root();
    object->setProperty("position", se::Value(1));
    v8::Isolate* isolate = gEngine->getIsolate();
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = gEngine->getContext();
    v8::Local<v8::String> key =
        v8::String::NewFromUtf8(isolate, "position", v8::NewStringType::kInternalized)
            .ToLocalChecked();
    v8::Global<v8::String> persistentKey(isolate, key);
    v8::Local<v8::Object> handle = object->getHandle();
    se::Value value;
    double n = 0.0;
    for (auto _ : state) {
        v8::HandleScope inner(isolate);
        n += 1.0;
        if constexpr (OURS) {
            if constexpr (WRITE) {
                value.setDouble(n);
                object->setProperty("position", value);
            } else {
                object->getProperty("position", &value, true);
                benchmark::DoNotOptimize(value.toDouble());
            }
        } else {
            v8::Local<v8::String> k = v8::Local<v8::String>::New(isolate, persistentKey);
            if constexpr (WRITE) {
                benchmark::DoNotOptimize(handle->Set(context, k, v8::Number::New(isolate, n)));
            } else {
                // The same steps as ours: an absent property is told from an undefined one.
                v8::Local<v8::Value> v;
                if (handle->Has(context, k).FromMaybe(false) &&
                    handle->Get(context, k).ToLocal(&v)) {
                    benchmark::DoNotOptimize(v->NumberValue(context).FromMaybe(0.0));
                }
            }
        }
    }
    object->unroot();
    object->decRef();
}
BENCHMARK_TEMPLATE(BM_Property, false, false)->Name("getProperty/baseline");
BENCHMARK_TEMPLATE(BM_Property, true, false)->Name("getProperty/ours");
BENCHMARK_TEMPLATE(BM_Property, false, true)->Name("setProperty/baseline");
BENCHMARK_TEMPLATE(BM_Property, true, true)->Name("setProperty/ours");

void BM_NativeObjectMapLookup(benchmark::State& state) {
    const size_t entries = static_cast<size_t>(state.range(0));
    std::vector<std::unique_ptr<int>> natives;
    for (size_t i = 0; i < entries; ++i) {
        natives.push_back(std::make_unique<int>(0));
        se::NativeObjectMap::emplace(natives.back().get(),
                                     reinterpret_cast<se::Object*>(natives.back().get()));
    }
    size_t i = 0;
    for (auto _ : state) {
        auto it = se::NativeObjectMap::instance()->find(natives[i].get());
        benchmark::DoNotOptimize(it);
        if (++i == entries) i = 0;
    }
    for (const auto& native : natives) se::NativeObjectMap::erase(native.get());
}
BENCHMARK(BM_NativeObjectMapLookup)->Name("nativeObjectMap/find")->Arg(1000)->Arg(100000);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback([](se::Object* global) {
        return global->defineFunction("oursSum", oursSum) &&
               global->defineFunction("bareSum", bareSum) &&
               global->defineFunction("oursLength", oursLength) &&
               global->defineFunction("bareLength", bareLength);
    });
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double loopNs = reporter.find("call_loop_only");
    if (loopNs > 0.0) {
        std::printf("call_loop_only: %.1f ns per loop step, taken off the call ratios\n",
                    loopNs / CALLS_PER_ITERATION);
    }
    ks::bench::printRatios(reporter, {{"call_", "call_loop_only"}});
    delete gEngine;
    benchmark::Shutdown();
}
