// One frame built the way scripts build it, through the native pipeline's builders: 10 render
// passes, 30 queues (3 per pass), 40 scenes and quads (2 scenes and 2 quads per pass, alternating
// over the queues) and 60 views (2 render targets, 1 depth-stencil and 3 textures per pass),
// after the graph reset of beginSetup, with 100 setter calls (10 per pass: 4 on the pass, 2 on
// each of its queues) on names the layout declares, and the camera constants every scene writes.
// The baseline is the same graph reset and the same 80 vertices added straight from a graph
// built once beforehand: the same records (views, queues, scenes, quads) and the same constant
// bytes copied in, with no name looked up and no builder made. The second pair sets the frame
// against the graph reset plus 80 bare addPassVertex calls with default records. Counters:
// "graph_allocs/frame" on the graphs' memory resource and "heap_allocs/frame" from operator
// new, one frame after warm-up; both must read 0 ("ALLOCATES" in the label otherwise).

#include "kestrel/renderer/pipeline/custom/LayoutGraphTypes.h"
#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"
#include "kestrel/renderer/pipeline/custom/NativePipeline.h"
#include "kestrel/renderer/pipeline/custom/NativeProgramLibrary.h"

#include "kestrel/assets/Material.h"
#include "kestrel/foundation/math/Mat4.h"
#include "kestrel/foundation/math/Vec4.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderScene.h"

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"
#include "tests/support/CountingMemoryResource.h"
#include "tests/support/gfx/RecordingDevice.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace ks;
using namespace ks::render;

constexpr uint32_t kPasses = 10;
constexpr uint32_t kQueuesPerPass = 3;
constexpr uint32_t kDrawsPerPass = 4; // 2 scenes, 2 quads
constexpr uint32_t kVertices = kPasses * (1 + kQueuesPerPass + kDrawsPerPass);

std::vector<std::string> names(const char* prefix, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i != count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// A pipeline on a recording device with a "forward" stage and its "default" phase, and a
// camera in a render scene.
struct Frame {
    Frame() {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(gfx::DeviceInfo());
        auto& lg = library.layoutGraph;
        const auto stage =
            lg.addStage(ksstd::pmr::string("forward"), 0, {}, LayoutStage{}, kNullVertex);
        lg.addPhase(ksstd::pmr::string("default"), 0, {}, LayoutPhase{}, stage);
        uint32_t id = 0;
        for (const std::string& name : uniforms) lg.valueIndex.emplace(name.c_str(), id++);
        pipe = std::make_unique<NativePipeline>(&counting);
        pipe->programLibrary = &library;
        scene = new scene::RenderScene();
        node = new Node("eye");
        camera = new scene::Camera(&device);
        scene::ICameraInfo info;
        info.name = "eye";
        info.node = node;
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);
        material = new Material();
    }
    ~Frame() {
        pipe->beginSetup();
        camera->destroy();
        pipe.reset();
        device.destroy();
    }

    gfx::test::RecordingDevice device;
    NativeProgramLibrary library;
    kstest::CountingMemoryResource counting;
    std::unique_ptr<NativePipeline> pipe;
    IntrusivePtr<scene::RenderScene> scene;
    IntrusivePtr<Node> node;
    IntrusivePtr<scene::Camera> camera;
    IntrusivePtr<Material> material;
    std::vector<std::string> colors = names("color", kPasses * 2);
    std::vector<std::string> depths = names("depth", kPasses);
    std::vector<std::string> textures = names("texture", kPasses * 3);
    std::vector<std::string> uniforms = names("u", 10);
};

void buildFrame(Frame& f) {
    NativePipeline& p = *f.pipe;
    p.beginSetup();
    for (uint32_t i = 0; i != kPasses; ++i) {
        std::unique_ptr<RenderPassBuilder> pass(p.addRenderPass(1280, 720, "forward"));
        pass->addRenderTarget(f.colors[i * 2], gfx::LoadOp::CLEAR, gfx::StoreOp::STORE, {});
        pass->addRenderTarget(f.colors[i * 2 + 1], gfx::LoadOp::CLEAR, gfx::StoreOp::STORE, {});
        pass->addDepthStencil(f.depths[i], gfx::LoadOp::CLEAR, gfx::StoreOp::STORE, 1.0F, 0, 6);
        for (uint32_t t = 0; t != 3; ++t) {
            pass->addTexture(f.textures[i * 3 + t], "mainTexture", nullptr, 0);
        }
        for (uint32_t u = 0; u != 4; ++u) {
            pass->setVec4(f.uniforms[u], Vec4(static_cast<float>(i), 0.0F, 0.0F, 1.0F));
        }
        std::unique_ptr<RenderQueueBuilder> queues[kQueuesPerPass];
        for (uint32_t q = 0; q != kQueuesPerPass; ++q) {
            queues[q].reset(pass->addQueue(0, "default", ""));
            queues[q]->setFloat(f.uniforms[4 + q * 2], 0.5F);
            queues[q]->setMat4(f.uniforms[5 + q * 2], Mat4());
        }
        for (uint32_t d = 0; d != kDrawsPerPass; ++d) {
            RenderQueueBuilder& queue = *queues[d % kQueuesPerPass];
            if (d % 2 == 0) {
                std::unique_ptr<SceneBuilder> scene(
                    queue.addScene(f.camera, 0x1, nullptr, nullptr));
            } else {
                queue.addFullscreenQuad(f.material, 0, 0);
            }
        }
    }
}

void checkAllocations(benchmark::State& state, uint64_t heap, size_t graph) {
    state.counters["graph_allocs/frame"] = static_cast<double>(graph);
    state.counters["heap_allocs/frame"] = static_cast<double>(heap);
    if (heap != 0 || graph != 0) state.SetLabel("ALLOCATES after warm-up");
}

void BM_BuildersFrame(benchmark::State& state) {
    Frame f;
    buildFrame(f); // warm-up
    buildFrame(f);
    const uint64_t heapBefore = allocationCount.load();
    const size_t graphBefore = f.counting.allocations;
    buildFrame(f);
    const uint64_t heapPerFrame = allocationCount.load() - heapBefore;
    const size_t graphPerFrame = f.counting.allocations - graphBefore;
    if (f.pipe->renderGraph.numVertices() != kVertices) state.SkipWithError("unexpected graph");
    for (auto _ : state) {
        buildFrame(f);
        benchmark::DoNotOptimize(f.pipe->renderGraph.numVertices());
    }
    checkAllocations(state, heapPerFrame, graphPerFrame);
}

// The same graph straight from a built one: each vertex's record and constants copied in.
void copyFrame(Frame& f, RenderGraph& source) {
    NativePipeline& p = *f.pipe;
    p.beginSetup();
    RenderGraph& g = p.renderGraph;
    for (uint32_t v = 0; v != source.numVertices(); ++v) {
        const auto& parents = source.objects[v].parents;
        const uint32_t parent = parents.empty() ? kNullVertex : parents.front();
        const auto& name = source.names[v];
        const auto& layoutName = source.layoutNames[v];
        const std::string_view nameView(name.data(), name.size());
        const std::string_view layoutView(layoutName.data(), layoutName.size());
        source.kinds.visit(source.vertices[v], [&](const auto& record) {
            if (parent == kNullVertex) {
                addPassVertexInOrder(nameView, layoutView, record, parent, g);
            } else {
                addPassVertex(nameView, layoutView, record, parent, g);
            }
        });
        g.data[v].constants = source.data[v].constants;
        g.data[v].textures = source.data[v].textures;
        g.data[v].samplers = source.data[v].samplers;
    }
}

void BM_DirectAdds(benchmark::State& state) {
    Frame source;
    buildFrame(source);
    Frame f;
    copyFrame(f, source.pipe->renderGraph);
    copyFrame(f, source.pipe->renderGraph);
    const uint64_t heapBefore = allocationCount.load();
    const size_t graphBefore = f.counting.allocations;
    copyFrame(f, source.pipe->renderGraph);
    const uint64_t heapPerFrame = allocationCount.load() - heapBefore;
    const size_t graphPerFrame = f.counting.allocations - graphBefore;
    if (f.pipe->renderGraph.numVertices() != kVertices) state.SkipWithError("unexpected graph");
    for (auto _ : state) {
        copyFrame(f, source.pipe->renderGraph);
        benchmark::DoNotOptimize(f.pipe->renderGraph.numVertices());
    }
    checkAllocations(state, heapPerFrame, graphPerFrame);
}

void BM_BareAdds(benchmark::State& state) {
    Frame f;
    auto addAll = [&] {
        NativePipeline& p = *f.pipe;
        p.beginSetup();
        auto& g = p.renderGraph;
        for (uint32_t i = 0; i != kVertices; ++i) {
            addPassVertex("pass", "forward", RenderQueue{}, kNullVertex, g);
        }
    };
    addAll();
    addAll();
    const uint64_t heapBefore = allocationCount.load();
    const size_t graphBefore = f.counting.allocations;
    addAll();
    const uint64_t heapPerFrame = allocationCount.load() - heapBefore;
    const size_t graphPerFrame = f.counting.allocations - graphBefore;
    for (auto _ : state) {
        addAll();
        benchmark::DoNotOptimize(f.pipe->renderGraph.numVertices());
    }
    checkAllocations(state, heapPerFrame, graphPerFrame);
}

BENCHMARK(BM_DirectAdds)->Name("builders_frame_80/baseline");
BENCHMARK(BM_BuildersFrame)->Name("builders_frame_80/ours");
// The goal's reference: the graph reset plus as many bare addPassVertex calls, default records.
BENCHMARK(BM_BareAdds)->Name("builders_frame_80_over_bare_adds/baseline");
BENCHMARK(BM_BuildersFrame)->Name("builders_frame_80_over_bare_adds/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
