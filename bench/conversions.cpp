// Script value conversions: the wrapped and plain forms of a Vec3, an object read into a
// ks::ValueMap, and a Float32Array read into a std::vector<float> beside a plain memcpy of the
// same bytes.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/manual/jsb_conversions.h"

#include <v8.h>

#include <cstdio>
#include <cstring>
#include <memory>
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
BENCHMARK_CAPTURE(BM_Vec3, wrapped, "new Vec3(1, 2, 3)")->Name("vec3/baseline_wrapped");
BENCHMARK_CAPTURE(BM_Vec3, plain, "({x: 1, y: 2, z: 3})")->Name("vec3/ours_plain");

void BM_ObjectToValueMap(benchmark::State& state) {
    se::HandleScopeGuard scope;
    const se::Value value =
        evalValue("(function () { var o = {}; for (var i = 0; i < 100; ++i) o['key' + i] = i; "
                  "return o; })()");
    ks::ValueMap map;
    for (auto _ : state) {
        sevalue_to_native(value, &map);
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ObjectToValueMap)->Name("object100_to_value_map");

constexpr size_t FLOAT_BYTES = 64 * 1024;

template <bool OURS>
void BM_Float32ToVector(benchmark::State& state) {
    se::HandleScopeGuard scope;
    const se::Value value = evalValue("new Float32Array(16384).fill(1.5)");
    uint8_t* bytes = nullptr;
    size_t length = 0;
    value.toObject()->getTypedArrayData(&bytes, &length);
    std::vector<float> out;
    for (auto _ : state) {
        if constexpr (OURS) {
            sevalue_to_native(value, &out);
        } else {
            out.resize(length / sizeof(float)); // the floor: the same bytes, no script calls
            std::memcpy(out.data(), bytes, length);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FLOAT_BYTES));
}
BENCHMARK_TEMPLATE(BM_Float32ToVector, false)->Name("float32_64k_to_vector/baseline");
BENCHMARK_TEMPLATE(BM_Float32ToVector, true)->Name("float32_64k_to_vector/ours");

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
    // The plain form reads three properties where the wrapped form copies 12 bytes.
    const auto wrapped = reporter.timeNs.find("vec3/baseline_wrapped");
    const auto plain = reporter.timeNs.find("vec3/ours_plain");
    if (wrapped != reporter.timeNs.end() && plain != reporter.timeNs.end() &&
        wrapped->second > 0.0) {
        std::printf("vec3: plain/wrapped time = %.2fx\n", plain->second / wrapped->second);
    }
    delete gEngine;
    benchmark::Shutdown();
}
