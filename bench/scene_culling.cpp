// Culling a camera's scene: sceneCulling over 10k spread models finding the bounded ones with
// the octree (ours) against the linear walk that tests every model's bounds (baseline), also
// paired iteration by iteration on one scene.

#include "bench/RatioReporter.h"
#include "kestrel/core/Root.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/PipelineSceneData.h"
#include "kestrel/renderer/pipeline/RenderPipeline.h"
#include "kestrel/renderer/pipeline/SceneCulling.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Octree.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/RenderWindow.h"
#include "tests/support/render/SystemWindows.h"
#include "tests/support/render/TestPipeline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

using ks::IntrusivePtr;

// Unit models spread over the default world box, enabled and seen through their flags.
std::vector<IntrusivePtr<ks::scene::Model>> spreadModels(int count) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-1000.0F, 1000.0F);
    std::vector<IntrusivePtr<ks::scene::Model>> models;
    models.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        IntrusivePtr<ks::scene::Model> model = new ks::scene::Model();
        model->setEnabled(true);
        model->setVisFlags(0xFFFFFFFFU);
        model->setWorldBounds(
            new ks::geometry::AABB(place(random), place(random), place(random), 0.5F, 0.5F, 0.5F));
        models.push_back(model);
    }
    return models;
}

// ours = the scene data's octree enabled, baseline = the same scene without it.
void BM_SceneCulling(benchmark::State& state, bool octree) {
    ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    {
        kstest::mainSystemWindow(1280.0F, 720.0F);
        ks::Root root(device.get());
        root._initialize();
        root.setRenderPipeline(new kstest::TestPipeline());
        ks::pipeline::RenderPipeline* pipeline = root.getClassicPipeline();
        ks::pipeline::PipelineSceneData* sceneData = pipeline->getPipelineSceneData();
        if (octree) {
            ks::scene::OctreeInfo info;
            info.setEnabled(true);
            sceneData->getOctree()->initialize(info);
        }

        IntrusivePtr<ks::scene::RenderScene> scene = new ks::scene::RenderScene();
        scene->initialize({"bench"});
        scene->activate();
        const auto models = spreadModels(10000);
        for (const auto& model : models) scene->addModel(model);

        IntrusivePtr<ks::Node> eye = new ks::Node("eye");
        eye->setPosition(0.0F, 0.0F, 50.0F);
        IntrusivePtr<ks::scene::Camera> camera = root.createCamera();
        ks::scene::ICameraInfo info;
        info.node = eye;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        info.window = root.getMainWindow();
        camera->initialize(info);
        camera->update(true);
        camera->attachToScene(scene);

        for (auto _ : state) {
            ks::pipeline::sceneCulling(pipeline, camera);
            benchmark::DoNotOptimize(sceneData->getRenderObjects().data());
        }
        state.counters["visible"] = static_cast<double>(sceneData->getRenderObjects().size());
        camera->destroy();
        scene->destroy();
    }
    device->destroy();
}
// Both sides on one scene in one run, an iteration of each back to back (in turns, which one
// goes first): the scene data's octree is switched on for ours and off for the linear walk. The
// counters give the median, first and third quartile of the iterations' ratios.
void BM_SceneCullingPaired(benchmark::State& state) {
    ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    {
        kstest::mainSystemWindow(1280.0F, 720.0F);
        ks::Root root(device.get());
        root._initialize();
        root.setRenderPipeline(new kstest::TestPipeline());
        ks::pipeline::RenderPipeline* pipeline = root.getClassicPipeline();
        ks::pipeline::PipelineSceneData* sceneData = pipeline->getPipelineSceneData();
        ks::scene::Octree* octree = sceneData->getOctree();
        ks::scene::OctreeInfo info;
        info.setEnabled(true);
        octree->initialize(info);

        IntrusivePtr<ks::scene::RenderScene> scene = new ks::scene::RenderScene();
        scene->initialize({"bench"});
        scene->activate();
        const auto models = spreadModels(10000);
        for (const auto& model : models) scene->addModel(model);

        IntrusivePtr<ks::Node> eye = new ks::Node("eye");
        eye->setPosition(0.0F, 0.0F, 50.0F);
        IntrusivePtr<ks::scene::Camera> camera = root.createCamera();
        ks::scene::ICameraInfo cameraInfo;
        cameraInfo.node = eye;
        cameraInfo.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        cameraInfo.window = root.getMainWindow();
        camera->initialize(cameraInfo);
        camera->update(true);
        camera->attachToScene(scene);

        using Clock = std::chrono::steady_clock;
        const auto timed = [&](bool ours) {
            octree->setEnabled(ours);
            const Clock::time_point start = Clock::now();
            ks::pipeline::sceneCulling(pipeline, camera);
            benchmark::DoNotOptimize(sceneData->getRenderObjects().data());
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        std::vector<double> ratios;
        for (auto _ : state) {
            const bool oursFirst = ratios.size() % 2 == 0;
            const double first = timed(oursFirst);
            const double second = timed(!oursFirst);
            ratios.push_back(oursFirst ? first / second : second / first);
        }
        std::sort(ratios.begin(), ratios.end());
        const auto at = [&](double q) { return ratios[size_t(q * double(ratios.size() - 1))]; };
        if (!ratios.empty()) {
            state.counters["ratio_median"] = at(0.5);
            state.counters["ratio_q1"] = at(0.25);
            state.counters["ratio_q3"] = at(0.75);
        }
        state.counters["visible"] = static_cast<double>(sceneData->getRenderObjects().size());
        camera->destroy();
        scene->destroy();
    }
    device->destroy();
}
BENCHMARK(BM_SceneCullingPaired)->Name("scene_culling_10k_paired");

BENCHMARK_CAPTURE(BM_SceneCulling, baseline, false)->Name("scene_culling_10k/baseline");
BENCHMARK_CAPTURE(BM_SceneCulling, ours, true)->Name("scene_culling_10k/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
