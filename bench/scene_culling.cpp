// Culling a camera's scene: sceneCulling over 10k spread models finding the bounded ones with
// the octree (ours) against the linear walk that tests every model's bounds (baseline), also
// paired iteration by iteration on one scene.

#include "bench/RatioReporter.h"
#include "bench/SceneSetup.h"
#include "kestrel/renderer/pipeline/common/SceneCulling.h"

#include <benchmark/benchmark.h>

namespace {

using ks::bench::CullingWorld;

constexpr int MODELS = 10000;
constexpr uint32_t SEED = 11;

// ours = the scene data's octree enabled, baseline = the same scene without it.
void BM_SceneCulling(benchmark::State& state, bool octree) {
    CullingWorld world(MODELS, SEED);
    world.setOctreeEnabled(octree);
    for (auto _ : state) {
        ks::pipeline::sceneCulling(world.classic->getPipelineSceneData(), world.camera);
        benchmark::DoNotOptimize(world.sceneData->getRenderObjects().data());
    }
    state.counters["visible"] = static_cast<double>(world.sceneData->getRenderObjects().size());
}
// Both sides on one scene: the scene data's octree is switched on for ours and off for the
// linear walk.
void BM_SceneCullingPaired(benchmark::State& state) {
    CullingWorld world(MODELS, SEED);
    world.setOctreeEnabled(true);
    ks::bench::runPaired(state, [&](bool ours) {
        world.octree->setEnabled(ours);
        return ks::bench::secondsOf([&] {
            ks::pipeline::sceneCulling(world.classic->getPipelineSceneData(), world.camera);
            benchmark::DoNotOptimize(world.sceneData->getRenderObjects().data());
        });
    });
    state.counters["visible"] = static_cast<double>(world.sceneData->getRenderObjects().size());
}
BENCHMARK(BM_SceneCullingPaired)->Name("scene_culling_10k_paired");

BENCHMARK_CAPTURE(BM_SceneCulling, baseline, false)->Name("scene_culling_10k/baseline");
BENCHMARK_CAPTURE(BM_SceneCulling, ours, true)->Name("scene_culling_10k/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
