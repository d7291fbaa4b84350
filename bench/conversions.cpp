// Script value conversions: the plain form of a Vec3 against the wrapped form, an object read
// into a ks::ValueMap, and Float32Array copies both ways (script to std::vector<float>, native
// floats to a new Float32Array) beside the same bytes moved with memcpy and the bare V8 calls, at
// a cache-resident size and at 64 MiB.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/manual/jsb_conversions.h"

#include <v8.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

se::ScriptEngine* gEngine = nullptr;
se::Class* gVec3Class = nullptr;

bool js_new_Vec3(se::State& s) {
    auto v = std::make_shared<ks::Vec3>();
    const se::ValueVector& args = s.args();
    if (args.size() == 3) *v = ks::Vec3(args[0].toFloat(), args[1].toFloat(), args[2].toFloat());
    s.thisObject()->setPrivateObject(new se::SharedPtrPrivateObject<ks::Vec3>(v));
    return true;
}
void js_new_Vec3Wrap(const v8::FunctionCallbackInfo<v8::Value>& info) {
    se::callConstructorBody(info, js_new_Vec3, nullptr, gVec3Class, "js_new_Vec3");
}

se::Value evalValue(const char* code) {
    se::Value v;
    if (!gEngine->evalString(code, 0, &v)) std::fprintf(stderr, "failed: %s\n", code);
    return v;
}

void BM_Vec3(benchmark::State& state, const char* code) {
    se::HandleScopeGuard scope;
    const se::Value value = evalValue(code);
    ks::Vec3 out;
    for (auto _ : state) {
        sevalue_to_native(value, &out);
        benchmark::DoNotOptimize(out);
    }
}
// The ratio is plain/wrapped: reading three properties against copying 12 bytes out of a wrapper.
BENCHMARK_CAPTURE(BM_Vec3, wrapped, "new Vec3(1, 2, 3)")->Name("vec3_plain_vs_wrapped/floor");
BENCHMARK_CAPTURE(BM_Vec3, plain, "({x: 1, y: 2, z: 3})")->Name("vec3_plain_vs_wrapped/ours");

void BM_ObjectToValueMap(benchmark::State& state) {
    se::HandleScopeGuard scope;
    const se::Value value = evalValue(
        "(function () { var o = {}; for (var i = 0; i < 100; ++i) o['key' + i] = i; "
        "return o; })()");
    ks::ValueMap map;
    for (auto _ : state) {
        sevalue_to_native(value, &map);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ObjectToValueMap)->Name("object100_to_value_map");

constexpr size_t SMALL_FLOAT_BYTES = 64 * 1024;        // stays in the cache
constexpr size_t LARGE_FLOAT_BYTES = 64 * 1024 * 1024; // goes to memory

// Script to native: ours reads the array through the conversion; the floor copies the same bytes
// from a pointer fetched once.
template <bool OURS>
void BM_Float32ToVector(benchmark::State& state) {
    const size_t byteLength = size_t(state.range(0));
    gEngine->garbageCollect();
    se::HandleScopeGuard scope;
    const std::string code = "new Float32Array(" + std::to_string(byteLength / 4) + ").fill(1.5)";
    const se::Value value = evalValue(code.c_str());
    uint8_t* bytes = nullptr;
    size_t length = 0;
    value.toObject()->getTypedArrayData(&bytes, &length);
    std::vector<float> out;
    for (auto _ : state) {
        if constexpr (OURS) {
            sevalue_to_native(value, &out);
        } else {
            out.resize(length / sizeof(float));
            std::memcpy(out.data(), bytes, length);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * byteLength));
}
BENCHMARK_TEMPLATE(BM_Float32ToVector, false)
    ->Name("float32_to_vector/baseline")
    ->Arg(SMALL_FLOAT_BYTES);
BENCHMARK_TEMPLATE(BM_Float32ToVector, true)
    ->Name("float32_to_vector/ours")
    ->Arg(SMALL_FLOAT_BYTES);
BENCHMARK_TEMPLATE(BM_Float32ToVector, false)
    ->Name("float32_to_vector_fresh/floor")
    ->Arg(LARGE_FLOAT_BYTES);
BENCHMARK_TEMPLATE(BM_Float32ToVector, true)
    ->Name("float32_to_vector_fresh/ours")
    ->Arg(LARGE_FLOAT_BYTES);

// Native to script: ours makes the array through se::Object; the floor is the bare V8 calls
// (a new buffer, one memcpy, a view on it).
template <bool OURS>
void BM_VectorToFloat32(benchmark::State& state) {
    const size_t byteLength = size_t(state.range(0));
    const std::vector<float> floats(byteLength / sizeof(float), 1.5F);
    v8::Isolate* isolate = gEngine->getIsolate();
    // Each side starts from a collected heap: the garbage of the run before must not be
    // collected on this one's time.
    gEngine->garbageCollect();
    for (auto _ : state) {
        v8::HandleScope scope(isolate);
        if constexpr (OURS) {
            se::Object* array = se::Object::createTypedArray(se::Object::TypedArrayType::FLOAT32,
                                                             floats.data(), byteLength);
            benchmark::DoNotOptimize(array);
            array->decRef();
        } else {
            v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, byteLength);
            std::memcpy(buffer->Data(), floats.data(), byteLength);
            v8::Local<v8::Float32Array> array =
                v8::Float32Array::New(buffer, 0, byteLength / sizeof(float));
            benchmark::DoNotOptimize(array);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * byteLength));
}
BENCHMARK_TEMPLATE(BM_VectorToFloat32, false)
    ->Name("vector_to_float32/baseline")
    ->Arg(SMALL_FLOAT_BYTES);
BENCHMARK_TEMPLATE(BM_VectorToFloat32, true)
    ->Name("vector_to_float32/ours")
    ->Arg(SMALL_FLOAT_BYTES);
BENCHMARK_TEMPLATE(BM_VectorToFloat32, false)
    ->Name("vector_to_float32_fresh/floor")
    ->Arg(LARGE_FLOAT_BYTES);
BENCHMARK_TEMPLATE(BM_VectorToFloat32, true)
    ->Name("vector_to_float32_fresh/ours")
    ->Arg(LARGE_FLOAT_BYTES);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback([](se::Object* global) {
        gVec3Class = se::Class::create("Vec3", global, nullptr, js_new_Vec3Wrap);
        if (gVec3Class == nullptr || !gVec3Class->install()) return false;
        se::ClassTypeRegistry::add<ks::Vec3>(gVec3Class);
        return true;
    });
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
