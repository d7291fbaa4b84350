// The geometry and light-probe bindings against the same native calls in the same run: a
// Delaunay build over 1000 probes, one probe-weights query, and Spline.getPoints(1000) in each
// spline mode. The script side pays the argument conversions and the result objects.

#include "bench/RatioReporter.h"
#include "kestrel/bindings/auto/jsb_geometry_auto.h"
#include "kestrel/bindings/auto/jsb_gi_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/Spline.h"
#include "kestrel/scene/light-probes/LightProbe.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Times each operation twice, once straight in C++ and once as a script function called through
// the bindings, and hands the named pairs to the ratio runner. The script side writes the same
// cloud() or knots() data into a source string, evaluates it into a function and passes that to
// callScript, whose timed loop holds only the calls. main starts the engine and stores it in
// gEngine first, because the script helpers reach it through that pointer.
se::ScriptEngine* gEngine = nullptr;

constexpr int PROBES = 1000;

// The generator is seeded with the same constant on each call, so the native and the script
// benchmarks get the same 1000 points.
std::vector<ks::Vec3> cloud() {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-50.0F, 50.0F);
    std::vector<ks::Vec3> points;
    for (int i = 0; i < PROBES; ++i) points.emplace_back(coord(rng), coord(rng), coord(rng));
    return points;
}

// The same probes as a script array (made once, outside the timing).
std::string scriptCloud() {
    std::string code = "[";
    for (const ks::Vec3& p : cloud()) {
        // The fixed text takes 28 characters and a float in %.9g at most 15, as in
        // -1.23456789e-05, so an entry needs at most 28 + 45 + 1 = 74 bytes. Nine significant
        // digits let a float read back as the same value.
        char entry[96];
        std::snprintf(entry, sizeof entry, "{position: {x: %.9g, y: %.9g, z: %.9g}},", p.x, p.y,
                      p.z);
        code += entry;
    }
    // The comma after the last entry may stay: a script array literal ignores one trailing comma,
    // so [a,b,] has length 2.
    return code + "]";
}

// A script function, rooted for the whole run.
se::Object* scriptFunction(const std::string& code) {
    se::Value value;
    // A script that fails or yields no object gives null, which callScript reports as a skipped
    // benchmark.
    if (!gEngine->evalString(code.c_str(), 0, &value) || !value.isObject()) return nullptr;
    se::Object* function = value.toObject();
    function->root();
    function->incRef();
    return function;
}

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
    // Results dropped by the loop are collected after the timing, not during the next benchmark.
    gEngine->garbageCollect();
}

void BM_BuildNative(benchmark::State& state) {
    std::vector<ks::gi::Vertex> probes;
    for (const ks::Vec3& p : cloud()) probes.emplace_back(p);
    for (auto _ : state) {
        ks::gi::Delaunay delaunay(probes);
        benchmark::DoNotOptimize(delaunay.build());
    }
}
BENCHMARK(BM_BuildNative)->Name("delaunay_build_1000/baseline")->Unit(benchmark::kMillisecond);

void BM_BuildScript(benchmark::State& state) {
    // The outer function runs once, at evaluation, and keeps d in its closure. The loop calls the
    // inner function it returns, so parsing the 1000 probe literals is not timed.
    callScript(state, scriptFunction("(function () { var d = new jsb.Delaunay(" + scriptCloud() +
                                     "); return function () { return d.build(); }; })()"));
}
BENCHMARK(BM_BuildScript)->Name("delaunay_build_1000/ours")->Unit(benchmark::kMillisecond);

void BM_WeightsNative(benchmark::State& state) {
    ks::IntrusivePtr<ks::gi::LightProbesData> data(new ks::gi::LightProbesData());
    data->updateProbes(cloud());
    data->updateTetrahedrons();
    const ks::Vec3 position(3.0F, -7.0F, 11.0F);
    for (auto _ : state) {
        ks::Vec4 weights;
        benchmark::DoNotOptimize(data->getInterpolationWeights(position, 0, weights));
        benchmark::DoNotOptimize(weights);
    }
}
BENCHMARK(BM_WeightsNative)->Name("probe_weights/baseline");

void BM_WeightsScript(benchmark::State& state) {
    // p and w are made once and reused by each call; p is the same point as position in
    // BM_WeightsNative.
    callScript(state,
               scriptFunction("(function () { var probes = " + scriptCloud() +
                              "; var data = new jsb.LightProbesData(); data.probes = probes;"
                              " data.updateTetrahedrons(); var w = {x: 0, y: 0, z: 0, w: 0};"
                              " var p = {x: 3, y: -7, z: 11};"
                              " return function () { return data.getInterpolationWeights(p, 0, "
                              "w); }; })()"));
}
BENCHMARK(BM_WeightsScript)->Name("probe_weights/ours");

std::vector<ks::Vec3> knots() {
    std::vector<ks::Vec3> list;
    // Knot 7, for example, is (7, 7 % 3, 7 % 5) = (7, 1, 2).
    for (int i = 0; i < 16; ++i) list.emplace_back(float(i), float(i % 3), float(i % 5));
    return list;
}

void BM_PointsNative(benchmark::State& state) {
    const ks::geometry::Spline spline(static_cast<ks::geometry::SplineMode>(state.range(0)),
                                      knots());
    for (auto _ : state) benchmark::DoNotOptimize(spline.getPoints(1000));
}

void BM_PointsScript(benchmark::State& state) {
    std::string list = "[";
    for (const ks::Vec3& k : knots()) {
        // std::to_string writes six decimals, which is exact for these small whole numbers: 7
        // becomes 7.000000.
        list += "{x: " + std::to_string(k.x) + ", y: " + std::to_string(k.y) +
                ", z: " + std::to_string(k.z) + "},";
    }
    list += "]";
    callScript(state, scriptFunction("(function () { var s = new ns.Spline(" +
                                     std::to_string(state.range(0)) + ", " + list +
                                     "); return function () { return s.getPoints(1000); }; })()"));
}
BENCHMARK(BM_PointsNative)->Name("spline_points_1000/baseline")->DenseRange(0, 2);
BENCHMARK(BM_PointsScript)->Name("spline_points_1000/ours")->DenseRange(0, 2);

} // namespace

int main(int argc, char** argv) {
    gEngine = new se::ScriptEngine();
    // The scripts use the jsb and ns names, so the registrations are added before the engine
    // starts.
    gEngine->addRegisterCallback(register_all_kestrel);
    gEngine->addRegisterCallback(register_all_geometry);
    gEngine->addRegisterCallback(register_all_gi);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    const int result = ks::bench::runWithRatios(argc, argv);
    delete gEngine;
    return result;
}
