// The executor's per-frame scene work.
// - scene_queues_10k_x3: `FrameCulling::clear` + `buildQueues` for 10,000 one-pass models seen
//   by three cameras (three scene vertices under one queue each), against a plain loop doing the
//   same visibility and box-frustum tests per camera into a reused vector and a std::sort by
//   (sort key, depth).
// - forward_lights_64: `ForwardLightData::reset` + `collectLights` of 64 light-culling queries
//   of 64 sphere lights, against a loop of `fillForwardLightRecord` into prebuilt elements.
// "heap_allocs_per_frame" counts the allocations of one steady frame of ours.

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"
#include "kestrel/foundation/IntrusivePtr.h"
#include "kestrel/foundation/geometry/AABB.h"
#include "kestrel/foundation/geometry/Frustum.h"
#include "kestrel/foundation/geometry/Intersect.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/gfx/null/EmptyDevice.h"
#include "kestrel/renderer/render-graph/NativePipeline.h"
#include "kestrel/renderer/render-graph/NativePipelineTypes.h"
#include "kestrel/renderer/render-graph/NativeProgramLibrary.h"
#include "kestrel/renderer/render-graph/builders/BuiltinUniforms.h"
#include "kestrel/renderer/render-graph/graph/RenderGraphTypes.h"
#include "kestrel/renderer/render-graph/layout/LayoutGraphTypes.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/Model.h"
#include "kestrel/scene/Pass.h"
#include "kestrel/scene/RenderScene.h"
#include "kestrel/scene/SphereLight.h"
#include "kestrel/scene/SubModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace ks;

// Times two parts of a frame's scene work against hand-written loops over the same data: culling
// and sorting draws into queues, and gathering light records. World holds the models, the cameras
// and a render graph, and Lights holds a light set with matching query tables; each is built on
// first use and then kept for the process, so set-up stays out of the timed loops. The two
// benchmarks of the executor's own code run three frames to let containers grow, count the
// allocations of a fourth, and then start timing.
constexpr uint32_t MODELS = 10000;
constexpr uint32_t CAMERAS = 3;
constexpr uint32_t LIGHTS = 64;
// Shared by the models' pass and the graph's queues. If the two differed, the queues would ask for
// a phase that no model has.
constexpr uint32_t PHASE = 1;

// A pass of a chosen layout phase, without a program: culling reads only its phase, blend
// state and priority.
class PhasePass final : public scene::Pass {
public:
    explicit PhasePass(uint32_t phase) { _phaseID = phase; }
};

class LaidOutModel final : public scene::Model {
public:
    // Sets the back pointer and appends straight to the model's own list, which holds a counted
    // reference, so the caller's reference may go afterwards.
    void add(scene::SubModel* subModel) {
        subModel->setOwner(this);
        _subModels.emplace_back(subModel);
    }
};

struct World {
    World() {
        device.initialize(gfx::DeviceInfo());
        scene = new scene::RenderScene();
        pass = new PhasePass(PHASE);
        // One pass list serves all 10000 sub-models, so their pass priorities are equal.
        auto passes = std::make_shared<scene::SubModel::PassList>();
        passes->emplace_back(pass);
        for (uint32_t i = 0; i != MODELS; ++i) {
            IntrusivePtr<LaidOutModel> model = new LaidOutModel();
            IntrusivePtr<scene::SubModel> subModel = new scene::SubModel();
            subModel->setPasses(passes);
            model->add(subModel);
            IntrusivePtr<Node> node = new Node("m");
            // A 100 x 100 grid in x and y, 5 to 45 units in front of the cameras.
            node->setPosition(static_cast<float>(i % 100) - 50.0F,
                              static_cast<float>((i / 100) % 100) - 50.0F,
                              -5.0F - static_cast<float>(i % 41));
            model->setNode(node);
            model->setTransform(node);
            model->createBoundingShape(Vec3(-0.5F, -0.5F, -0.5F), Vec3(0.5F, 0.5F, 0.5F));
            // This follows the node, transform and shape because the world box is derived from
            // them. The nodes do not move again, so it is computed once.
            model->updateWorldBound();
            model->setEnabled(true);
            scene->addModel(model);
            models.push_back(model);
            nodes.push_back(node);
        }
        const float widths[CAMERAS] = {40.0F, 80.0F, 120.0F};
        for (uint32_t c = 0; c != CAMERAS; ++c) {
            IntrusivePtr<scene::Camera> camera = new scene::Camera(&device);
            scene::ICameraInfo info;
            info.name = "eye";
            info.node = new Node("eye");
            info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
            camera->initialize(info);
            // A box-shaped frustum replaces the camera's own after initialize. A box 40 wide
            // reaches 20 units to each side and crosses the 41 grid columns centred from -20 to
            // 20, while one 120 wide reaches 60 and covers the whole grid, so the cameras keep
            // different numbers of models.
            geometry::Frustum frustum;
            geometry::Frustum::createOrthographic(&frustum, widths[c], widths[c], 0.0F, 100.0F,
                                                  Mat4());
            camera->setFrustum(frustum);
            camera->setForward(Vec3(0.0F, 0.0F, -1.0F));
            camera->setVisibility(0xFFFFFFFFU);
            cameras.push_back(camera);
        }
        pipe = std::make_unique<render::NativePipeline>(ksstd::pmr::new_delete_resource());
        // The graph has three levels: one pass without a parent, a queue per camera beneath it,
        // and a scene vertex beneath each queue. Parents are added first, because a child is given
        // its parent's vertex.
        const auto root = render::addPassVertex("pass", "forward", render::RasterPass{},
                                                render::kNullVertex, graph);
        for (uint32_t c = 0; c != CAMERAS; ++c) {
            render::RenderQueue queue;
            queue.phaseID = PHASE;
            const auto q = render::addPassVertex("queue", "", queue, root, graph);
            render::SceneDraw draw;
            // The draw stores bare pointers, so the scene and cameras owned by this World must
            // live as long as the graph is used.
            draw.scene = scene.get();
            draw.camera = cameras[c].get();
            draw.flags = 0x5;
            render::addPassVertex("scene", "", draw, q, graph);
        }
    }
    ~World() {
        // The pipeline goes first and the device last, after the cameras that were created with
        // it. The members themselves are destroyed after this body, in reverse order of
        // declaration.
        pipe.reset();
        for (auto& camera : cameras) camera->destroy();
        device.destroy();
    }

    gfx::EmptyDevice device;
    IntrusivePtr<scene::RenderScene> scene;
    IntrusivePtr<scene::Pass> pass;
    std::vector<IntrusivePtr<LaidOutModel>> models;
    std::vector<IntrusivePtr<Node>> nodes;
    std::vector<IntrusivePtr<scene::Camera>> cameras;
    std::unique_ptr<render::NativePipeline> pipe;
    render::RenderGraph graph;
    render::LayoutGraph layoutGraph;
};

// Shared by both culling benchmarks, so they see the same models. The library may enter a
// benchmark function several times, but the models are made once.
World& world() {
    static World w;
    return w;
}

struct PlainEntry {
    const scene::SubModel* subModel;
    uint32_t sortKey;
    float depth;
};

void BM_PlainCulling(benchmark::State& state) {
    World& w = world();
    std::vector<PlainEntry> entries[CAMERAS];
    // Room for all models is taken up front, and clear keeps the capacity, so no push in the timed
    // loop allocates.
    for (auto& e : entries) e.reserve(MODELS);
    for (auto _ : state) {
        for (uint32_t c = 0; c != CAMERAS; ++c) {
            const scene::Camera& camera = *w.cameras[c];
            const geometry::Frustum& frustum = *camera.getFrustum();
            auto& list = entries[c];
            list.clear();
            for (const auto& held : w.scene->getModels()) {
                const scene::Model& model = *held;
                if (!model.isEnabled() || model.getNode() == nullptr) continue;
                // A model is dropped when its layer has bits the camera lacks and its own flags
                // share none with the camera. The cameras here have all bits set, so the
                // complement is 0 and this rejects nothing, though the test is still paid for.
                if ((model.getNode()->getLayer() & ~camera.getVisibility()) != 0 &&
                    (model.getVisFlags() & camera.getVisibility()) == 0) {
                    continue;
                }
                const geometry::AABB* bounds = model.getWorldBounds();
                if (bounds != nullptr && geometry::intersectsAabbFrustum(*bounds, frustum) == 0) {
                    continue;
                }
                Vec3 offset;
                // Projecting this offset on the forward direction gives the depth: for a camera at
                // the origin looking along -z, a centre at z = -9 has depth 9, whatever its x and
                // y.
                Vec3::subtract(bounds->center, camera.getPosition(), offset);
                const scene::SubModel* subModel = model.getSubModels()[0].get();
                // Pass priority sits above sub-model priority: 2 and 3 would give 2 * 65536 + 3 *
                // 256 = 131840.
                const uint32_t key =
                    (subModel->getPass(0)->getPriority() << 16) | (subModel->getPriority() << 8);
                list.push_back({subModel, key, Vec3::dot(offset, camera.getForward())});
            }
            // Smaller keys come first, then nearer models. The keys tie here, since the models
            // share one pass and keep the default sub-model priority, so depth decides; models at
            // equal depth end up in no promised order.
            std::sort(list.begin(), list.end(), [](const PlainEntry& a, const PlainEntry& b) {
                return a.sortKey != b.sortKey ? a.sortKey < b.sortKey : a.depth < b.depth;
            });
            benchmark::DoNotOptimize(list.data());
        }
    }
}

void BM_BuildQueues(benchmark::State& state) {
    World& w = world();
    auto& culling = w.pipe->context().frameCulling;
    for (int i = 0; i != 3; ++i) {
        culling.clear();
        culling.buildQueues(w.graph, w.layoutGraph, *w.pipe);
    }
    // The difference between two readings covers this one frame, so the number of timed iterations
    // does not affect it.
    const uint64_t before = allocationCount.load();
    culling.clear();
    culling.buildQueues(w.graph, w.layoutGraph, *w.pipe);
    const uint64_t perFrame = allocationCount.load() - before;
    for (auto _ : state) {
        culling.clear();
        culling.buildQueues(w.graph, w.layoutGraph, *w.pipe);
        benchmark::DoNotOptimize(culling.drawQueues.data());
    }
    state.counters["heap_allocs_per_frame"] = static_cast<double>(perFrame);
    // The length of the first queue's opaque list, or 0 if no queue was built.
    state.counters["queued_draws"] = static_cast<double>(
        culling.drawQueues.empty() ? 0 : culling.drawQueues[0].opaqueDraws.size());
}

// ---- forward lights --------------------------------------------------------------------------

struct Lights {
    Lights() {
        device.initialize(gfx::DeviceInfo());
        const uint32_t id = 3;
        // The same id keys the name, the block layout and the binding, so these three entries have
        // to agree. They are in place before init is given the library.
        library.layoutGraph.descriptorIds.emplace(ksstd::pmr::string("KSForwardLight"), id);
        gfx::UniformBlock ubo;
        ubo.members = {{"ks_lightPos", gfx::Type::FLOAT4, 1},
                       {"ks_lightColor", gfx::Type::FLOAT4, 1},
                       {"ks_lightSizeRangeAngle", gfx::Type::FLOAT4, 1},
                       {"ks_lightDir", gfx::Type::FLOAT4, 1},
                       {"ks_lightBoundingSizeVS", gfx::Type::FLOAT4, 1}};
        ubo.count = 1;
        library.builtinLocalLayoutData.uniformBlockMap.emplace(id, ubo);
        library.builtinLocalLayoutData.bindingIndex.emplace(id, 4);
        data.init(&library, &device, 16);
        // Query i refers to entry i of these lists, so they are sized before use. Light 5, at (5,
        // 1, 2), is stored under key index 5 with SceneQuery{5, 5, 5}, and so needs at least six
        // entries.
        culling.lightCulledLists.resize(LIGHTS);
        culling.drawQueues.resize(LIGHTS);
        auto& inner = culling.lightCullingQueries[nullptr];
        for (uint32_t i = 0; i != LIGHTS; ++i) {
            IntrusivePtr<scene::SphereLight> light = new scene::SphereLight();
            light->setPosition(Vec3(static_cast<float>(i), 1.0F, 2.0F));
            light->setRange(5.0F);
            inner.emplace(render::LightQueryKey{i, nullptr, nullptr, light.get()}, i);
            culling.sceneQueries.emplace(i, render::SceneQuery{i, i, i});
            // The query key holds a bare light pointer; this list keeps the light alive once the
            // loop's own reference is gone.
            lights.push_back(light);
        }
    }
    ~Lights() { device.destroy(); }

    gfx::EmptyDevice device;
    render::NativeProgramLibrary library;
    render::ForwardLightData data;
    render::FrameCulling culling;
    std::vector<IntrusivePtr<scene::SphereLight>> lights;
};

// Separate from world(), so running the light benchmarks alone does not build the 10000 models.
Lights& lightWorld() {
    static Lights l;
    return l;
}

void BM_FillRecords(benchmark::State& state) {
    Lights& l = lightWorld();
    // Taken from the measured data, so both benchmarks use the same spacing. It must be at least
    // sizeof(record), or the last copy would run past the buffer.
    const uint32_t elementSize = l.data.elementSize;
    std::vector<char> bytes(static_cast<size_t>(elementSize) * LIGHTS);
    for (auto _ : state) {
        // Zeroing first leaves any bytes between one record's end and the next element at zero.
        std::fill(bytes.begin(), bytes.end(), 0);
        for (uint32_t i = 0; i != LIGHTS; ++i) {
            render::ForwardLightRecord record;
            render::fillForwardLightRecord(*l.lights[i], true, nullptr, record, 1.0F);
            std::memcpy(bytes.data() + static_cast<size_t>(i) * elementSize, &record,
                        sizeof(record));
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_CollectLights(benchmark::State& state) {
    Lights& l = lightWorld();
    // These untimed rounds come first, so the count below describes a frame whose storage was
    // already grown by earlier ones.
    for (int i = 0; i != 3; ++i) {
        l.data.reset();
        l.data.collectLights(l.culling, true, nullptr);
    }
    const uint64_t before = allocationCount.load();
    l.data.reset();
    l.data.collectLights(l.culling, true, nullptr);
    const uint64_t perFrame = allocationCount.load() - before;
    for (auto _ : state) {
        l.data.reset();
        l.data.collectLights(l.culling, true, nullptr);
        benchmark::DoNotOptimize(l.data.bytes.data());
    }
    state.counters["heap_allocs_per_frame"] = static_cast<double>(perFrame);
}

BENCHMARK(BM_PlainCulling)->Name("scene_queues_10k_x3/baseline");
BENCHMARK(BM_BuildQueues)->Name("scene_queues_10k_x3/ours");
BENCHMARK(BM_FillRecords)->Name("forward_lights_64/baseline");
BENCHMARK(BM_CollectLights)->Name("forward_lights_64/ours");

} // namespace

// No set-up is needed here, because the first benchmark that asks for a world builds it.
int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
