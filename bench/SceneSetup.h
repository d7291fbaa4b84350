#pragma once

// What the scene benchmarks share: unit models spread through the default world box, a root on
// the null device with a camera at (0, 0, 50) looking down -z over a render scene of such models,
// and the paired timing of two sides iteration by iteration.

#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
#include "kestrel/renderer/pipeline/common/PipelineSceneData.h"
#include "kestrel/renderer/root/Root.h"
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
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace ks::bench {

// Models of unit size spread over the default world box, all enabled and on every layer.
inline std::vector<IntrusivePtr<scene::Model>> spreadModels(int count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> place(-1000.0F, 1000.0F);
    std::vector<IntrusivePtr<scene::Model>> models;
    models.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        IntrusivePtr<scene::Model> model = new scene::Model();
        model->setEnabled(true);
        model->setVisFlags(0xFFFFFFFFU);
        model->setWorldBounds(
            new geometry::AABB(place(random), place(random), place(random), 0.5F, 0.5F, 0.5F));
        models.push_back(model);
    }
    return models;
}

// A root with a classic pipeline on the null device, a render scene of spread models and a
// perspective camera at (0, 0, 50) looking down -z. The scene data's octree starts off.
class CullingWorld {
public:
    CullingWorld(int modelCount, uint32_t seed) : device(std::make_unique<gfx::EmptyDevice>()) {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        device->initialize(gfx::DeviceInfo());
        kstest::mainSystemWindow(1280.0F, 720.0F);
        root = std::make_unique<Root>(device.get());
        root->_initialize();
        root->setRenderPipeline(new kstest::TestPipeline());
        classic = root->getClassicPipeline();
        sceneData = classic->getPipelineSceneData();
        octree = sceneData->getOctree();
        renderScene = new scene::RenderScene();
        renderScene->initialize({"bench"});
        renderScene->activate();
        models = spreadModels(modelCount, seed);
        for (const auto& model : models) renderScene->addModel(model);
        eye = new Node("eye");
        eye->setPosition(0.0F, 0.0F, 50.0F);
        camera = root->createCamera();
        scene::ICameraInfo info;
        info.node = eye;
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        info.window = root->getMainWindow();
        camera->initialize(info);
        camera->update(true);
        camera->attachToScene(renderScene);
    }
    ~CullingWorld() {
        camera->destroy();
        camera = nullptr;
        renderScene->destroy();
        renderScene = nullptr;
        models.clear();
        root.reset();
        device->destroy();
    }
    CullingWorld(const CullingWorld&) = delete;
    CullingWorld& operator=(const CullingWorld&) = delete;

    // Switches the scene data's octree on or off; switched on, it takes in the scene's models.
    void setOctreeEnabled(bool enabled) {
        scene::OctreeInfo info;
        info.setEnabled(enabled);
        octree->initialize(info);
        renderScene->activate();
    }

    std::unique_ptr<gfx::EmptyDevice> device;
    std::unique_ptr<Root> root;
    pipeline::RenderPipeline* classic{nullptr};
    pipeline::PipelineSceneData* sceneData{nullptr};
    scene::Octree* octree{nullptr};
    IntrusivePtr<scene::RenderScene> renderScene;
    std::vector<IntrusivePtr<scene::Model>> models;
    IntrusivePtr<Node> eye;
    IntrusivePtr<scene::Camera> camera;
};

// Both sides in one run, an iteration of each back to back (in turns, which one goes first): on a
// loaded machine two runs minutes apart differ by up to 2x, two iterations microseconds apart pay
// alike. timed(ours) runs one side and returns its seconds. The counters give the median, first
// and third quartile of the iterations' ratios (ours / baseline).
template <class Timed>
void runPaired(benchmark::State& state, Timed&& timed) {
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
}

// Seconds that f takes.
template <class F>
double secondsOf(F&& f) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace ks::bench
