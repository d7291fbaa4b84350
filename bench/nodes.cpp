// Scene nodes and cameras: world matrices of a 10k-node tree against composing them in a plain
// loop, a second change of a frame against the first, static cameras against forced updates, and
// tree edits that must stay linear (a chain grown at its deep end, a parent emptied), each at two
// sizes with the ratio of their costs printed against the ratio of the sizes.

#include "bench/RatioReporter.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/base/GFXDef-common.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderWindow.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int NODE_COUNT = 10000;
constexpr int FAN_OUT = 4; // about seven levels

// A tree of NODE_COUNT nodes, listed parents first.
struct Tree {
    std::vector<ks::IntrusivePtr<ks::Node>> nodes;
    std::vector<int> parents; // -1 for the root

    Tree() {
        nodes.reserve(NODE_COUNT);
        for (int i = 0; i < NODE_COUNT; ++i) {
            const int parent = i == 0 ? -1 : (i - 1) / FAN_OUT;
            ks::IntrusivePtr<ks::Node> node = new ks::Node("n");
            if (parent >= 0) node->setParent(nodes[static_cast<size_t>(parent)]);
            node->setScale(1.001F, 1.0F, 0.999F);
            nodes.push_back(node);
            parents.push_back(parent);
        }
    }
};

// The same local values in plain arrays, for the baseline.
struct PlainTree {
    std::vector<ks::Vec3> positions;
    std::vector<ks::Quaternion> rotations;
    std::vector<ks::Vec3> scales;
    std::vector<int> parents;
    std::vector<ks::Mat4> worlds;

    explicit PlainTree(const Tree& tree)
        : positions(NODE_COUNT),
          rotations(NODE_COUNT),
          scales(NODE_COUNT, ks::Vec3(1.001F, 1.0F, 0.999F)),
          parents(tree.parents),
          worlds(NODE_COUNT) {}
};

void BM_WorldMatrices(benchmark::State& state, bool ours) {
    Tree tree;
    PlainTree plain(tree);
    float offset = 0.0F;
    for (auto _ : state) {
        offset += 0.25F;
        if (ours) {
            ks::Node::resetChangedFlags();
            for (const auto& node : tree.nodes) node->setPosition(offset, 1.0F, 2.0F);
            for (const auto& node : tree.nodes) benchmark::DoNotOptimize(node->getWorldMatrix().m);
        } else {
            for (int i = 0; i < NODE_COUNT; ++i) plain.positions[i].set(offset, 1.0F, 2.0F);
            for (int i = 0; i < NODE_COUNT; ++i) {
                ks::Mat4 local;
                ks::Mat4::fromRTS(plain.rotations[i], plain.positions[i], plain.scales[i], local);
                const int parent = plain.parents[i];
                if (parent < 0) {
                    plain.worlds[i] = local;
                } else {
                    ks::Mat4::multiply(plain.worlds[parent], local, plain.worlds[i]);
                }
                benchmark::DoNotOptimize(plain.worlds[i].m);
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_WorldMatrices, baseline, false)->Name("world_matrices_10k/baseline");
BENCHMARK_CAPTURE(BM_WorldMatrices, ours, true)->Name("world_matrices_10k/ours");

// A frame's first change of the root walks the tree; a second one in the same frame must not.
// ours = first and second change, baseline = the first alone: near 1.0x means the second is free.
void BM_SecondChange(benchmark::State& state, bool second) {
    Tree tree;
    ks::Node* root = tree.nodes[0].get();
    float offset = 0.0F;
    for (auto _ : state) {
        ks::Node::resetChangedFlags();
        offset += 1.0F;
        root->setPosition(offset, 0.0F, 0.0F);
        if (second) root->setPosition(offset + 0.5F, 0.0F, 0.0F);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_SecondChange, baseline, false)->Name("second_change_10k/baseline");
BENCHMARK_CAPTURE(BM_SecondChange, ours, true)->Name("second_change_10k/ours");

constexpr int CAMERA_COUNT = 64;

// Static cameras in a frame: update(false) should cost two comparisons each; the baseline
// forces every update.
void BM_CameraUpdate(benchmark::State& state, bool force) {
    auto device = std::make_unique<ks::gfx::EmptyDevice>();
    device->initialize(ks::gfx::DeviceInfo());
    ks::IntrusivePtr<ks::scene::RenderWindow> window = new ks::scene::RenderWindow();
    ks::scene::IRenderWindowInfo windowInfo;
    windowInfo.width = 1280;
    windowInfo.height = 720;
    window->initialize(device.get(), windowInfo);
    std::vector<ks::IntrusivePtr<ks::Node>> nodes;
    std::vector<ks::IntrusivePtr<ks::scene::Camera>> cameras;
    for (int i = 0; i < CAMERA_COUNT; ++i) {
        ks::IntrusivePtr<ks::Node> node = new ks::Node("eye");
        node->setPosition(static_cast<float>(i), 2.0F, 10.0F);
        ks::IntrusivePtr<ks::scene::Camera> camera = new ks::scene::Camera(device.get());
        ks::scene::ICameraInfo info;
        info.node = node;
        info.projection = ks::scene::Camera::PROJECTION_PERSPECTIVE;
        info.window = window;
        camera->initialize(info);
        camera->update(true);
        nodes.push_back(node);
        cameras.push_back(camera);
    }
    ks::Node::resetChangedFlags(); // nothing moved from here on
    for (auto _ : state) {
        for (const auto& camera : cameras) camera->update(force);
        benchmark::ClobberMemory();
    }
    for (const auto& camera : cameras) camera->destroy();
    cameras.clear();
    window = nullptr;
    device->destroy();
}
BENCHMARK_CAPTURE(BM_CameraUpdate, baseline, true)->Name("camera_update_64_static/baseline");
BENCHMARK_CAPTURE(BM_CameraUpdate, ours, false)->Name("camera_update_64_static/ours");

constexpr int64_t SMALL = 20000;
constexpr int64_t LARGE = 80000;

// A chain of range(0) nodes, each new one appended under the deepest: every append happens at
// the full depth. Letting go of the chain is not timed.
void BM_AppendAtDepth(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        ks::IntrusivePtr<ks::Node> root = new ks::Node("root");
        ks::Node* deepest = root.get();
        for (size_t i = 0; i < count; ++i) {
            ks::IntrusivePtr<ks::Node> node = new ks::Node("n");
            node->setParent(deepest);
            deepest = node.get();
        }
        benchmark::DoNotOptimize(deepest);
        state.PauseTiming();
        root = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AppendAtDepth)
    ->Name("append_at_depth")
    ->Arg(SMALL)
    ->Arg(LARGE)
    ->Unit(benchmark::kMillisecond);

// removeAllChildren of a parent of range(0) children; making them is not timed.
void BM_RemoveAllChildren(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ks::IntrusivePtr<ks::Node> parent = new ks::Node("parent");
        std::vector<ks::IntrusivePtr<ks::Node>> children;
        children.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            children.emplace_back(new ks::Node("c"));
            children.back()->setParent(parent);
        }
        state.ResumeTiming();
        parent->removeAllChildren();
        benchmark::DoNotOptimize(parent->getChildren().size());
        state.PauseTiming();
        children.clear();
        parent = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RemoveAllChildren)
    ->Name("remove_all_children")
    ->Arg(SMALL)
    ->Arg(LARGE)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ks::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ks::bench::printRatios(reporter);
    for (const char* name : {"append_at_depth", "remove_all_children"}) {
        ks::bench::printScaling(reporter, name, SMALL, LARGE);
    }
    benchmark::Shutdown();
    return 0;
}
