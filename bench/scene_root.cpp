// Render scenes and the render root: octree visibility queries against testing every model's
// bounds in a plain loop (also paired iteration by iteration), moving models in a full tree against
// inserting them into a fresh one (and, with a query after the moves, against the plain loop), a
// render scene's update against calling the models' steps directly, and a frame of 8 windows x 4
// cameras against one of 1 x 1 on a pipeline that records nothing.

#include "bench/RatioReporter.h"
#include "bench/SceneSetup.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/classic/RenderPipeline.h"
#include "kestrel/renderer/pipeline/common/GlobalDescriptorSetManager.h"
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
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using ks::IntrusivePtr;

// A device, a 16:9 window and a perspective camera at (0, 0, 50) looking down -z.
struct View {
    std::unique_ptr<ks::gfx::EmptyDevice> device;
    IntrusivePtr<ks::scene::RenderWindow> window;
    IntrusivePtr<ks::Node> eye;
    IntrusivePtr<ks::scene::Camera> camera;

    View() : device(std::make_unique<ks::gfx::EmptyDevice>()) {
        device->initialize(ks::gfx::DeviceInfo());
        window = new ks::scene::RenderWindow();
        ks::scene::IRenderWindowInfo windowInfo;
        windowInfo.width = 1280;
        windowInfo.height = 720;
        window->initialize(device.get(), windowInfo);
        eye = new ks::Node("eye");
        eye->setPosition(0.0F, 0.0F, 50.0F);
        camera = new ks::scene::Camera(device.get());
        ks::scene::ICameraInfo info;
        info.node = eye;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        info.window = window;
        camera->initialize(info);
        camera->update(true);
    }
    ~View() {
        camera->destroy();
        camera = nullptr;
        window = nullptr;
        device->destroy();
    }
};

std::vector<IntrusivePtr<ks::scene::Model>> spreadModels(int count) {
    return ks::bench::spreadModels(count, 7);
}

std::unique_ptr<ks::scene::Octree> enabledOctree() {
    auto octree = std::make_unique<ks::scene::Octree>();
    ks::scene::OctreeInfo info;
    info.setEnabled(true);
    octree->initialize(info);
    return octree;
}

// Every model's flags, then its bounds against the frustum, in order.
[[gnu::noinline]] void linearWalk(const std::vector<IntrusivePtr<ks::scene::Model>>& models,
                                  const ks::geometry::Frustum& frustum,
                                  std::vector<ks::scene::Model*>& visible) {
    for (const auto& model : models) {
        if (!model->isEnabled() || (model->getVisFlags() & 0xFFFFFFFFU) == 0) continue;
        if (ks::geometry::intersectsAabbFrustum(*model->getWorldBounds(), frustum) != 0) {
            visible.push_back(model.get());
        }
    }
}

// ours = the octree's query, baseline = the linear walk.
void BM_OctreeQuery(benchmark::State& state, bool ours) {
    const int count = static_cast<int>(state.range(0));
    View view;
    const auto models = spreadModels(count);
    auto octree = enabledOctree();
    for (const auto& model : models) octree->insert(model);
    const ks::geometry::Frustum& frustum = *view.camera->getFrustum();
    std::vector<ks::scene::Model*> visible;
    visible.reserve(static_cast<size_t>(count));
    for (auto _ : state) {
        visible.clear();
        if (ours) {
            octree->queryVisibility(*view.camera, frustum, false, visible);
        } else {
            linearWalk(models, frustum, visible);
        }
        benchmark::DoNotOptimize(visible.data());
    }
    state.counters["visible"] = static_cast<double>(visible.size());
}
void octreeSizes(benchmark::internal::Benchmark* b) {
    for (int count : {1024, 10000, 50000}) b->Arg(count);
}
BENCHMARK_CAPTURE(BM_OctreeQuery, baseline, false)
    ->Name("octree_query/baseline")
    ->Apply(octreeSizes);
BENCHMARK_CAPTURE(BM_OctreeQuery, ours, true)->Name("octree_query/ours")->Apply(octreeSizes);

// Both sides in one run, an iteration of each back to back (ratios ours / linear walk).
void BM_OctreeQueryPaired(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    View view;
    const auto models = spreadModels(count);
    auto octree = enabledOctree();
    for (const auto& model : models) octree->insert(model);
    const ks::geometry::Frustum& frustum = *view.camera->getFrustum();
    std::vector<ks::scene::Model*> visible;
    visible.reserve(static_cast<size_t>(count));
    ks::bench::runPaired(state, [&](bool ours) {
        visible.clear();
        return ks::bench::secondsOf([&] {
            if (ours) {
                octree->queryVisibility(*view.camera, frustum, false, visible);
            } else {
                linearWalk(models, frustum, visible);
            }
            benchmark::DoNotOptimize(visible.data());
        });
    });
    state.counters["visible"] = static_cast<double>(visible.size());
}
BENCHMARK(BM_OctreeQueryPaired)->Name("octree_query_paired")->Apply(octreeSizes);

// 1,000 of 10,000 models jump between two random places each iteration. ours = the tree of all
// 10,000 told of the moves (each model leaves its cell, emptied branches are pruned, and it is
// placed again), baseline = the same 1,000 boxes inserted into a fresh tree (building and
// dropping the fresh tree is not timed).
// 10,000 models in an enabled tree, every tenth of them to be moved between two sets of random
// places.
struct MovingModels {
    static constexpr int TOTAL = 10000;
    static constexpr int MOVED = 1000;
    std::vector<IntrusivePtr<ks::scene::Model>> models = spreadModels(TOTAL);
    std::vector<IntrusivePtr<ks::scene::Model>> moved;
    std::vector<ks::Vec3> spots[2];
    std::unique_ptr<ks::scene::Octree> octree = enabledOctree();

    MovingModels() {
        for (int i = 0; i < MOVED; ++i) moved.push_back(models[size_t(i) * (TOTAL / MOVED)]);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> place(-1000.0F, 1000.0F);
        for (auto& spot : spots) {
            for (int i = 0; i < MOVED; ++i)
                spot.emplace_back(place(random), place(random), place(random));
        }
        for (const auto& model : models) octree->insert(model);
    }
};

void BM_OctreeUpdate(benchmark::State& state, bool ours) {
    constexpr int MOVED = MovingModels::MOVED;
    MovingModels world;
    const auto& [models, moved, spots, octree] = world;
    // Separate models for the fresh trees: inserting the big tree's own would move them.
    const auto fresh = spreadModels(MOVED);
    const ks::Vec3 half(0.5F, 0.5F, 0.5F);

    size_t turn = 0;
    for (auto _ : state) {
        const std::vector<ks::Vec3>& spot = spots[++turn % 2];
        if (ours) {
            for (int i = 0; i < MOVED; ++i) {
                moved[size_t(i)]->getWorldBounds()->set(spot[size_t(i)], half);
                octree->update(moved[size_t(i)]);
            }
        } else {
            state.PauseTiming();
            auto tree = std::make_unique<ks::scene::Octree>();
            ks::scene::OctreeInfo info;
            info.setEnabled(true);
            tree->initialize(info);
            state.ResumeTiming();
            for (int i = 0; i < MOVED; ++i) {
                fresh[size_t(i)]->getWorldBounds()->set(spot[size_t(i)], half);
                tree->insert(fresh[size_t(i)]);
            }
            state.PauseTiming();
            tree.reset();
            state.ResumeTiming();
        }
        benchmark::ClobberMemory();
    }
    state.counters["tree"] = static_cast<double>(octree->getTotalCount());
}
BENCHMARK_CAPTURE(BM_OctreeUpdate, baseline, false)->Name("octree_update_1k_of_10k/baseline");
BENCHMARK_CAPTURE(BM_OctreeUpdate, ours, true)->Name("octree_update_1k_of_10k/ours");

// A frame of the same moves followed by culling: ours = the 1,000 moves told to the full tree
// and one query of it (the tree's upkeep of the moves, done at the query, is timed), baseline =
// the same bounds written and the linear walk over all 10,000 models. Informational: how the
// tree's whole cost of a frame in which a tenth of the models move compares with no tree.
void BM_OctreeUpdateAndQuery(benchmark::State& state, bool ours) {
    constexpr int TOTAL = MovingModels::TOTAL;
    constexpr int MOVED = MovingModels::MOVED;
    View view;
    MovingModels world;
    const auto& [models, moved, spots, octree] = world;
    const ks::Vec3 half(0.5F, 0.5F, 0.5F);
    const ks::geometry::Frustum& frustum = *view.camera->getFrustum();
    std::vector<ks::scene::Model*> visible;
    visible.reserve(static_cast<size_t>(TOTAL));
    size_t turn = 0;
    for (auto _ : state) {
        const std::vector<ks::Vec3>& spot = spots[++turn % 2];
        visible.clear();
        for (int i = 0; i < MOVED; ++i) {
            moved[size_t(i)]->getWorldBounds()->set(spot[size_t(i)], half);
            if (ours) octree->update(moved[size_t(i)]);
        }
        if (ours) {
            octree->queryVisibility(*view.camera, frustum, false, visible);
        } else {
            linearWalk(models, frustum, visible);
        }
        benchmark::DoNotOptimize(visible.data());
        benchmark::ClobberMemory();
    }
    state.counters["visible"] = static_cast<double>(visible.size());
}
BENCHMARK_CAPTURE(BM_OctreeUpdateAndQuery, baseline, false)
    ->Name("octree_update_query_1k_of_10k/baseline");
BENCHMARK_CAPTURE(BM_OctreeUpdateAndQuery, ours, true)->Name("octree_update_query_1k_of_10k/ours");

// 100,000 models sharing the root of a depth-1 tree: ours = removing them all in a shuffled
// order, baseline = inserting them all (the other half of each iteration is not timed). Equal
// times per model show removal does not depend on how many share the node.
void BM_OctreeRemoveShared(benchmark::State& state, bool ours) {
    constexpr int COUNT = 100000;
    auto models = spreadModels(COUNT);
    std::shuffle(models.begin(), models.end(), std::mt19937(3));
    auto octree = std::make_unique<ks::scene::Octree>();
    ks::scene::OctreeInfo info;
    info.setEnabled(true);
    info.setDepth(1);
    octree->initialize(info);
    for (auto _ : state) {
        if (!ours) {
            for (const auto& model : models) octree->insert(model);
            state.PauseTiming();
            for (const auto& model : models) octree->remove(model);
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            for (const auto& model : models) octree->insert(model);
            state.ResumeTiming();
            for (const auto& model : models) octree->remove(model);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_OctreeRemoveShared, baseline, false)
    ->Name("octree_remove_shared_100k/baseline")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OctreeRemoveShared, ours, true)
    ->Name("octree_remove_shared_100k/ours")
    ->Unit(benchmark::kMillisecond);

// ours = RenderScene::update over 5k enabled models, baseline = the two model steps called in
// a plain loop: the ratio is what the scene's walk adds.
void BM_SceneUpdate(benchmark::State& state, bool ours) {
    const auto models = spreadModels(5000);
    IntrusivePtr<ks::scene::RenderScene> scene = new ks::scene::RenderScene();
    scene->initialize({"bench"});
    for (const auto& model : models) scene->addModel(model);
    uint32_t stamp = 0;
    for (auto _ : state) {
        ++stamp;
        if (ours) {
            scene->update(stamp);
        } else {
            for (const auto& model : models) {
                model->updateTransform(stamp);
                model->updateUBOs(stamp);
            }
        }
        benchmark::ClobberMemory();
    }
    scene->destroy();
}
BENCHMARK_CAPTURE(BM_SceneUpdate, baseline, false)->Name("scene_update_5k/baseline");
BENCHMARK_CAPTURE(BM_SceneUpdate, ours, true)->Name("scene_update_5k/ours");

// A frame of the root on a pipeline that records nothing: 8 windows x 4 cameras (ours) against
// 1 x 1 (floor), so the cost of collecting, sorting and raising events shows.
void BM_FrameMove(benchmark::State& state, int windows, int camerasPerWindow) {
    ks::pipeline::GlobalDSManager::setDescriptorSetLayout();
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    {
        kstest::mainSystemWindow(1280.0F, 720.0F);
        ks::Root root(device.get());
        root._initialize();
        root.setRenderPipeline(new kstest::TestPipeline());
        std::vector<IntrusivePtr<ks::scene::Camera>> cameras;
        for (int w = 0; w < windows; ++w) {
            ks::scene::RenderWindow* window = root.getMainWindow();
            if (w > 0) {
                ks::scene::IRenderWindowInfo info;
                info.width = 256;
                info.height = 256;
                window = root.createWindow(info);
            }
            for (int c = 0; c < camerasPerWindow; ++c) {
                IntrusivePtr<ks::scene::Camera> camera = root.createCamera();
                ks::scene::ICameraInfo info;
                info.window = window;
                info.priority = static_cast<uint32_t>((c * 7 + w) % 5);
                camera->initialize(info);
                camera->setEnabled(true);
                cameras.push_back(camera);
            }
        }
        int32_t frame = 0;
        for (auto _ : state) root.frameMove(0.016F, ++frame);
        for (const auto& camera : cameras) camera->destroy();
    }
    device->destroy();
}
BENCHMARK_CAPTURE(BM_FrameMove, floor, 1, 1)->Name("frame_move_8x4/floor");
BENCHMARK_CAPTURE(BM_FrameMove, ours, 8, 4)->Name("frame_move_8x4/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
