// The 2D bindings: one frame of draw-info updates for 1,000 quads made from script through the
// draw infos' shared 28-byte blocks (baseline) against through their properties (ours); and the
// batcher's list of 100 mesh buffers handed over from script (ours) against the native call with
// the same list (baseline).
#include "kestrel/bindings/auto/jsb_2d_auto.h"
#include "kestrel/bindings/jswrapper/SeApi.h"
#include "kestrel/gfx/base/GFXBuffer.h"
#include "kestrel/gfx/base/GFXInputAssembler.h"
#include "kestrel/render-2d/Batcher2d.h"
#include "kestrel/render-2d/UIMeshBuffer.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times 2D calls made from script by compiling a script function once and calling it in the timed
// loop. makeFunction runs the setup text and returns a held function; runFunction calls it, counts
// the items and lets it go. The quad benchmark compares two such functions, while the mesh buffer
// benchmark has a purely native counterpart. The script benchmarks need the engine that main
// starts before any benchmark runs and deletes after the last.
se::ScriptEngine* gEngine = nullptr;

// A script function of no arguments, held for the benchmark.
se::Object* makeFunction(const std::string& setup, const std::string& body) {
    // The outer function runs the setup once and returns the inner one, whose closure keeps the
    // setup's variables alive without making them global. Calling the result therefore runs the
    // body alone.
    const std::string code =
        "(function () { " + setup + " return function () { " + body + " }; })()";
    se::Value function;
    if (!gEngine->evalString(code.c_str(), 0, &function) || !function.isObject()) return nullptr;
    se::Object* object = function.toObject();
    // The local Value goes away on return, so the object is given a reference and rooted against
    // collection. The caller must undo both, as runFunction does.
    object->incRef();
    object->root();
    return object;
}

void runFunction(benchmark::State& state, const std::string& setup, const std::string& body,
                 int items) {
    se::Object* function = makeFunction(setup, body);
    if (function == nullptr) {
        state.SkipWithError("could not compile the script");
        return;
    }
    se::Value result;
    for (auto _ : state) {
        function->call({}, nullptr, &result);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * items);
    function->unroot();
    function->decRef();
    // Collects what the closure held, so 1,000 draw infos do not linger into the next benchmark.
    gEngine->garbageCollect();
}

// Each quad gets a byte view and a 32-bit word view, both made here so that creating them is not
// timed.
const char* const QUADS =
    "var infos = []; for (var k = 0; k < 1000; ++k) infos.push(new n2d.RenderDrawInfo());"
    "var bytes = infos.map(function (d) { return new Uint8Array(d.getAttrSharedBufferForJS()); });"
    "var words = infos.map(function (d) { return new Uint32Array(d.getAttrSharedBufferForJS()); "
    "});";

void BM_QuadFrame(benchmark::State& state, bool properties) {
    // Both bodies write the same five values. In the shared block, the words 4, 5 and 6 start at
    // bytes 16, 20 and 24, so the last write ends exactly at byte 28. The hash runs from 1 to
    // 1000.
    runFunction(state, QUADS,
                properties ? "for (var q = 0; q < 1000; ++q) { var d = infos[q]; "
                             "d.vertDirty = true; d.stride = 9; d.vbCount = 4; d.ibCount = 6; "
                             "d.dataHash = q + 1; } return 0;"
                           : "for (var q = 0; q < 1000; ++q) { var b = bytes[q], w = words[q]; "
                             "b[1] = 1; b[3] = 9; w[4] = 4; w[5] = 6; w[6] = q + 1; } return 0;",
                1000);
}
BENCHMARK_CAPTURE(BM_QuadFrame, baseline, false)->Name("render2d_quad_frame_1000/baseline");
BENCHMARK_CAPTURE(BM_QuadFrame, ours, true)->Name("render2d_quad_frame_1000/ours");

const char* const MESH_BUFFERS =
    "var batcher = new n2d.Batcher2d(); var meshes = [];"
    "for (var k = 0; k < 100; ++k) meshes.push(new n2d.UIMeshBuffer());";

void BM_SyncScript(benchmark::State& state) {
    runFunction(state, MESH_BUFFERS, "batcher.syncMeshBuffersToNative(0, meshes); return 0;", 100);
}
BENCHMARK(BM_SyncScript)->Name("render2d_sync_100_mesh_buffers/ours");

void BM_SyncNative(benchmark::State& state) {
    std::vector<std::unique_ptr<ks::UIMeshBuffer>> meshes;
    std::vector<ks::UIMeshBuffer*> list;
    for (int k = 0; k < 100; ++k) {
        // meshes owns the buffers and list only borrows them. Growing meshes moves the owners, not
        // the buffers, so the pointers stay valid.
        list.push_back(meshes.emplace_back(std::make_unique<ks::UIMeshBuffer>()).get());
    }
    // Declared after meshes, so it is destroyed before the buffers it was handed.
    ks::Batcher2d batcher(nullptr);
    for (auto _ : state) {
        batcher.syncMeshBuffersToNative(0, list); // a copy, as the binding makes its list
        // Index 99 is the last of the 100, so the lookup reaches the end of the list.
        benchmark::DoNotOptimize(batcher.findMeshBuffer(0, 99));
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_SyncNative)->Name("render2d_sync_100_mesh_buffers/baseline");

} // namespace

int main(int argc, char** argv) {
    gEngine = new se::ScriptEngine();
    gEngine->addRegisterCallback(register_all_2d);
    if (!gEngine->start()) {
        std::fprintf(stderr, "the script engine did not start\n");
        return 1;
    }
    // The result is kept so that the engine can be deleted after the benchmarks and before main
    // returns.
    const int result = ks::bench::runWithRatios(argc, argv);
    delete gEngine;
    return result;
}
