// One frame of the native pipeline over a steady 200-vertex render graph on the Empty device: 50
// render passes, each drawing into a persistent render target of its own (so none is culled),
// with a queue of the "default" phase, a scene of a camera in a render scene, and a quad whose
// material is left to a custom behaviour (walked, nothing drawn). The graph is built through the
// builders, as scripts build it. The baseline is the dispatcher's run alone on the same graph:
// the ratio is what the frame flow adds around the dispatcher. "heap_allocs_per_frame" counts
// operator new during one frame after warm-up and must read 0 ("ALLOCATES" in the label
// otherwise); "gfx_objects_after_warmup" is what the device made over the timed frames.

#include "kestrel/renderer/pipeline/custom/LayoutGraphTypes.h"
#include "kestrel/renderer/pipeline/custom/NativeBuilders.h"
#include "kestrel/renderer/pipeline/custom/NativePipeline.h"
#include "kestrel/renderer/pipeline/custom/NativeProgramLibrary.h"
#include "kestrel/renderer/pipeline/custom/RenderGraphDispatcher.h"

#include "kestrel/renderer/gfx-null/EmptyDevice.h"
#include "kestrel/renderer/pipeline/GlobalDescriptorSetManager.h"
#include "kestrel/scene-graph/Node.h"
#include "kestrel/scene/Camera.h"
#include "kestrel/scene/RenderScene.h"

#include "bench/HeapCounter.h"
#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

using namespace ks;
using namespace ks::render;

constexpr uint32_t kPasses = 50;
constexpr uint32_t kPersistent = 2;

// Counts what the device makes, for the steady-frame check.
class CountingDevice final : public gfx::EmptyDevice {
public:
    using EmptyDevice::createBuffer;
    using EmptyDevice::createDescriptorSet;
    using EmptyDevice::createFramebuffer;
    using EmptyDevice::createRenderPass;
    using EmptyDevice::createTexture;
    uint32_t created{0};

protected:
    gfx::Texture* createTexture() override {
        ++created;
        return EmptyDevice::createTexture();
    }
    gfx::Buffer* createBuffer() override {
        ++created;
        return EmptyDevice::createBuffer();
    }
    gfx::DescriptorSet* createDescriptorSet() override {
        ++created;
        return EmptyDevice::createDescriptorSet();
    }
    gfx::RenderPass* createRenderPass() override {
        ++created;
        return EmptyDevice::createRenderPass();
    }
    gfx::Framebuffer* createFramebuffer() override {
        ++created;
        return EmptyDevice::createFramebuffer();
    }
};

// A device, a library with the "forward" stage and its "default" phase, an activated pipeline
// and a camera in a render scene; the graph holds the 200 vertices.
struct Frame {
    Frame() {
        pipeline::GlobalDSManager::setDescriptorSetLayout();
        device.initialize(gfx::DeviceInfo());
        auto& lg = library.layoutGraph;
        const auto stage =
            lg.addStage(ksstd::pmr::string("forward"), 0, {}, LayoutStage{}, kNullVertex);
        lg.addPhase(ksstd::pmr::string("default"), 0, {}, LayoutPhase{}, stage);
        pipe = std::make_unique<NativePipeline>(ksstd::pmr::get_default_resource());
        pipe->programLibrary = &library;
        pipe->activate(nullptr);
        scene = new scene::RenderScene();
        node = new Node("eye");
        camera = new scene::Camera(&device);
        scene::ICameraInfo info;
        info.name = "eye";
        info.node = node;
        info.projection = scene::Camera::PROJECTION_PERSPECTIVE;
        camera->initialize(info);
        camera->attachToScene(scene);

        pipe->beginSetup();
        for (uint32_t p = 0; p != kPasses; ++p) {
            const std::string target = "target" + std::to_string(p);
            pipe->addRenderTarget(target, gfx::Format::RGBA8, 64, 64, kPersistent);
            std::unique_ptr<RenderPassBuilder> pass(pipe->addRenderPass(64, 64, "forward"));
            pass->addRenderTarget(target, gfx::LoadOp::CLEAR, gfx::StoreOp::STORE, {});
            std::unique_ptr<RenderQueueBuilder> queue(pass->addQueue(0, "default", ""));
            std::unique_ptr<SceneBuilder> sceneBuilder(
                queue->addScene(camera, 0x1, nullptr, nullptr));
            queue->addFullscreenQuad(nullptr, 0, 0);
        }
    }
    ~Frame() {
        pipe->beginSetup();
        camera->destroy();
        pipe.reset();
        device.destroy();
    }

    CountingDevice device;
    NativeProgramLibrary library;
    std::unique_ptr<NativePipeline> pipe;
    IntrusivePtr<scene::RenderScene> scene;
    IntrusivePtr<Node> node;
    IntrusivePtr<scene::Camera> camera;
};

void BM_DispatcherRun(benchmark::State& state) {
    Frame frame;
    auto* scratch = &frame.pipe->scratchPool;
    for (auto _ : state) {
        RenderGraphDispatcher dispatcher(frame.pipe->resourceGraph, frame.pipe->renderGraph,
                                         frame.library.layoutGraph, scratch, PmrAllocator(scratch));
        dispatcher.setParallelWeight(0.0F);
        dispatcher.run();
        benchmark::DoNotOptimize(dispatcher.resourceAccessGraph.numVertices());
    }
}

void BM_RunRenderGraph(benchmark::State& state) {
    Frame frame;
    if (frame.pipe->renderGraph.numVertices() != kPasses * 4) {
        state.SkipWithError("unexpected graph");
        return;
    }
    for (int i = 0; i != 3; ++i) frame.pipe->render({}); // warm-up
    const uint64_t before = allocationCount.load();
    frame.pipe->render({});
    const uint64_t perFrame = allocationCount.load() - before;
    const uint32_t created = frame.device.created;
    for (auto _ : state) frame.pipe->render({});
    state.counters["heap_allocs_per_frame"] = static_cast<double>(perFrame);
    state.counters["gfx_objects_after_warmup"] =
        static_cast<double>(frame.device.created - created);
    if (perFrame != 0) state.SetLabel("ALLOCATES after warm-up");
}

BENCHMARK(BM_DispatcherRun)->Name("render_graph_frame_200/baseline");
BENCHMARK(BM_RunRenderGraph)->Name("render_graph_frame_200/ours");

} // namespace

int main(int argc, char** argv) { return ks::bench::runWithRatios(argc, argv); }
