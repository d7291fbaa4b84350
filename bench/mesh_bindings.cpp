// The mesh members games call when they build or read meshes, through the generated asset
// bindings from a script, each beside the same native call in the same run: readAttribute and
// copyAttribute of a 65 536-vertex position stream, MeshUtils.createMesh from a 10 000-vertex
// geometry, and the registration of the asset module against the engine-core module (per class,
// measured at every restart of the script engine).

#include "bench/RatioReporter.h"
#include "kestrel/3d/misc/MeshUtils.h"
#include "kestrel/assets/Mesh.h"
#include "kestrel/bindings/auto/jsb_assets_auto.h"
#include "kestrel/bindings/auto/jsb_gfx_auto.h"
#include "kestrel/bindings/auto/jsb_kestrel_auto.h"
#include "kestrel/bindings/auto/jsb_scene_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/root/Root.h"
#include "tests/support/render/SystemWindows.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Measures what the script bindings add to native mesh calls, and what registering the asset
// classes costs. Each mesh benchmark is one function with a flag that picks the script or the
// native path, so both rows share setup and loop. main starts the script engine and makeMesh
// creates the script globals before anything runs, because the benchmarks look those globals up by
// name. The registration rows restart the engine and pass their timing and class count through
// file-level variables.
constexpr uint32_t VERTICES = 65536;
constexpr uint32_t GEOMETRY_VERTICES = 10000;

se::ScriptEngine* gEngine = nullptr;

// Evaluates code that must yield a function. The callers wrap theirs in parentheses, which makes
// it an expression whose value is the function. Anything else aborts, since no row could be
// measured without it.
se::Value compile(const char* code) {
    se::Value function;
    if (!gEngine->evalString(code, 0, &function) || !function.isObject()) {
        std::fprintf(stderr, "could not compile %s\n", code);
        std::abort();
    }
    return function;
}

void callScript(se::Value& function) {
    se::Value result;
    function.toObject()->call({}, nullptr, &result);
}

// Returns the native object behind the script's benchMesh, so both paths work on the same mesh.
// The pointer is not owned here; the script global keeps the mesh alive.
ks::Mesh* scriptMesh() {
    se::Value value;
    gEngine->getGlobalObject()->getProperty("benchMesh", &value);
    return value.toObject()->findTypedPrivateData<ks::Mesh>();
}

// A script mesh of one primitive whose single bundle holds VERTICES positions (RGB32F).
void makeMesh() {
    // The script repeats 65536 and 10000 as literals because it cannot see the C++ constants.
    // Changing VERTICES or GEOMETRY_VERTICES means changing this text too, or the two paths would
    // do different amounts of work.
    const char* code =
        "var benchMesh = new jsb.Mesh(); benchMesh.reset({struct: {vertexBundles: [{view: "
        "{offset: 0, length: 65536 * 12, count: 65536, stride: 12}, attributes: [{name: "
        "'a_position', format: 32}]}], primitives: [{vertexBundelIndices: [0]}]}, data: new "
        "Uint8Array(65536 * 12)}); var benchTarget = new ArrayBuffer(65536 * 16);"
        "var benchPositions = []; for (let i = 0; i < 10000 * 3; ++i) benchPositions.push(i % 7);"
        "var benchGeometry = {positions: benchPositions};";
    if (!gEngine->evalString(code)) {
        std::fprintf(stderr, "the bench mesh was not made\n");
        std::abort();
    }
}

void BM_ReadAttribute(benchmark::State& state, bool script) {
    // Compiled once before the loop, so the script row times calls and not parsing.
    se::Value read = compile("(function () { return benchMesh.readAttribute(0, 'a_position'); })");
    ks::Mesh* mesh = scriptMesh();
    for (auto _ : state) {
        if (script) {
            callScript(read);
        } else {
            ks::TypedArray values = mesh->readAttribute(0, "a_position");
            benchmark::DoNotOptimize(values);
        }
    }
    state.SetItemsProcessed(state.iterations() * VERTICES);
}

void BM_CopyAttribute(benchmark::State& state, bool script) {
    se::Value copy = compile(
        "(function () { return benchMesh.copyAttribute(0, 'a_position', benchTarget, 16, 0); })");
    ks::Mesh* mesh = scriptMesh();
    // Matches benchTarget in the script: 65,536 vertices at 16 bytes, 1,048,576 bytes each.
    ks::IntrusivePtr<ks::ArrayBuffer> target(new ks::ArrayBuffer(VERTICES * 16));
    for (auto _ : state) {
        if (script) {
            callScript(copy);
        } else {
            benchmark::DoNotOptimize(mesh->copyAttribute(0, "a_position", target.get(), 16, 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * VERTICES);
}

void BM_CreateMesh(benchmark::State& state, bool script) {
    se::Value create = compile("(function () { return jsb.MeshUtils.createMesh(benchGeometry); })");
    ks::IGeometry geometry;
    for (uint32_t i = 0; i < GEOMETRY_VERTICES * 3; ++i) {
        // The same values as benchPositions: element 9 is 2 in both.
        geometry.positions.push_back(static_cast<float>(i % 7));
    }
    for (auto _ : state) {
        if (script) {
            callScript(create);
        } else {
            // The smart pointer drops the mesh at the end of each round, so its release is timed
            // as well.
            ks::IntrusivePtr<ks::Mesh> mesh(ks::MeshUtils::createMesh(geometry));
            benchmark::DoNotOptimize(mesh.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * GEOMETRY_VERTICES);
}

// Registration at a script-engine restart: only the register callback is timed; one item is
// one class it registered.
bool (*gTimed)(se::Object*) = nullptr;
double gSeconds = 0;
size_t gClasses = 0;

// Wraps the function in gTimed, since a register callback is given only the global object and can
// carry no other argument. The class count is the growth of the registry across the call, so
// classes registered earlier do not count.
bool timedRegister(se::Object* global) {
    const size_t before = se::ClassTypeRegistry::size();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = gTimed(global);
    gSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gClasses = se::ClassTypeRegistry::size() - before;
    return ok;
}

void BM_Register(benchmark::State& state, bool assets) {
    gTimed = assets ? register_all_assets : register_all_kestrel;
    size_t classes = 0;
    for (auto _ : state) {
        // Cleaning up ends the script state made by makeMesh, so a row that needs benchMesh cannot
        // run after this one. The callbacks are added again in each round before start(), which
        // runs them.
        gEngine->cleanup();
        se::ClassTypeRegistry::clear(); // as the module registration does at every clean-up
        if (assets) {
            // The asset module gets the other three modules registered ahead of it. They go in
            // directly and not through timedRegister, so neither their time nor their classes
            // enter the result.
            gEngine->addRegisterCallback(register_all_kestrel);
            gEngine->addRegisterCallback(register_all_gfx);
            gEngine->addRegisterCallback(register_all_scene);
        }
        gEngine->addRegisterCallback(timedRegister);
        if (!gEngine->start()) state.SkipWithError("the script engine did not start");
        // Reports only the time of the callback; the clean-up and the rest of the start are left
        // out. This takes effect through UseManualTime on the two registrations.
        state.SetIterationTime(gSeconds);
        // Summed over the rounds to give items: three restarts with 50 classes each would be 150.
        // The counter below shows the last restart alone.
        classes += gClasses;
    }
    state.SetItemsProcessed(static_cast<int64_t>(classes));
    state.counters["classes"] = static_cast<double>(gClasses);
}

BENCHMARK_CAPTURE(BM_ReadAttribute, native, false)->Name("readAttribute_65536/baseline");
BENCHMARK_CAPTURE(BM_ReadAttribute, script, true)->Name("readAttribute_65536/ours");
BENCHMARK_CAPTURE(BM_CopyAttribute, native, false)->Name("copyAttribute_65536/baseline");
BENCHMARK_CAPTURE(BM_CopyAttribute, script, true)->Name("copyAttribute_65536/ours");
BENCHMARK_CAPTURE(BM_CreateMesh, native, false)->Name("createMesh_10000/baseline");
BENCHMARK_CAPTURE(BM_CreateMesh, script, true)->Name("createMesh_10000/ours");
// Last: each iteration restarts the script engine.
BENCHMARK_CAPTURE(BM_Register, kestrel, false)
    ->Name("register_all_per_class_restart/baseline")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Register, assets, true)
    ->Name("register_all_per_class_restart/ours")
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    kstest::mainSystemWindow(1280.0F, 720.0F);
    int status = 0;
    {
        gEngine = new se::ScriptEngine();
        for (auto* registerAll :
             {register_all_kestrel, register_all_gfx, register_all_scene, register_all_assets}) {
            gEngine->addRegisterCallback(registerAll);
        }
        if (!gEngine->start()) {
            std::fprintf(stderr, "the script engine did not start\n");
            return 1;
        }
        // Needs the started engine with its classes registered, as the script calls jsb.Mesh.
        makeMesh();
        status = ks::bench::runWithRatios(argc, argv);
        // The engine is cleaned up and deleted before the device is destroyed, so script objects
        // are let go while the device still exists.
        gEngine->cleanup();
        delete gEngine;
        gEngine = nullptr;
    }
    device->destroy();
    return status;
}
